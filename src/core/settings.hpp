// Settings: one record of named values. Each value comes from, in rising
// precedence: the caller's built-in default, the "settings.json" object in
// the roaming folder, the environment variable ZEMORA_<KEY> (the key in
// capitals, other characters as "_"). Every remote base address, credential,
// fixed port and time limit is read here, so tests point them at loopback.
// Credentials have no built-in value: read them with `text_opt`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/json.hpp"

namespace zem {

class Settings {
 public:
  Settings() = default;
  // Reads `settings_file` (a missing file is no error) and keeps `env`.
  static Settings load(const std::filesystem::path& settings_file, EnvLookup env);
  // Values from a JSON object and an environment table, for tests.
  static Settings from(JsonMap file_values, EnvLookup env);

  std::optional<std::string> text_opt(std::string_view key) const;
  std::string text(std::string_view key, std::string_view fallback) const;
  std::int64_t integer(std::string_view key, std::int64_t fallback) const;
  double number(std::string_view key, double fallback) const;
  bool flag(std::string_view key, bool fallback) const;
  // Comma-separated in the environment, an array of strings in the file.
  std::vector<std::string> list(std::string_view key, std::vector<std::string> fallback) const;

  // Problems met while loading (unreadable file, not a JSON object): shown
  // once in the startup log, never fatal. A value of the wrong type reads as
  // absent, so its default applies.
  const std::vector<std::string>& warnings() const { return warnings_; }

  static std::string env_name(std::string_view key);

 private:
  std::optional<std::string> from_env(std::string_view key) const;
  const JsonMap* from_file(std::string_view key) const;
  void warn(std::string message);

  JsonMap file_ = JsonMap::object();
  EnvLookup env_;
  std::vector<std::string> warnings_;
};

// The process-wide settings, loaded from the roaming folder on first use.
const Settings& app_settings();

}  // namespace zem
