// Around the renderer: its input files handed over as bytes, rendered
// videos saved into the Videos folder, and opening or revealing an output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/folders.hpp"
#include "core/result.hpp"
#include "platform/shell_integration.hpp"
#include "ipc/command_call.hpp"

namespace zem::media {

// <kind>_<index, 4 digits>.<extension>: kind is video, audio, bgm or image;
// the extension keeps its first 8 ASCII letters and digits ("bin" if none).
std::string render_input_file_name(std::string_view kind, std::uint32_t index, std::string_view extension);

// `creator_ffmpeg_write_temp`: the full path of the written file.
Result<std::string> write_render_input(const Folders& folders, const std::string& call_id,
                                       std::uint32_t index, const std::string& kind,
                                       const std::string& extension, std::string_view bytes);

// The fields of a `creator_ffmpeg_write_temp` call whose bytes are the raw
// body: headers "x-call-id", "x-index" (decimal), "x-kind", "x-extension".
struct RenderInputHeaders {
  std::string call_id;
  std::uint32_t index = 0;
  std::string kind;
  std::string extension;
};
Result<RenderInputHeaders> render_input_from_headers(const ipc::Headers& headers);

// "Zemora" in the user's Videos folder.
std::filesystem::path video_subfolder(const Folders& folders);

// The name a saved video gets from its percent-encoded "x-file-name".
Result<std::string> decode_video_file_name(std::string_view header);

// `creator_save_video`: the raw body is the MP4, the header names it.
Result<std::string> save_rendered_video(const Folders& folders, const ipc::Payload& payload,
                                        const ipc::Headers& headers);

// `creator_open_output`: plays the MP4, or shows it in the file manager.
Status open_rendered_output(platform::DesktopOpener& opener, const std::string& path, bool reveal);

}  // namespace zem::media
