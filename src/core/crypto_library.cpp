// libcrypto is opened the first time one of its functions is called, not at
// start: linked directly it was about 60 % of the symbol bindings the loader
// did before main (some 3,400 of 5,600) and most of a command-line call's
// start-up on a busy machine, while most calls of the harness never hash,
// seal or verify anything.
//
// The few functions this program uses are defined here under their own
// names and with the signatures of OpenSSL's headers (the compiler checks
// each against its declaration); each forwards to the library's own
// function, looked up once. Callers include the usual headers and call the
// usual names.
#include <dlfcn.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "core/panic.hpp"

#define ZEM_CRYPTO_FUNCTIONS(X)                                                                          \
  X(int, CRYPTO_memcmp, (const void* a, const void* b, size_t n), (a, b, n))                            \
  X(void, OPENSSL_cleanse, (void* p, size_t n), (p, n))                                                 \
  X(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))                                         \
  X(const EVP_MD*, EVP_sha256, (void), ())                                                              \
  X(const EVP_CIPHER*, EVP_aes_256_gcm, (void), ())                                                     \
  X(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())                                                            \
  X(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))                                                   \
  X(int, EVP_Digest,                                                                                    \
    (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,         \
     ENGINE* impl),                                                                                     \
    (data, count, md, size, type, impl))                                                                \
  X(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))    \
  X(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))               \
  X(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s))      \
  X(int, EVP_DigestVerifyInit,                                                                          \
    (EVP_MD_CTX * ctx, EVP_PKEY_CTX * *pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),            \
    (ctx, pctx, type, e, pkey))                                                                         \
  X(int, EVP_DigestVerify,                                                                              \
    (EVP_MD_CTX * ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen), \
    (ctx, sig, siglen, tbs, tbslen))                                                                    \
  X(EVP_PKEY*, EVP_PKEY_new_raw_public_key, (int type, ENGINE* e, const unsigned char* pub, size_t len), \
    (type, e, pub, len))                                                                                \
  X(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))                                                     \
  X(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())                                                    \
  X(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))                                               \
  X(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr), (ctx, type, arg, ptr)) \
  X(int, EVP_EncryptInit_ex,                                                                            \
    (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,            \
     const unsigned char* iv),                                                                          \
    (ctx, cipher, impl, key, iv))                                                                       \
  X(int, EVP_EncryptUpdate,                                                                             \
    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),            \
    (ctx, out, outl, in, inl))                                                                          \
  X(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl))  \
  X(int, EVP_DecryptInit_ex,                                                                            \
    (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,            \
     const unsigned char* iv),                                                                          \
    (ctx, cipher, impl, key, iv))                                                                       \
  X(int, EVP_DecryptUpdate,                                                                             \
    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),            \
    (ctx, out, outl, in, inl))                                                                          \
  X(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl), (ctx, outm, outl)) \
  X(int, EVP_CipherUpdate,                                                                              \
    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),            \
    (ctx, out, outl, in, inl))

namespace zem {
namespace {

constexpr char kLibrary[] = "libcrypto.so.3";

struct CryptoFunctions {
#define ZEM_POINTER(ret, name, params, args) ret(*name) params = nullptr;
  ZEM_CRYPTO_FUNCTIONS(ZEM_POINTER)
#undef ZEM_POINTER
};

// Looked up once, by the first caller (the others wait for it). Without the
// library nothing that needs it can work, and the program says why, as the
// loader did when it was linked.
const CryptoFunctions& crypto() {
  static const CryptoFunctions functions = [] {
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) panic(fmt::format("{} cannot be opened: {}", kLibrary, ::dlerror()));
    CryptoFunctions f;
    auto find = [&](auto& slot, const char* name) {
      void* symbol = ::dlsym(lib, name);
      if (!symbol) panic(fmt::format("{} has no {}", kLibrary, name));
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
#define ZEM_FIND(ret, name, params, args) find(f.name, #name);
    ZEM_CRYPTO_FUNCTIONS(ZEM_FIND)
#undef ZEM_FIND
    return f;
  }();
  return functions;
}

}  // namespace
}  // namespace zem

extern "C" {
#define ZEM_FORWARD(ret, name, params, args) \
  ret name params { return zem::crypto().name args; }
ZEM_CRYPTO_FUNCTIONS(ZEM_FORWARD)
#undef ZEM_FORWARD
}
