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

namespace zem::desktop {

// Settings-store files: JSON objects under the roaming folder, saved
// atomically (mode 0600: the front end keeps its secure store here). Every
// change emits "store://change".
class SettingsStore {
 public:
  explicit SettingsStore(std::shared_ptr<ipc::AppHandle> app) : app_(std::move(app)) {}
  Result<Json> call(std::string_view op, const Json& args);

 private:
  struct File {
    std::string path;  // as the page named it
    std::filesystem::path file;
    JsonMap values = JsonMap::object();
    bool auto_save = true;
  };
  Result<Json> load(const Json& args);
  Result<File*> by_rid(const Json& args);
  Status save(File& f);
  void changed(const File& f, std::uint64_t rid, const std::string& key, const Json& value,
               bool exists);

  std::shared_ptr<ipc::AppHandle> app_;
  std::mutex mu_;
  std::map<std::uint64_t, File> files_;
  std::uint64_t next_rid_ = 1;
};

Result<Json> app_operation(std::string_view op, const context::AppContext& context);
Result<Json> path_operation(std::string_view op, const Json& args, const ipc::AppHandle& app);

// A store file name from a page: relative, no ".." and no empty parts.
Result<std::filesystem::path> store_file_path(const std::filesystem::path& base,
                                              std::string_view name);

}  // namespace zem::desktop
