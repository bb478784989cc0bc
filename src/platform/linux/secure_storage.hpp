// Protection at rest on Linux: the master key lives in the Secret Service
// (a keyring such as gnome-keyring) when one is running, otherwise in a
// 0600 key file in the local application folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/result.hpp"
#include "core/sealed_value.hpp"
#include "secrets/data_protection.hpp"

namespace zem::platform::linux_host {

// The key kept in a running Secret Service: found, or created there (a key
// file left from a session without a keyring moves into it and the file
// goes). nullopt when no Secret Service answers, it has no default
// collection or it refuses to store; the caller then falls back to the key
// file. Fails while the collection stays locked: a key may be behind the
// lock, and a second key would make the values sealed under it unreadable.
Result<std::optional<MasterKey>> secret_service_master_key(const std::filesystem::path& key_file);

// The keyring when it answers, else the key file at `local / "secure-store.key"`.
Result<MasterKey> linux_master_key(const std::filesystem::path& local_folder);

std::shared_ptr<secrets::DataProtection> make_linux_data_protection(std::filesystem::path local_folder);

}  // namespace zem::platform::linux_host
