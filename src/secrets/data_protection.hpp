// Per-user protection of values at rest: what the settings store uses to
// keep the front end's secure store ("secure.bin") unreadable to anyone who
// only has the file. Backends supply the master key; the sealing itself is
// AES-256-GCM (core/sealed_value.hpp).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sealed_value.hpp"

namespace zem::secrets {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The sealed form of `plain`; fails when no key can be had.
  virtual Result<std::string> protect(std::string_view plain) = 0;
  // The plain text; nullopt when the text does not open with this user's
  // key (another key, or damaged). An error means the key itself cannot be
  // had now, and a later call may succeed.
  virtual Result<std::optional<std::string>> unprotect(std::string_view sealed) = 0;
};

// Where the master key comes from; called until it first succeeds.
using MasterKeySource = std::function<Result<MasterKey>()>;

// Seals with the key of `source`, fetched once and kept in memory.
class SealedDataProtection final : public DataProtection {
 public:
  explicit SealedDataProtection(MasterKeySource source) : source_(std::move(source)) {}
  ~SealedDataProtection() override;
  Result<std::string> protect(std::string_view plain) override;
  Result<std::optional<std::string>> unprotect(std::string_view sealed) override;

 private:
  Result<MasterKey> key();

  MasterKeySource source_;
  std::mutex mu_;
  std::optional<MasterKey> key_;
};

}  // namespace zem::secrets
