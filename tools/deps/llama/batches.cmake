# Loaded into llama.cpp's configure (CMAKE_PROJECT_INCLUDE) by
# setup.d/60-llama-server. The model graphs (src/models, some 150 files) are
# small files that each parse the same large headers; compiled in batches
# they cost a fraction of the time. Same sources, same flags: the server is
# unchanged. The rest of the llama library and the common library stay one
# file per unit (their files define file-local helpers under the same
# names), and so does the multimodal library (its helper files refuse to see
# its internal headers).
#
# Only the tensor library and the model code do the arithmetic of inference;
# the command-line and chat-template helpers, the multimodal front end, the
# HTTP server and its JSON handling run once per request. Those compile at
# -O1, which takes about two thirds of the time -O3 does on their large
# template-heavy files and costs nothing a user can measure in a reply.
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
  foreach(target IN ITEMS llama-common mtmd server-context llama-server-impl cpp-httplib)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -O1)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zem_llama_batches)
