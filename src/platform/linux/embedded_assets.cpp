#include "platform/linux/embedded_assets.hpp"

// The generator's output is pulled in whole by the assembler; no bytes pass
// through the C++ compiler.
__asm__(".section .rodata.zem_assets,\"a\",@progbits\n"
        ".balign 16\n"
        ".global zem_asset_blob_start\n"
        "zem_asset_blob_start:\n"
        ".incbin \"" ZEM_ASSET_BLOB "\"\n"
        ".global zem_asset_blob_end\n"
        "zem_asset_blob_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const char zem_asset_blob_start[];
extern "C" const char zem_asset_blob_end[];

namespace zem::platform::linux_host {

std::string_view embedded_asset_blob() {
  return std::string_view(zem_asset_blob_start,
                          static_cast<std::size_t>(zem_asset_blob_end - zem_asset_blob_start));
}

}  // namespace zem::platform::linux_host
