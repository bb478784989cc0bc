/*
 * Encrypts texts with an authenticating cipher and opens them again, reporting failures as Result
 * errors. Sealing draws a nonce, encrypts, appends the tag, then adds base64 and the prefix;
 * opening undoes those steps in reverse and returns plaintext only once the tag verifies. Both
 * directions feed the same prefix to the cipher, so changing kSealedPrefix makes texts sealed
 * earlier unopenable.
 */
#include "core/sealed_value.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "core/base64.hpp"

namespace zem {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The null output buffer tells OpenSSL that these bytes are authenticated but not encrypted. Call
// it after the key and nonce are set and before any text is processed.
bool add_associated_data(EVP_CIPHER_CTX* ctx) {
  int len = 0;
  return EVP_CipherUpdate(ctx, nullptr, &len, bytes_of(kSealedPrefix),
                          static_cast<int>(kSealedPrefix.size())) == 1;
}

}  // namespace

bool is_sealed_text(std::string_view text) { return text.substr(0, kSealedPrefix.size()) == kSealedPrefix; }

Result<MasterKey> random_master_key() {
  MasterKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    return fail("no random bytes for a master key");
  return key;
}

// OPENSSL_cleanse is not optimised away, as a plain memset on a dying object could be.
void wipe_master_key(MasterKey& key) { OPENSSL_cleanse(key.data(), key.size()); }

Result<std::string> seal_text(const MasterKey& key, std::string_view plain) {
  // GCM keeps the text's length, so 5 bytes take 12 + 5 + 16 = 33 before base64.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  // Drawn anew for each call, because repeating a nonce under one key breaks GCM.
  if (RAND_bytes(buf, kNonceSize) != 1) return fail("no random bytes for a nonce");
  auto ctx = new_context();
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), buf) != 1 ||
      !add_associated_data(ctx.get()) ||
      EVP_EncryptUpdate(ctx.get(), buf + kNonceSize, &len, bytes_of(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buf + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          buf + kNonceSize + plain.size()) != 1)
    return fail("the cipher refused to seal a value");
  return std::string(kSealedPrefix) + base64_encode(out);
}

Result<std::string> open_sealed_text(const MasterKey& key, std::string_view sealed) {
  if (!is_sealed_text(sealed)) return fail("sealed value is damaged");
  auto raw = base64_decode(sealed.substr(kSealedPrefix.size()));
  // Also keeps the unsigned subtraction below from wrapping; exactly 28 bytes leave an empty body.
  if (!raw || raw->size() < kNonceSize + kTagSize) return fail("sealed value is damaged");
  const auto* buf = reinterpret_cast<const unsigned char*>(raw->data());
  const std::size_t body = raw->size() - kNonceSize - kTagSize;
  std::string plain(body, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  auto ctx = new_context();
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), buf) != 1 ||
      !add_associated_data(ctx.get()) ||
      EVP_DecryptUpdate(ctx.get(), out, &len, buf + kNonceSize, static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char*>(buf + kNonceSize + body)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1) {
    // The update step has already written unverified plaintext here when the final tag check
    // fails.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail("sealed value does not open with this key");
  }
  return plain;
}

}  // namespace zem
