/*
 * Checks base64 encoding and strict decoding against each other and against fixed texts. The first
 * test encodes and decodes growing inputs, the second feeds the decoder malformed text and
 * compares the exact error messages. Decoding accepts just the one spelling the encoder would
 * produce.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace zem {
namespace base64_test {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 299 cover each remainder modulo 3, and so each amount of padding. As 37 is odd, i
  // * 37 takes every byte value once in the first 256 steps.
  for (int i = 0; i < 300; ++i) {
    auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(base64_encode("x-access-token:abc"), "eC2wE8Gxl7YihJ4iPL22JWDp");
  // The byte 0xff shows the standard alphabet, with "/" where the URL form has "_".
  EXPECT_EQ(base64_encode("\xff"), "/w==");
}

TEST(Base64, RefusesAnythingButTheCanonicalForm) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {"", nullptr},
      {"QQ==", nullptr},
      {"QUI=", nullptr},
      {"QUJD", nullptr},
      {"QQ", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"Q!==", "Invalid symbol 33, offset 1."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU JD", "Invalid symbol 32, offset 2."},
      {"=QUJ", "Invalid symbol 61, offset 0."},
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"QUJDQQ===", "Invalid symbol 61, offset 6."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"QU=D", "Invalid symbol 61, offset 2."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},
      {"data:image/png;base64,QUJD", "Invalid symbol 58, offset 4."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.message());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.message(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace base64_test
}  // namespace zem
