// The asset table blob linked into the executable.
#pragma once

#include <string_view>

namespace zem::platform::linux_host {

std::string_view embedded_asset_blob();

}  // namespace zem::platform::linux_host
