# Loaded into llama.cpp's configure (CMAKE_PROJECT_INCLUDE) by
# setup.d/60-llama-server. The model graphs (src/models, some 150 files) are
# small files that each parse the same large headers; compiled in batches
# they cost a fraction of the time. Same sources, same flags: the server is
# unchanged. The rest of the llama library and the common library stay one
# file per unit (their files define file-local helpers under the same
# names), and so does the multimodal library (its helper files refuse to see
# its internal headers).
include_guard(GLOBAL)
function(zem_llama_batches)
  if(TARGET llama)
    set_target_properties(llama PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 24)
    get_target_property(sources llama SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR}/src)
      # gemma4.cpp defines a file-local helper under the same name as gemma3n.cpp.
      if(NOT source MATCHES "/src/models/" OR source MATCHES "/models/gemma4\\.cpp$")
        set_source_files_properties(${source} DIRECTORY ${CMAKE_SOURCE_DIR}/src
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zem_llama_batches)
