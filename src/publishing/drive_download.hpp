// Fetching a clip the user picked in Google Drive into the publish work
// folder, so the later steps of a flow work on a local copy.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

// "{stem of id}-{stem of name}.{extension}" as the download saves it.
std::string drive_saved_name(std::string_view file_id, std::string_view file_name);

// `rudo_drive_download`: the saved file's full path. The body streams to a
// hidden ".part" file beside the final name and is renamed only when it is
// complete, so a broken transfer never leaves a partial file under that name.
Result<std::string> drive_download(const PublishEnv& env, std::string_view access_token, std::string_view file_id,
                                   std::string_view file_name);

}  // namespace zem::publishing
