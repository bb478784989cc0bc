/*
 * Answers the page's built-in store, app and path calls. SettingsStore::call() holds one mutex for
 * the whole operation; load() registers a file under a number, the rid, and later operations find
 * it by that. Values live in memory: read_values() fills them from disk, file_text() turns them
 * back into text and save() writes it; in the secure store they are sealed on disk only. A set,
 * delete or clear is rolled back if its save fails and announced by event once it holds.
 * app_operation() and path_operation() keep no state.
 */
#include "platform/linux/builtin_ops.hpp"

#include <fstream>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/sealed_value.hpp"

namespace zem::platform::linux_host {

namespace fs = std::filesystem;

Result<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return fail("missing text argument `{}`", key);
  return args[key].get<std::string>();
}

Result<fs::path> store_file_path(const fs::path& base, std::string_view name) {
  fs::path p(name);
  if (name.empty() || p.is_absolute()) return fail("invalid store path: {}", name);
  // Refuses names that step out of base: settings/a.json passes, while ../a.json, ./a.json and a
  // trailing slash, which gives an empty last part, do not.
  for (const auto& part : p)
    if (part == ".." || part == "." || part.empty()) return fail("invalid store path: {}", name);
  return base / p;
}

// Builds everything in locals and hands it to f at the end, so a failure leaves f as it was. A
// file that does not exist yet gives an empty store.
Status SettingsStore::read_values(File& f) {
  JsonMap values = JsonMap::object();
  std::map<std::string, std::string> unreadable;
  bool plain_on_disk = false;
  std::ifstream in(f.file, std::ios::binary);
  if (in) {
    std::stringstream s;
    s << in.rdbuf();
    auto parsed = parse_json(s.str());
    if (!parsed || !parsed->is_object()) return fail("store file {} is not a JSON object", f.path);
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
      const Json& v = it.value();
      // In a secure store, a value not in sealed form is taken as clear text and noted in
      // plain_on_disk, so that load() can seal it at once.
      if (!f.sealed || !v.is_string() || !is_sealed_text(v.get_ref<const std::string&>())) {
        values[it.key()] = JsonMap::parse(to_json_text(v));
        plain_on_disk = plain_on_disk || f.sealed;
        continue;
      }
      if (!protection_) return fail("store file {} is protected and this host has no key", f.path);
      // Two kinds of failure: an error from unprotect() stops the whole read, while a value it
      // gives back nothing for, or that is not JSON, only lands in unreadable.
      auto opened = ZEM_TRY(protection_->unprotect(v.get_ref<const std::string&>()));
      auto value = opened ? parse_json(*opened) : Result<Json>(fail("unreadable"));
      if (value) values[it.key()] = JsonMap::parse(to_json_text(*value));
      else unreadable[it.key()] = v.get<std::string>();
    }
  }
  f.values = std::move(values);
  f.unreadable = std::move(unreadable);
  f.plain_on_disk = plain_on_disk;
  return {};
}

Result<std::string> SettingsStore::file_text(const File& f) {
  if (!f.sealed) return f.values.dump(2, ' ', false, JsonMap::error_handler_t::replace);
  if (!protection_) return fail("store file {} is protected and this host has no key", f.path);
  JsonMap out = JsonMap::object();
  // Values that could not be opened go back exactly as they were read, so a save does not lose
  // them. The set operation drops its key there, so no key comes from both maps.
  for (const auto& [key, text] : f.unreadable) out[key] = text;
  // Each value is sealed as its JSON text, so its type survives: the text 5 is sealed with its
  // quotes, the number 5 without. Keys stay readable.
  for (auto it = f.values.begin(); it != f.values.end(); ++it)
    out[it.key()] = ZEM_TRY(protection_->protect(it.value().dump(-1, ' ', false, JsonMap::error_handler_t::replace)));
  return out.dump(2, ' ', false, JsonMap::error_handler_t::replace);
}

Result<Json> SettingsStore::load(const Json& args) {
  std::string name = ZEM_TRY(text_arg(args, "path"));
  fs::path file = ZEM_TRY(store_file_path(app_->folders().roaming, name));
  // A store already loaded keeps its rid and its autoSave; the new call's autoSave is not looked
  // at.
  for (auto& [rid, f] : files_)
    if (f.path == name) return Json(rid);
  File f;
  f.path = name;
  f.file = file;
  // The file name alone decides, whatever folder it is in.
  f.sealed = file.filename() == kSecureStoreFileName;
  if (args.contains("autoSave") && args["autoSave"].is_boolean()) f.auto_save = args["autoSave"].get<bool>();
  // A failed load registers nothing: the page's next call tries again.
  ZEM_CHECK(read_values(f));
  // Values an earlier version left in clear are sealed at once, not at the
  // page's next change. Without a key now the file stays as it is and the
  // next save seals them.
  if (f.plain_on_disk && save(f)) f.plain_on_disk = false;
  std::uint64_t rid = next_rid_++;
  files_.emplace(rid, std::move(f));
  return Json(rid);
}

Result<SettingsStore::File*> SettingsStore::by_rid(const Json& args) {
  // Accepts 3 but not -1, 1.5 or a text; call() relies on this when it reads rid again.
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
    return fail("missing store resource id `rid`");
  auto it = files_.find(args["rid"].get<std::uint64_t>());
  if (it == files_.end()) return fail("store resource {} is not loaded", args["rid"].dump());
  return &it->second;
}

Status SettingsStore::save(File& f) {
  std::string text = ZEM_TRY(file_text(f));
  std::error_code ec;
  fs::create_directories(f.file.parent_path(), ec);
  return write_private_file_atomic(f.file, text);
}

// Runs with mu_ held by call().
void SettingsStore::changed(const File& f, std::uint64_t rid, const std::string& key,
                            const Json& value, bool exists) {
  Json payload = Json::object();
  payload["path"] = f.path;
  payload["resourceId"] = rid;
  payload["key"] = key;
  // A secure value never travels in an event.
  payload["value"] = f.sealed ? Json(nullptr) : value;
  payload["exists"] = exists;
  app_->emit("store://change", payload);
}

Result<Json> SettingsStore::call(std::string_view op, const Json& args) {
  std::lock_guard lock(mu_);
  if (op == "load") return load(args);
  if (op == "get_store") {
    std::string name = ZEM_TRY(text_arg(args, "path"));
    for (auto& [rid, f] : files_)
      if (f.path == name) return Json(rid);
    return Json(nullptr);
  }
  File* f = ZEM_TRY(by_rid(args));
  const std::uint64_t rid = args["rid"].get<std::uint64_t>();
  // Without autoSave a change stays in memory until the page calls save.
  auto persist = [&]() -> Status { return f->auto_save ? save(*f) : Status{}; };
  if (op == "get") {
    std::string key = ZEM_TRY(text_arg(args, "key"));
    auto it = f->values.find(key);
    // The second item tells a stored null, [null, true], from a missing key, [null, false]. An
    // unreadable key counts as missing.
    if (it == f->values.end()) return Json::array({nullptr, false});
    return Json::array({Json::parse(it->dump()), true});
  }
  if (op == "set") {
    std::string key = ZEM_TRY(text_arg(args, "key"));
    Json value = args.contains("value") ? args["value"] : Json(nullptr);
    JsonMap before = f->values;
    auto unreadable_before = f->unreadable;
    f->values[key] = JsonMap::parse(to_json_text(value));
    f->unreadable.erase(key);
    if (auto s = persist(); !s) {
      f->values = std::move(before);  // a failed save changes nothing
      f->unreadable = std::move(unreadable_before);
      return s.error();
    }
    changed(*f, rid, key, value, true);
    return Json(nullptr);
  }
  if (op == "has") {
    std::string key = ZEM_TRY(text_arg(args, "key"));
    return Json(f->values.contains(key));
  }
  if (op == "delete") {
    std::string key = ZEM_TRY(text_arg(args, "key"));
    JsonMap before = f->values;
    auto unreadable_before = f->unreadable;
    bool existed = f->values.erase(key) > 0;
    // A key whose value could not be opened can still be deleted: it is left out of the next save,
    // but there is no event and the result is false, as get never showed it.
    bool hidden = f->unreadable.erase(key) > 0;
    if (existed || hidden) {
      if (auto s = persist(); !s) {
        f->values = std::move(before);
        f->unreadable = std::move(unreadable_before);
        return s.error();
      }
      if (existed) changed(*f, rid, key, nullptr, false);
    }
    return Json(existed);
  }
  if (op == "clear" || op == "reset") {
    JsonMap before = f->values;
    auto unreadable_before = f->unreadable;
    f->values = JsonMap::object();
    f->unreadable.clear();
    if (auto s = persist(); !s) {
      f->values = std::move(before);
      f->unreadable = std::move(unreadable_before);
      return s.error();
    }
    // The store is empty by now, so the keys come from the copy; unreadable ones get no event.
    for (auto it = before.begin(); it != before.end(); ++it) changed(*f, rid, it.key(), nullptr, false);
    return Json(nullptr);
  }
  if (op == "keys" || op == "values" || op == "entries") {
    Json out = Json::array();
    for (auto it = f->values.begin(); it != f->values.end(); ++it) {
      Json v = Json::parse(it.value().dump());
      if (op == "keys") out.push_back(it.key());
      else if (op == "values") out.push_back(v);
      else out.push_back(Json::array({it.key(), v}));
    }
    return out;
  }
  if (op == "length") return Json(f->values.size());
  if (op == "save") {
    ZEM_CHECK(save(*f));
    return Json(nullptr);
  }
  if (op == "reload") {
    // Read into a copy so that a failed read keeps the current values. A good one replaces unsaved
    // changes and sends no event.
    File fresh = *f;
    ZEM_CHECK(read_values(fresh));
    *f = std::move(fresh);
    return Json(nullptr);
  }
  return fail("store operation {} is not supported", op);
}

Result<Json> app_operation(std::string_view op, const context::AppContext& ctx) {
  if (op == "name") return Json(ctx.package.name);
  if (op == "version") return Json(ctx.package.version.text());
  if (op == "identifier") return Json(ctx.config.identifier);
  if (op == "framework_version") return Json(ZEM_VERSION);
  if (op == "supports_multiple_windows") return Json(true);
  if (op == "bundle_type") return Json(nullptr);
  // Accepted and answered with null; nothing is recorded here.
  if (op == "register_listener" || op == "remove_listener") return Json(nullptr);
  return fail("app operation {} is not supported", op);
}

// Works on the text of paths; only resolve asks the system, for the current directory. So a/../b
// becomes b without a look at the disk.
Result<Json> path_operation(std::string_view op, const Json& args, const ipc::AppHandle& app) {
  auto path_arg = [&]() { return text_arg(args, "path"); };
  if (op == "basename") return Json(fs::path(ZEM_TRY(path_arg())).filename().string());
  if (op == "dirname") return Json(fs::path(ZEM_TRY(path_arg())).parent_path().string());
  if (op == "extname") {
    std::string ext = fs::path(ZEM_TRY(path_arg())).extension().string();
    if (ext.empty()) return fail("the path has no extension");
    // Without the dot: a.tar.gz gives gz. A name such as .profile has no extension and fails
    // above.
    return Json(ext.substr(1));
  }
  if (op == "is_absolute") return Json(fs::path(ZEM_TRY(path_arg())).is_absolute());
  if (op == "normalize") return Json(fs::path(ZEM_TRY(path_arg())).lexically_normal().string());
  if (op == "join" || op == "resolve") {
    if (!args.contains("paths") || !args["paths"].is_array()) return fail("missing `paths`");
    fs::path out = op == "resolve" ? fs::current_path() : fs::path();
    for (const auto& p : args["paths"]) {
      if (!p.is_string()) return fail("`paths` must hold texts");
      // An absolute part replaces what came before: a, /b, c gives /b/c.
      out /= p.get<std::string>();
    }
    return Json(out.lexically_normal().string());
  }
  if (op == "resolve_directory") {
    if (!args.contains("directory") || !args["directory"].is_string())
      return fail("missing `directory`");
    const std::string d = args["directory"].get<std::string>();
    const auto& f = app.folders();
    fs::path base;
    // Both names give the folder in which load() keeps the stores.
    if (d == "AppConfig" || d == "AppData") base = f.roaming;
    else if (d == "AppLocalData") base = f.local;
    else if (d == "AppCache" || d == "Cache") base = f.cache;
    else if (d == "Home") base = f.home;
    else if (d == "Video") base = f.videos;
    else if (d == "Temp") base = f.temp_root;
    else if (d == "AppLog") base = f.local / "logs";
    else return fail("unknown directory {}", d);
    if (args.contains("path") && args["path"].is_string()) base /= args["path"].get<std::string>();
    return Json(base.string());
  }
  return fail("path operation {} is not supported", op);
}

}  // namespace zem::platform::linux_host
