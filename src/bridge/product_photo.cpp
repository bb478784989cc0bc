#include "bridge/product_photo.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <semaphore>
#include <vector>

namespace zem::bridge {

namespace {

bool dimensions_allowed(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxPhotoSide && height <= kMaxPhotoSide &&
         width * height <= kMaxPhotoPixels;
}

struct PngSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t offset;
};

void png_read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->size - src->offset) png_error(png, "truncated");
  std::memcpy(out, src->data + src->offset, length);
  src->offset += length;
}

[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

// Decodes every row (one row buffer at a time) and reads up to the end chunk.
bool png_decodes(std::string_view bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error,
                                           png_quiet_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  unsigned char* volatile row = nullptr;
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &src, png_read_from_memory);
    png_set_user_limits(png, kMaxPhotoSide, kMaxPhotoSide);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (dimensions_allowed(width, height)) {
      int passes = png_set_interlace_handling(png);
      png_read_update_info(png, info);
      row = static_cast<unsigned char*>(std::malloc(png_get_rowbytes(png, info)));
      if (row) {
        for (int pass = 0; pass < passes; ++pass)
          for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
        png_read_end(png, nullptr);
        ok = true;
      }
    }
  }
  std::free(row);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

bool jpeg_decodes(std::string_view bytes) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  bool ok = false;
  if (tjDecompressHeader3(tj, data, size, &width, &height, &subsamp, &colorspace) == 0 &&
      dimensions_allowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    // Every coefficient of the stream is still decoded (damage anywhere is
    // found), but the picture comes out at an eighth of each side, in grey:
    // 0.8 MB for a 7000x7000 photo instead of 49 MB. CMYK pictures decode
    // only to CMYK.
    const tjscalingfactor eighth{1, 8};
    const int out_width = TJSCALED(width, eighth), out_height = TJSCALED(height, eighth);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int format = cmyk ? TJPF_CMYK : TJPF_GRAY;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(out_width) * out_height *
                                      static_cast<std::size_t>(tjPixelSize[format]));
    ok = tjDecompress2(tj, data, size, pixels.data(), out_width, 0, out_height, format, TJFLAG_STOPONWARNING) == 0;
  }
  tjDestroy(tj);
  return ok;
}

// Decodes at once. A progressive JPEG still holds every coefficient of the
// picture while it is decoded (2 bytes per pixel and component), so many
// at once could take gigabytes; the rest wait their turn.
constexpr std::ptrdiff_t kParallelDecodes = 2;

class DecodeTurn {
 public:
  DecodeTurn() { slots().acquire(); }
  ~DecodeTurn() { slots().release(); }
  DecodeTurn(const DecodeTurn&) = delete;
  DecodeTurn& operator=(const DecodeTurn&) = delete;

 private:
  static std::counting_semaphore<kParallelDecodes>& slots() {
    static std::counting_semaphore<kParallelDecodes> s(kParallelDecodes);
    return s;
  }
};

}  // namespace

bool is_complete_png_or_jpeg(std::string_view bytes) {
  static constexpr unsigned char kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0;
  const bool jpeg = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                    static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
  if (!png && !jpeg) return false;
  DecodeTurn turn;
  return png ? png_decodes(bytes) : jpeg_decodes(bytes);
}

}  // namespace zem::bridge
