/*
 * Runs one CLI session as a child process, feeds it requests as JSON lines and sorts its output
 * lines into answers, events and unparsed text. Answers are stored and looked up by the JSON text
 * of their id, so the number 1 and the string "1" are different keys.
 */
#include "support/hostile_session.hpp"

namespace zem::test {

bool SessionRun::ok(const Json& id) const {
  auto it = answers.find(to_json_text(id));
  return it != answers.end() && it->second.value("ok", false);
}

std::string SessionRun::error(const Json& id) const {
  auto it = answers.find(to_json_text(id));
  if (it == answers.end()) return "<no answer>";
  if (it->second.value("ok", false)) return "<ok: " + to_json_text(it->second["value"]) + ">";
  const Json& e = it->second["error"];
  return e.is_string() ? e.get<std::string>() : to_json_text(e);
}

// Null stands for a missing answer, a failed one and a successful null alike; ok() tells them
// apart.
Json SessionRun::value(const Json& id) const {
  auto it = answers.find(to_json_text(id));
  if (it == answers.end() || !it->second.value("ok", false)) return Json();
  return it->second["value"];
}

SessionRun run_session(const std::vector<Json>& requests, const std::filesystem::path& env_root,
                       const std::map<std::string, std::string>& extra_env, std::chrono::seconds deadline,
                       const std::vector<std::string>& wrapper, std::size_t settle_first) {
  auto env = isolated_env(env_root);
  for (const auto& [k, v] : extra_env) env[k] = v;
  // The second stage is held back until the answers awaited by the first are in. With settle_first
  // at 0 the first stage is empty and the second goes out at once.
  std::vector<InputStage> stages(2);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    InputStage& st = stages[i < settle_first ? 0 : 1];
    st.input += to_json_text(requests[i]) + "\n";
    // The trailing comma ends the id: waiting for {"id":1, is not satisfied by {"id":12, and so
    // on. This needs answers written without spaces and with the id first.
    if (i < settle_first) st.await_output.push_back("{\"id\":" + to_json_text(requests[i]["id"]) + ",");
  }
  stages[1].input += to_json_text(request(kAfterId, "get_home_dir", Json::object())) + "\n";
  std::vector<std::string> argv = wrapper;
  argv.push_back(cli_path().native());
  argv.push_back("session");

  SessionRun run;
  const auto start = std::chrono::steady_clock::now();
  StagedOutput out = run_program_staged(argv, env, std::move(stages), start + deadline);
  run.killed = out.killed;
  run.peak_rss_kb = out.peak_rss_kb;
  run.raw = std::move(out);
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  for (const std::string& line : split_lines(run.raw.out)) {
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) {
      run.unparsed.push_back(line);
    } else if (parsed->contains("event")) {
      run.events.push_back(std::move(*parsed));
    } else {
      // The key first: the assignment moves its right side before its left.
      std::string key = parsed->contains("id") ? to_json_text((*parsed)["id"]) : "null";
      // A later answer with the same id replaces the earlier one, and answers without an id share
      // the key "null".
      run.answers[key] = std::move(*parsed);
    }
  }
  return run;
}

}  // namespace zem::test
