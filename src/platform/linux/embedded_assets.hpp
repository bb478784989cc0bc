// The asset table blob linked into the executable, or one in a file.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace zem::platform::linux_host {

std::string_view embedded_asset_blob();

// An asset table file mapped read-only: like the embedded blob, its pages
// are read as the files in them are served and shared with the page
// cache, rather than the whole table copied into the heap. The bytes stay
// valid while the returned object lives, as long as the file is replaced
// rather than rewritten in place (asset-gen writes a new file and renames
// it over the old one).
struct MappedAssetFile {
  virtual ~MappedAssetFile() = default;
  virtual std::string_view bytes() const = 0;
};
Result<std::unique_ptr<MappedAssetFile>> map_asset_file(const std::filesystem::path& file);

}  // namespace zem::platform::linux_host
