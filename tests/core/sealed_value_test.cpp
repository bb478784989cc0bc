/*
 * Seals texts under a MasterKey, opens them again and checks that damaged input is refused. A
 * sealed text is kSealedPrefix followed by the base64 of a body that starts with the nonce, goes
 * on with the ciphertext and ends with the tag, and the damage cases aim at these parts.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/sealed_value.hpp"

namespace sealed_value_test {
using namespace zem;

namespace {

MasterKey key_of(std::uint8_t fill) {
  MasterKey k{};
  k.fill(fill);
  return k;
}

}  // namespace

TEST(SealedValue, RoundTripsAnyTextWithAFreshNonceEachTime) {
  const MasterKey key = key_of(7);
  // The explicit length 3 keeps the text after the NUL, where a plain C string would end at "a".
  for (std::string plain : {std::string(), std::string("sk-live-123"), std::string("naïve \xF0\x9F\x94\x91"),
                            std::string(70000, 'x'), std::string("a\0b", 3)}) {
    auto a = seal_text(key, plain);
    auto b = seal_text(key, plain);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(is_sealed_text(*a));
    EXPECT_NE(*a, *b) << "a nonce is never reused";
    // An empty string is found at position 0 of any text, so the empty case looks for a control
    // byte that base64 cannot contain.
    EXPECT_EQ(a->find(plain.empty() ? "\x01" : plain), std::string::npos);
    auto opened = open_sealed_text(key, *a);
    ASSERT_TRUE(opened) << opened.message();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(SealedValue, RefusesWrongKeysAndDamage) {
  const MasterKey key = key_of(1);
  const std::string sealed = *seal_text(key, "github_pat_secret");
  const std::string body = *base64_decode(sealed.substr(kSealedPrefix.size()));
  // Flips one bit of the decoded body and encodes it again, so the base64 stays valid and only the
  // check against the key can refuse it.
  auto flipped = [&](std::size_t at) {
    std::string b = body;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return std::string(kSealedPrefix) + base64_encode(b);
  };
  struct Case {
    const char* what;
    MasterKey key;
    std::string text;
    const char* message;
  } cases[] = {
      {"another key", key_of(2), sealed, "sealed value does not open with this key"},
      {"altered nonce", key, flipped(0), "sealed value does not open with this key"},
      {"altered ciphertext", key, flipped(14), "sealed value does not open with this key"},
      {"altered tag", key, flipped(body.size() - 1), "sealed value does not open with this key"},
      {"cut short", key, std::string(kSealedPrefix) + base64_encode(body.substr(0, 20)), "sealed value is damaged"},
      {"not base64", key, std::string(kSealedPrefix) + "***", "sealed value is damaged"},
      {"plain text", key, "github_pat_secret", "sealed value is damaged"},
      {"other version", key, "zsv2:" + sealed.substr(kSealedPrefix.size()), "sealed value is damaged"},
  };
  for (const auto& c : cases) {
    auto r = open_sealed_text(c.key, c.text);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.message(), c.message) << c.what;
    // The plain text contains "secret", so a message that quoted it would fail here.
    EXPECT_EQ(r.message().find("secret"), std::string::npos);
  }
}
}  // namespace sealed_value_test
