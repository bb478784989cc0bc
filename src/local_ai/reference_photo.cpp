/*
 * Turns the raw bytes of a photo into a freshly encoded PNG of the same width and height. The
 * leading bytes choose the format, the header gives the size, and that one size then drives the
 * limit checks, the RGBA buffer and the final encoding. The order matters: the pixel buffer is
 * sized from the header, so the limits have to pass before a decoder runs. Calls share no state.
 */
#include "local_ai/reference_photo.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

namespace zem::local_ai {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The decoder's own memory bound for one image.
constexpr std::uint64_t kDecodeMemoryLimit = 512ull << 20;

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as a plain int
// would run into the sign bit. Bytes 00 00 04 00 give 1024. The caller must ensure four readable
// bytes.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Owns one TurboJPEG handle and destroys it on every return path. The handle is null when
// initialisation fails, so users test it first; a copy would destroy the same handle twice.
struct TjHandle {
  tjhandle h = nullptr;
  TjHandle(bool compress = false) : h(compress ? tjInitCompress() : tjInitDecompress()) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

// RGBA pixels of the whole image, or nothing.
bool decode_png(std::string_view bytes, PhotoSize size, std::vector<unsigned char>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  // The limits were checked against the size read earlier, so libpng must agree with it before its
  // own figures size the buffer.
  if (image.width != size.width || image.height != size.height) {
    png_image_free(&image);
    return false;
  }
  rgba.resize(std::size_t(PNG_IMAGE_SIZE(image)));
  const bool ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

bool decode_jpeg(std::string_view bytes, PhotoSize size, std::vector<unsigned char>& rgba) {
  TjHandle tj;
  if (!tj.h) return false;
  // Widening the first factor keeps the product out of 32-bit arithmetic; 4000 x 3000 needs
  // 48,000,000 bytes.
  rgba.resize(std::size_t(size.width) * size.height * 4);
  return tjDecompress2(tj.h, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<unsigned long>(bytes.size()), rgba.data(), int(size.width), 0,
                       int(size.height), TJPF_RGBA, TJFLAG_ACCURATEDCT) == 0;
}

}  // namespace

Result<PhotoFormat> photo_format(std::string_view bytes) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) return PhotoFormat::kPng;
  // The casts matter where char is signed: 0xFF would otherwise compare as -1 and never match.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
    return PhotoFormat::kJpeg;
  return fail("Invalid photo format");
}

Result<PhotoSize> photo_size(PhotoFormat format, std::string_view bytes) {
  if (format == PhotoFormat::kPng) {
    // The first chunk of a PNG file is its 13-byte header.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // 33 bytes are the 8-byte signature, 4 of length, 4 of type, 13 of header data and 4 of CRC,
    // so the reads at offsets 16 and 20 stay inside.
    if (bytes.size() < 33 || be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0)
      return fail("Invalid photo dimensions");
    PhotoSize s{be32(p + 16), be32(p + 20)};
    if (s.width == 0 || s.height == 0) return fail("Invalid photo dimensions");
    return s;
  }
  TjHandle tj;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (!tj.h || tjDecompressHeader3(tj.h, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &colorspace) != 0 ||
      w <= 0 || h <= 0)
    return fail("Invalid photo dimensions");
  return PhotoSize{std::uint32_t(w), std::uint32_t(h)};
}

bool photo_size_allowed(PhotoSize size) {
  // Both limits are needed: 8192 x 8192 passes the side test but has 67,108,864 pixels and is
  // refused, while 8000 x 4000 is exactly 32,000,000 and passes.
  return size.width <= kMaxPhotoSide && size.height <= kMaxPhotoSide &&
         std::uint64_t(size.width) * size.height <= kMaxPhotoPixels;
}

Result<std::string> reference_png(std::string_view bytes) {
  const PhotoFormat format = ZEM_TRY(photo_format(bytes));
  const PhotoSize size = ZEM_TRY(photo_size(format, bytes));
  if (!photo_size_allowed(size)) return fail("Reference image exceeds the supported dimensions");
  if (std::uint64_t(size.width) * size.height * 4 > kDecodeMemoryLimit)
    return fail("Reference image could not be decoded");
  std::vector<unsigned char> rgba;
  const bool decoded = format == PhotoFormat::kPng ? decode_png(bytes, size, rgba) : decode_jpeg(bytes, size, rgba);
  if (!decoded) return fail("Reference image could not be decoded");

  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = size.width;
  out.height = size.height;
  out.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 0;
  // With a null buffer libpng only reports the length needed; the second call does the writing.
  if (!png_image_write_to_memory(&out, nullptr, &length, 0, rgba.data(), 0, nullptr)) {
    std::string why = out.message;
    png_image_free(&out);
    return fail(why);
  }
  std::string png(length, '\0');
  if (!png_image_write_to_memory(&out, png.data(), &length, 0, rgba.data(), 0, nullptr)) {
    std::string why = out.message;
    png_image_free(&out);
    return fail(why);
  }
  // The second call stores the length really written, so the string is cut to it.
  png.resize(length);
  return png;
}

}  // namespace zem::local_ai
