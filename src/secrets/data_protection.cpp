/*
 * Seals and opens text with a master key that is fetched on first use, shared under a mutex and
 * wiped on destruction.
 */
#include "secrets/data_protection.hpp"

namespace zem::secrets {

SealedDataProtection::~SealedDataProtection() {
  if (key_) wipe_master_key(*key_);
}

Result<MasterKey> SealedDataProtection::key() {
  std::lock_guard lock(mu_);
  // A failed fetch leaves key_ empty, so the next call asks again.
  if (!key_) key_ = ZEM_TRY(source_());
  return *key_;
}

Result<std::string> SealedDataProtection::protect(std::string_view plain) {
  MasterKey k = ZEM_TRY(key());
  auto sealed = seal_text(k, plain);
  // Wipes only this call's copy.
  wipe_master_key(k);
  return sealed;
}

Result<std::optional<std::string>> SealedDataProtection::unprotect(std::string_view sealed) {
  MasterKey k = ZEM_TRY(key());
  auto opened = open_sealed_text(k, sealed);
  wipe_master_key(k);
  if (!opened) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*opened));
}

}  // namespace zem::secrets
