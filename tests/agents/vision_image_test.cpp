/*
 * Builds small PNG and JPEG headers by hand and checks how a base64 picture is judged, then how an
 * accepted picture is stored in a folder of its own. The builders produce just enough bytes for
 * the type and size to be read; the pixel data is junk. The folder test uses decoded pictures from
 * the same builders and follows the folder through creation, storing and removal at the end of its
 * scope.
 */
#include "agents/vision_image.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "support/test_env.hpp"

namespace zem {
namespace vision_image_test {
using namespace zem::agents;
namespace {

namespace fs = std::filesystem;

// Most significant byte first, as PNG stores its numbers: 13 becomes 00 00 00 0D.
std::string be32(std::uint32_t v) {
  std::string b;
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xFF));
  return b;
}

// The checksum and pixel data are not valid, yet such pictures are accepted below, so only the
// header can have been looked at. The explicit lengths keep the zero bytes that would otherwise
// end the strings.
std::string png(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5) +
         "crc!" + "damaged pixel data";
}

// SOI, an APP0 segment, then a baseline frame header.
std::string jpeg(std::uint16_t w, std::uint16_t h, char frame = '\xC0') {
  std::string b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  b += std::string("\xFF", 1) + frame + std::string("\x00\x11\x08", 3);
  // A JPEG frame header holds the height before the width, the reverse of PNG.
  b.push_back(static_cast<char>(h >> 8));
  b.push_back(static_cast<char>(h & 0xFF));
  b.push_back(static_cast<char>(w >> 8));
  b.push_back(static_cast<char>(w & 0xFF));
  b += std::string(12, '\x01') + "\xFF\xD9";
  return b;
}

// The area is limited as well as the sides: 8192 x 2441 is 19,996,672 pixels and passes, 8192 x
// 2442 is 20,004,864 and does not, while 8193 x 1 fails on its width alone. Cutting a PNG to 20
// bytes ends it right after the width, so it has no size to judge. Data URL prefixes, missing
// padding and a trailing newline are all refused as encoding errors.
TEST(VisionImage, ChecksThePictureFromItsHeader) {
  struct Case {
    std::string text;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {base64_encode(png(8192, 2441)), nullptr},
      {base64_encode(png(8192, 2442)), "Unsupported image dimensions"},
      {base64_encode(png(8193, 1)), "Unsupported image dimensions"},
      {base64_encode(png(0, 10)), "Unsupported image dimensions"},
      {base64_encode(png(1, 1).substr(0, 20)), "Unsupported image"},
      {base64_encode(jpeg(640, 480)), nullptr},
      {base64_encode(jpeg(640, 480, '\xC2')), nullptr},
      {base64_encode(jpeg(640, 0)), "Unsupported image dimensions"},
      {base64_encode(std::string("\xFF\xD8\xFF\xD9", 4)), "Unsupported image"},
      {"data:image/png;base64," + base64_encode(png(1, 1)), "Invalid image encoding"},
      {"iVBORw0KGgo", "Invalid image encoding"},
      {base64_encode(png(1, 1)) + "\n", "Invalid image encoding"},
      {base64_encode("GIF89a\x01\x00\x01\x00"), "Vision accepts JPEG or PNG images"},
      {base64_encode("RIFF\x10\x00\x00\x00WEBPVP8 "), "Vision accepts JPEG or PNG images"},
      {"", "Invalid image"},
      {std::string(12'000'004, 'A'), "Vision image is too large"},
  };
  for (const auto& c : cases) {
    auto image = decode_vision_image(c.text);
    if (c.message) {
      EXPECT_FALSE(image) << c.message;
      if (!image) EXPECT_EQ(image.message(), c.message) << c.text.substr(0, 40);
    } else {
      EXPECT_TRUE(image) << (image ? "" : image.message());
    }
  }
  // 12,000,000 characters are still taken (and then judged as base64).
  EXPECT_EQ(decode_vision_image(std::string(12'000'000, 'A')).message(), "Vision accepts JPEG or PNG images");
  // Unequal sides show that width and height are not swapped.
  auto ok = decode_vision_image(base64_encode(jpeg(300, 200)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->format, VisionFormat::kJpeg);
  EXPECT_EQ(ok->width, 300u);
  EXPECT_EQ(ok->height, 200u);
}

TEST(VisionImage, FolderIsPrivateNewAndRemoved) {
  test::TempDir root;
  // Declared outside the block so that the paths can be checked after the folder object is gone.
  fs::path folder, picture;
  {
    auto made = VisionFolder::create(root.path());
    ASSERT_TRUE(made) << made.message();
    folder = made->folder();
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto image = decode_vision_image(base64_encode(png(2, 2)));
    ASSERT_TRUE(made->store(*image));
    picture = made->picture();
    EXPECT_EQ(picture, folder / "selection.png");
    EXPECT_EQ(test::read_file(picture), image->bytes);
  }
  EXPECT_FALSE(fs::exists(folder));

  // A picture name that is already taken (here by a link) is never written through.
  auto made = VisionFolder::create(root.path());
  ASSERT_TRUE(made);
  fs::create_symlink(root.path() / "elsewhere.jpg", made->folder() / "selection.jpg");
  auto image = decode_vision_image(base64_encode(jpeg(2, 2)));
  // The link's target does not exist, so a plain open for writing would create it. The store has
  // to fail because the name is taken, even by a dangling link.
  EXPECT_EQ(made->store(*image).message(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(root.path() / "elsewhere.jpg"));

  // The tool's own files keep the folder in place; only the picture goes.
  {
    auto kept = VisionFolder::create(root.path());
    ASSERT_TRUE(kept->store(*image));
    folder = kept->folder();
    test::write_file(folder / "notes.txt", "left by the tool");
  }
  // Removal takes the picture first and then the folder only if it is empty, so a file left by the
  // tool survives.
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_FALSE(fs::exists(folder / "selection.jpg"));
}

}  // namespace
}  // namespace vision_image_test
}  // namespace zem
