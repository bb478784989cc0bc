// Built-in operations of the host that need no window toolkit: "app",
// "path" and "store". The host has already admitted the call through the
// access tables.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "context/app_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"
#include "secrets/data_protection.hpp"

namespace zem::platform::linux_host {

// The string at `key` of a call's arguments, or why there is none.
Result<std::string> text_arg(const Json& args, const char* key);

// Settings-store files: JSON objects under the roaming folder, saved
// atomically (mode 0600: the front end keeps its secure store here). Every
// change emits "store://change".
//
// A file named "secure.bin" holds each value sealed by `protection`. A value
// found in plain form is read as it is and sealed when the file is loaded
// (or, without a key then, at the next save); a sealed
// value that does not open with this user's key reads as absent and is kept
// on disk unchanged until the page sets or deletes that key.
inline constexpr char kSecureStoreFileName[] = "secure.bin";

class SettingsStore {
 public:
  explicit SettingsStore(std::shared_ptr<ipc::AppHandle> app,
                         std::shared_ptr<secrets::DataProtection> protection = nullptr)
      : app_(std::move(app)), protection_(std::move(protection)) {}
  Result<Json> call(std::string_view op, const Json& args);

 private:
  struct File {
    std::string path;  // as the page named it
    std::filesystem::path file;
    JsonMap values = JsonMap::object();
    bool auto_save = true;
    bool sealed = false;
    bool plain_on_disk = false;  // a sealed file holding values in clear
    std::map<std::string, std::string> unreadable;  // key -> sealed text as found
  };
  Result<Json> load(const Json& args);
  Result<File*> by_rid(const Json& args);
  Status read_values(File& f);
  Result<std::string> file_text(const File& f);
  Status save(File& f);
  void changed(const File& f, std::uint64_t rid, const std::string& key, const Json& value,
               bool exists);

  std::shared_ptr<ipc::AppHandle> app_;
  std::shared_ptr<secrets::DataProtection> protection_;
  std::mutex mu_;
  std::map<std::uint64_t, File> files_;
  std::uint64_t next_rid_ = 1;
};

Result<Json> app_operation(std::string_view op, const context::AppContext& context);
Result<Json> path_operation(std::string_view op, const Json& args, const ipc::AppHandle& app);

// A store file name from a page: relative, no ".." and no empty parts.
Result<std::filesystem::path> store_file_path(const std::filesystem::path& base,
                                              std::string_view name);

}  // namespace zem::platform::linux_host
