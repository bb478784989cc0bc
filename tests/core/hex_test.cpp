/*
 * Checks that hex encoding gives two lower-case digits per byte, zero and high bytes included, and
 * that 24 random bytes make a 48-digit token.
 */
#include "core/hex.hpp"

#include <gtest/gtest.h>

namespace zem {
namespace hex_test {
namespace {

TEST(Hex, LowerCaseDigitsForEveryByteAndFreshRandomTokens) {
  EXPECT_EQ(hex_lower(""), "");
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\x10\xab\xff", 5)), "000f10abff");

  const std::string a = random_hex(24), b = random_hex(24);
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace hex_test
}  // namespace zem
