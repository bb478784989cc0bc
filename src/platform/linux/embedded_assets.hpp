// The asset table blob linked into the executable.
#pragma once

#include <string_view>

namespace zem::desktop {

std::string_view embedded_asset_blob();

}  // namespace zem::desktop
