// Drives `zemora-cli session` with hostile calls and a deadline, then checks
// that the command thread still answers: every run ends with a quick call
// (id "after") that must come back promptly after the hostile ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/test_env.hpp"

namespace zem::test {

inline constexpr char kAfterId[] = "after";

struct SessionRun {
  std::map<std::string, Json> answers;  // by the id's JSON text ("1", "\"x\"")
  std::vector<Json> events;
  std::vector<std::string> unparsed;  // lines that are not JSON objects
  std::chrono::milliseconds elapsed{0};
  bool killed = false;  // the deadline passed before the session ended
  long peak_rss_kb = 0;  // the harness's peak resident memory
  ProcessOutput raw;

  bool answered(const Json& id) const { return answers.count(to_json_text(id)) > 0; }
  bool ok(const Json& id) const;
  // The error text of an answer ("<no answer>" / "<ok: value>" otherwise).
  std::string error(const Json& id) const;
  Json value(const Json& id) const;
  // The quick call after the hostile ones came back with a value.
  bool still_answers() const { return ok(Json(kAfterId)); }
};

// Runs the session over `requests` (objects with id, cmd, args) plus the
// quick call, in a fresh environment under `env`, killing the harness when
// `deadline` passes. `extra_env` adds or replaces variables (ZEMORA_*);
// `wrapper` runs the harness through another program (a shell setting a
// limit); the first `settle_first` requests are answered before the rest
// is sent (asynchronous commands do not wait for the synchronous ones).
SessionRun run_session(const std::vector<Json>& requests, const std::filesystem::path& env_root,
                       const std::map<std::string, std::string>& extra_env = {},
                       std::chrono::seconds deadline = std::chrono::seconds(60),
                       const std::vector<std::string>& wrapper = {}, std::size_t settle_first = 0);

// One request line.
inline Json request(const Json& id, const std::string& cmd, Json args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

}  // namespace zem::test
