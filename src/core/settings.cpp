/*
 * Looks up named values in the environment first, then in a JSON object, and then uses the
 * caller's fallback. A Settings is filled once by load or from, and the typed getters read it
 * through from_env and from_file without changing it. The numeric and boolean getters pass over a
 * source whose value does not fit the type, so a malformed environment value still lets the file's
 * value count.
 */
#include "core/settings.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/folders.hpp"
#include "core/utf8.hpp"

namespace zem {

// Works byte by byte: "http.port" becomes ZEMORA_HTTP_PORT. Keys that differ only in case or
// punctuation, such as "a.b" and "a-b", share one variable.
std::string Settings::env_name(std::string_view key) {
  std::string name = "ZEMORA_";
  for (char c : key) {
    if (c >= 'a' && c <= 'z') name += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    else name += '_';
  }
  return name;
}

Settings Settings::load(const std::filesystem::path& file, EnvLookup env) {
  Settings s;
  // Set before the early return, so environment values work without a file.
  s.env_ = std::move(env);
  std::ifstream in(file, std::ios::binary);
  if (!in) return s;
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = parse_json(buf.str(), JsonParseOptions{64, false});
  if (!parsed) {
    s.warn(fmt::format("settings: {} ignored: {}", file.string(), parsed.message()));
  } else if (!parsed->is_object()) {
    s.warn(fmt::format("settings: {} ignored: not a JSON object", file.string()));
  } else {
    s.file_ = JsonMap(*parsed);
  }
  return s;
}

Settings Settings::from(JsonMap file_values, EnvLookup env) {
  Settings s;
  if (file_values.is_object()) s.file_ = std::move(file_values);
  s.env_ = std::move(env);
  return s;
}

void Settings::warn(std::string message) { warnings_.push_back(std::move(message)); }

std::optional<std::string> Settings::from_env(std::string_view key) const {
  if (!env_) return std::nullopt;
  return env_(env_name(key));
}

// A JSON null counts as absent. The pointer refers into file_, so it must not outlive this object.
const JsonMap* Settings::from_file(std::string_view key) const {
  auto it = file_.find(std::string(key));
  if (it == file_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> Settings::text_opt(std::string_view key) const {
  if (auto v = from_env(key)) return v;
  if (const JsonMap* v = from_file(key)) {
    if (v->is_string()) return v->get<std::string>();
    // A bare number or boolean is given as its JSON text, so 8080 reads as "8080".
    if (v->is_number() || v->is_boolean()) return v->dump();
  }
  return std::nullopt;
}

std::string Settings::text(std::string_view key, std::string_view fallback) const {
  if (auto v = text_opt(key)) return *v;
  return std::string(fallback);
}

std::int64_t Settings::integer(std::string_view key, std::int64_t fallback) const {
  if (auto v = from_env(key)) {
    std::int64_t out = 0;
    std::string_view t = trim_unicode(*v);
    auto res = std::from_chars(t.data(), t.data() + t.size(), out);
    // The whole trimmed text must parse: "80s" stops at the s and falls through to the file.
    if (res.ec == std::errc() && res.ptr == t.data() + t.size()) return out;
  }
  if (const JsonMap* v = from_file(key)) {
    if (v->is_number_integer()) return v->get<std::int64_t>();
  }
  return fallback;
}

double Settings::number(std::string_view key, double fallback) const {
  if (auto v = from_env(key)) {
    double out = 0;
    std::string_view t = trim_unicode(*v);
    auto res = std::from_chars(t.data(), t.data() + t.size(), out);
    if (res.ec == std::errc() && res.ptr == t.data() + t.size()) return out;
  }
  if (const JsonMap* v = from_file(key)) {
    // Accepts whole numbers too, while integer turns down a fractional one.
    if (v->is_number()) return v->get<double>();
  }
  return fallback;
}

bool Settings::flag(std::string_view key, bool fallback) const {
  if (auto v = from_env(key)) {
    std::string t = to_lower_ascii(trim_unicode(*v));
    if (t == "1" || t == "true" || t == "yes" || t == "on") return true;
    if (t == "0" || t == "false" || t == "no" || t == "off") return false;
  }
  if (const JsonMap* v = from_file(key)) {
    if (v->is_boolean()) return v->get<bool>();
  }
  return fallback;
}

std::vector<std::string> Settings::list(std::string_view key,
                                        std::vector<std::string> fallback) const {
  // A set variable decides the list even when it yields no items. For "a, ,b," the result is a and
  // b: blank pieces are dropped, and the loop ends at the piece with no comma after it.
  if (auto v = from_env(key)) {
    std::vector<std::string> out;
    std::string_view rest = *v;
    while (true) {
      auto comma = rest.find(',');
      std::string_view item = trim_unicode(rest.substr(0, comma));
      if (!item.empty()) out.emplace_back(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return out;
  }
  if (const JsonMap* v = from_file(key)) {
    if (v->is_array()) {
      std::vector<std::string> out;
      for (const auto& item : *v)
        if (item.is_string()) out.push_back(item.get<std::string>());
      return out;
    }
  }
  return fallback;
}

const Settings& app_settings() {
  // Built once, on the first call, even with concurrent callers; later edits to the file are not
  // seen.
  static const Settings settings =
      Settings::load(app_folders().roaming / "settings.json", process_env());
  return settings;
}

}  // namespace zem
