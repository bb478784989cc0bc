#include "core/utf8.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/text_scan_paths.hpp"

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

// The length of the valid start of a text, character by character.
std::size_t valid_by_characters(std::string_view s) {
  std::size_t at = 0, bad = 0;
  while (at < s.size()) {
    const std::size_t n = utf8_sequence_at(s.data() + at, s.data() + s.size(), bad);
    if (n == 0) break;
    at += n;
  }
  return at;
}

std::string debug_bytes(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02X} ", c);
  return out;
}

TEST(Utf8, BlockCheckAgreesWithTheCharacterByCharacterOne) {
  // Every byte, then one from each range the byte after a lead is judged
  // by (ASCII, the continuation bytes and their narrower ranges after E0,
  // ED, F0 and F4, bytes that lead nothing), then two that continue or
  // not, at the start, across the checker's 64-byte blocks and at the end.
  const unsigned char second[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                  0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  const unsigned char later[] = {0x41, 0x80, 0x90, 0xA0, 0xBF, 0xC2, 0xE0, 0xF0};
  test::on_each_scan_path([&] {
    for (std::size_t at : {0, 61, 63, 124}) {
      std::string text(128, 'a');
      for (int lead = 0; lead < 256; ++lead)
        for (unsigned char b1 : second)
          for (unsigned char b2 : later)
            for (unsigned char b3 : later) {
              text[at] = static_cast<char>(lead);
              text[at + 1] = static_cast<char>(b1);
              text[at + 2] = static_cast<char>(b2);
              text[at + 3] = static_cast<char>(b3);
              ASSERT_EQ(utf8_valid_prefix(text), valid_by_characters(text)) << debug_bytes(text.substr(at, 4)) << " at " << at;
            }
    }
    // A valid text of every length of character, long enough for many blocks.
    std::string mixed;
    while (mixed.size() < 1000) mixed += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf";
    EXPECT_EQ(utf8_valid_prefix(mixed), mixed.size());
  });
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
