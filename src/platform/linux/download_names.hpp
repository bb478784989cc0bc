// Where a download lands: the name a page suggests, cut to a plain file
// name, and a name in the folder that no file has yet.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zem::platform::linux_host {

// The last path component of `suggested`, without control characters and
// leading dots; "download" when nothing usable is left.
std::string safe_download_name(std::string_view suggested);

// `folder`/`name`, or "stem (1).ext", "stem (2).ext", ... for the first
// that does not exist: an existing file is never replaced.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace zem::platform::linux_host
