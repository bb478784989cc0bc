// In-process harness for the tool commands: the real dispatcher, registry
// and managed states, a recording event sink, and calls that wait for their
// answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/all_commands.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "ipc/dispatcher.hpp"
#include "shell/managed_states.hpp"
#include "tools/mcp_client.hpp"
#include "guard/workspace_state.hpp"
#include "support/test_env.hpp"

namespace zem::test {

struct Event {
  std::string name;
  Json payload;
  std::chrono::steady_clock::time_point at;  // when it was sent
};

class RecordingSink final : public ipc::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Events carrying this call id, in order.
  std::vector<Event> for_call(const std::string& call_id) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.payload.is_object() && e.payload.value("callId", "") == call_id) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// The lines an output event carries: its "text" holds a batch of them
// joined with "\n".
inline std::vector<std::string> output_lines(const Json& payload) {
  std::vector<std::string> out;
  const std::string& text = payload.at("text").get_ref<const std::string&>();
  for (std::size_t from = 0;;) {
    const std::size_t nl = text.find('\n', from);
    out.push_back(text.substr(from, nl - from));
    if (nl == std::string::npos) return out;
    from = nl + 1;
  }
}

struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " + to_json_text(a.value) : "error " + a.error);
}

class ToolsHarness {
 public:
  explicit ToolsHarness(JsonMap settings = JsonMap::object(), Folders folders = {})
      : sink_(std::make_shared<RecordingSink>()),
        app_(std::make_shared<ipc::AppHandle>(
            std::make_shared<Runtime>(), sink_,
            std::make_shared<const Settings>(Settings::from(std::move(settings), fixed_env({}))), std::move(folders))),
        dispatcher_(app::all_commands(), app_->runtime().commands(), app_->runtime().workers()) {
    shell::register_managed_states(app_->states(), std::nullopt);
  }
  // Servers and runs a test left behind would keep the runtime's readers
  // (and so its shutdown) waiting.
  ~ToolsHarness() {
    tools::mcp_disconnect_all(*app_->states().get<tools::McpState>());
    kill_all_children();
    // A finished call may still hold the app on the thread that ran it; the
    // last reference must not fall on a runtime thread (it would join itself).
    for (int i = 0; i < 500 && app_.use_count() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::future<Answer> start(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    ipc::CommandCall call;
    call.name = name;
    call.payload = std::move(args);
    call.app = app_;
    call.answer = ipc::AnswerChannel(
        [promise](ipc::Reply r) {
          Answer a;
          a.ok = r.ok;
          auto parsed = parse_json(r.json);
          if (r.ok) a.value = parsed ? *parsed : Json();
          else a.error = parsed && parsed->is_string() ? parsed->get<std::string>() : r.json;
          promise->set_value(std::move(a));
        },
        name);
    dispatcher_.invoke(std::move(call));
    return future;
  }

  Answer call(const std::string& name, Json args = Json::object(),
              std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto f = start(name, std::move(args));
    if (f.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer within " << limit.count() << "s";
      return {};
    }
    return f.get();
  }

  guard::ActiveWorkspaceState& workspace() { return *app_->states().get<guard::ActiveWorkspaceState>(); }
  RecordingSink& events() { return *sink_; }
  ipc::AppHandle& app() { return *app_; }

 private:
  std::shared_ptr<RecordingSink> sink_;
  std::shared_ptr<ipc::AppHandle> app_;
  ipc::Dispatcher dispatcher_;
};

// The npm packages the tests run, installed by tools/deps/setup.d/50-tools.
inline std::filesystem::path tools_test_deps() {
  return zem::test::build_dir() / "test-deps/tools/node_modules";
}

}  // namespace zem::test
