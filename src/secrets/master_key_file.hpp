// The master key of the secure store kept in a file of its own (mode 0600),
// for desktops where no keyring answers.
#pragma once

#include <filesystem>

#include "core/result.hpp"
#include "core/sealed_value.hpp"

namespace zem::secrets {

inline constexpr char kMasterKeyFileName[] = "secure-store.key";

// Reads the key at `file`, or creates it with fresh random bytes when there
// is none. Creation is atomic: two processes racing both end up with the
// one key that landed. A file that is a link, not a regular file, or not
// exactly 32 bytes is refused (never replaced: values sealed under it would
// be lost).
Result<MasterKey> load_or_create_key_file(const std::filesystem::path& file);

// Reads an existing key file; nullopt when there is none.
Result<std::optional<MasterKey>> read_key_file(const std::filesystem::path& file);

}  // namespace zem::secrets
