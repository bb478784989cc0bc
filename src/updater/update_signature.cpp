/*
 * Decodes the update key and the detached signature to raw bytes and checks that signature over a
 * whole file with OpenSSL. Both decoders accept several encodings but give back a single form, 32
 * key bytes or 64 signature bytes, which verify_file_signature takes as they are. Failures come
 * back as error results.
 */
#include "updater/update_signature.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <memory>

#include "core/base64.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"

namespace zem::updater {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
// DER SubjectPublicKeyInfo of an Ed25519 key, up to the key bytes.
constexpr std::string_view kSpkiPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

// Unmaps the file on every way out of the check. MAP_FAILED, not null, marks "nothing mapped",
// because that is what mmap returns on failure.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

}  // namespace

Result<std::string> decode_update_public_key(const std::optional<std::string>& setting) {
  const Error missing(
      "The update cannot be verified: the setting update_public_key holds no Ed25519 public key, so "
      "nothing is downloaded or run");
  if (!setting) return missing;
  auto decoded = base64_decode(trim_unicode(*setting));
  if (!decoded) return missing;
  const std::string_view bytes = *decoded;
  if (bytes.size() == kKeyBytes) return std::string(bytes);
  // The DER form is 12 + 32 = 44 bytes. The prefix must match too, since length alone would let
  // other 44-byte data pass as a key.
  if (bytes.size() == kSpkiPrefix.size() + kKeyBytes && bytes.starts_with(kSpkiPrefix))
    return std::string(bytes.substr(kSpkiPrefix.size()));
  return missing;
}

Result<std::string> decode_update_signature(std::string_view file) {
  // Raw is tried first by exact size. The base64 text of 64 bytes has 88 characters with padding,
  // so it is not mistaken for a raw signature.
  if (file.size() == kSignatureBytes) return std::string(file);
  auto decoded = base64_decode(trim_unicode(file));
  if (decoded && decoded->size() == kSignatureBytes) return std::string(std::string_view(*decoded));
  return fail("the signature file does not hold a 64-byte Ed25519 signature");
}

Status verify_file_signature(int fd, std::string_view signature, std::string_view public_key) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail("the file cannot be read: {}", last_os_error_text());
  // Tested before mapping because mmap refuses a length of 0, which would otherwise show up as a
  // read error.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return fail("the downloaded file is empty");
  Mapping map;
  map.size = static_cast<std::size_t>(st.st_size);
  map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map.data == MAP_FAILED) return fail("the file cannot be read: {}", last_os_error_text());

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
      &EVP_PKEY_free);
  if (!key) return fail("the update signing key is not an Ed25519 key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing. OpenSSL offers it only as
  // a one-shot call, which is why the file is mapped as one block instead of being fed in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("the signature check could not start");
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), static_cast<const unsigned char*>(map.data), map.size);
  // A mismatch gives 0 and other errors may give a negative value, so only exactly 1 counts as a
  // match.
  if (ok != 1) return fail("the signature does not match the update signing key");
  return {};
}

}  // namespace zem::updater
