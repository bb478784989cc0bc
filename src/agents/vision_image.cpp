/*
 * Turns base64 text into a checked picture and keeps it in a private folder for the length of one
 * run. decode_vision_image recognises PNG or JPEG by the leading bytes and reads only as much of
 * the headers as it needs for the size; the pixels are never decoded. VisionFolder then owns the
 * folder on disk: create makes it, store writes the picture, and remove, which the destructor also
 * calls, deletes both.
 */
#include "agents/vision_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/base64.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"

namespace zem::agents {

namespace fs = std::filesystem;

namespace {

// Big-endian read without a bounds check, so callers test the size first. The casts matter where
// char is signed, as a byte of 0x80 or more would turn negative. Bytes 01 90 give 256 + 144 = 400.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

bool png_size(std::string_view b, std::uint32_t& w, std::uint32_t& h) {
  // Signature, then the IHDR chunk (length 13) whose data opens with the size.
  if (b.size() < 24 || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return false;
  // The 24 bytes required above are the signature (8), the chunk length (4), its type (4), the
  // width (4) and the height (4).
  w = be32(b, 16);
  h = be32(b, 20);
  return true;
}

// Walks the JPEG segments up to the first start-of-frame marker.
bool jpeg_size(std::string_view b, std::uint32_t& w, std::uint32_t& h) {
  // Starts behind the two-byte start-of-image marker that the caller has already matched.
  std::size_t i = 2;
  while (i < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return false;
    while (i < b.size() && static_cast<unsigned char>(b[i]) == 0xFF) ++i;  // fill bytes
    if (i >= b.size()) return false;
    const unsigned marker = static_cast<unsigned char>(b[i++]);
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame header
    if (i + 2 > b.size()) return false;
    const std::size_t length = be16(b, i);
    // The length counts its own two bytes, so less than 2 is impossible. For FF D8 FF E0 with
    // length 16, i is 4 here and the next segment starts at 20.
    if (length < 2 || i + length > b.size()) return false;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditions).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Length (2), precision (1), height (2) and width (2) make 7 bytes; the height comes before
      // the width.
      if (length < 7) return false;
      h = be16(b, i + 3);
      w = be16(b, i + 5);
      return true;
    }
    i += length;
  }
  return false;
}

}  // namespace

Result<VisionImage> decode_vision_image(std::string_view text) {
  // Tested on the text, so an oversized input is turned away before any memory goes into decoding
  // it.
  if (text.size() > kMaxVisionBase64Chars) return fail("Vision image is too large");
  auto bytes = base64_decode(text);
  if (!bytes) return fail("Invalid image encoding");
  VisionImage image;
  image.bytes = std::move(*bytes);
  std::string_view b = image.bytes;
  if (b.empty()) return fail("Invalid image");
  bool ok = false;
  if (b.starts_with(kPngSignature)) {
    image.format = VisionFormat::kPng;
    ok = png_size(b, image.width, image.height);
  } else if (b.starts_with("\xFF\xD8\xFF")) {
    image.format = VisionFormat::kJpeg;
    ok = jpeg_size(b, image.width, image.height);
  } else {
    return fail("Vision accepts JPEG or PNG images");
  }
  if (!ok) return fail("Unsupported image");
  // The area is computed in 64 bits because two 32-bit sides can overflow: 65536 x 65536 would
  // wrap to 0 and pass.
  if (image.width == 0 || image.height == 0 || image.width > kMaxVisionSide || image.height > kMaxVisionSide ||
      std::uint64_t(image.width) * image.height > kMaxVisionPixels)
    return fail("Unsupported image dimensions");
  return image;
}

Result<VisionFolder> VisionFolder::create(const fs::path& temp_root) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) return fail("the system clock is set before 1970");
  fs::path folder = temp_root / ("zem-vision-" + std::to_string(::getpid()) + "-" + std::to_string(nanos));
  // mkdir fails if the name already exists, so a folder is never shared with another run; mode
  // 0700 keeps it to the user.
  if (::mkdir(folder.c_str(), 0700) != 0) return fail(last_os_error_text());
  return VisionFolder(std::move(folder));
}

VisionFolder::VisionFolder(VisionFolder&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
  // The moved-from object must end up empty, or its destructor would delete the folder the new
  // owner is using. A moved-from path has no guaranteed value, hence the explicit clear.
  other.folder_.clear();
  other.file_.clear();
}

VisionFolder::~VisionFolder() { remove(); }

Status VisionFolder::store(const VisionImage& image) {
  std::string name = image.format == VisionFormat::kPng ? "selection.png" : "selection.jpg";
  fs::path path = folder_ / name;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    // The reason is saved first, since the system calls in remove can overwrite errno.
    std::string why = last_os_error_text();
    remove();
    return fail(why);
  }
  // Set only once the file has been created here, so remove never unlinks a file this object did
  // not make.
  file_ = name;
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from where the last call stopped.
  while (done < image.bytes.size()) {
    ssize_t n = ::write(fd.get(), image.bytes.data() + done, image.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = last_os_error_text();
      fd.reset();
      remove();
      return fail(why);
    }
    done += static_cast<std::size_t>(n);
  }
  // A write error may surface only at close, so its result is checked. release gives up ownership
  // first, which prevents a second close by the destructor.
  if (::close(fd.release()) != 0) {
    std::string why = last_os_error_text();
    remove();
    return fail(why);
  }
  return ok_status();
}

void VisionFolder::remove() {
  // An empty folder_ marks an object that owns nothing, which makes a second call harmless, as
  // when store has failed and the destructor follows.
  if (folder_.empty()) return;
  if (!file_.empty()) (void)::unlink((folder_ / file_).c_str());
  (void)::rmdir(folder_.c_str());  // only when the tool left nothing behind
  folder_.clear();
  file_.clear();
}

}  // namespace zem::agents
