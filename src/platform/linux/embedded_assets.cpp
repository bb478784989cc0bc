/*
 * Provides asset bytes from two sources: a blob linked into the program's read-only data, and a
 * file mapped at run time. Both are handed out as views without copying. The embedded view stays
 * valid for the whole run, a mapped one only while its owning object lives.
 */
#include "platform/linux/embedded_assets.hpp"

#include <glib.h>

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

// The length is the distance between the two labels, so the zero byte placed after the end label
// is not counted.
std::string_view embedded_asset_blob() {
  return std::string_view(zem_asset_blob_start,
                          static_cast<std::size_t>(zem_asset_blob_end - zem_asset_blob_start));
}

namespace {

// Owns one reference to the mapping and drops it on destruction, which ends the views from
// bytes().
class GMappedAssetFile final : public MappedAssetFile {
 public:
  explicit GMappedAssetFile(GMappedFile* file) : file_(file) {}
  ~GMappedAssetFile() override { g_mapped_file_unref(file_); }
  std::string_view bytes() const override {
    return std::string_view(g_mapped_file_get_contents(file_), g_mapped_file_get_length(file_));
  }

 private:
  GMappedFile* file_;
};

}  // namespace

Result<std::unique_ptr<MappedAssetFile>> map_asset_file(const std::filesystem::path& file) {
  GError* error = nullptr;
  GMappedFile* mapped = g_mapped_file_new(file.c_str(), FALSE, &error);
  if (!mapped) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot read the asset table {}: {}", file.string(), why);
  }
  return std::unique_ptr<MappedAssetFile>(std::make_unique<GMappedAssetFile>(mapped));
}

}  // namespace zem::platform::linux_host
