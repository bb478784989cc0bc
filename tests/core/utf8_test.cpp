#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace zem {
namespace utf8_test {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", std::string("a") + R + "b"},
      {"\xC3", R},                                    // truncated two-byte sequence
      {"\xE2\x82", R},                                // truncated three-byte: one replacement
      {"\xE2\x82" "A", std::string(R) + "A"},
      {"\xED\xA0\x80", std::string(R) + R + R},       // surrogate: each byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // emoji stays
      {"\xF0\x9F\x98", R},
      {"\xC0\xAF", std::string(R) + R},               // overlong
      {"\xF5\x80", std::string(R) + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(trim_unicode("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // NBSP, ideographic space, LS
  EXPECT_EQ(trim_unicode("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("\xFF "), "\xFF");
}

TEST(Utf8, FullLowerCasing) {
  EXPECT_EQ(to_lower_unicode("ABC \xC3\x89T\xC3\x89"), "abc \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(to_lower_unicode("\xC4\xB0"), "i\xCC\x87");  // İ → i + combining dot
  // ΟΔΟΣ → οδος with a final sigma; a lone Σ stays σ.
  EXPECT_EQ(to_lower_unicode("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(to_lower_unicode("\xCE\xA3"), "\xCF\x83");
  EXPECT_EQ(to_lower_unicode("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
}

}  // namespace
}  // namespace utf8_test
}  // namespace zem
