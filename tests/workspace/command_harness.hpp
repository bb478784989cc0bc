// Calls workspace commands in-process through their registered entries, the
// same way the dispatcher does, and keeps the process-wide flags tidy.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/all_commands.hpp"
#include "core/json.hpp"
#include "ipc/catalogue.hpp"
#include "ipc/command_registry.hpp"
#include "ipc/dispatcher.hpp"
#include "shell/startup.hpp"
#include "support/full_control.hpp"
#include "support/test_env.hpp"
#include "guard/workspace_state.hpp"

namespace zem::test {

struct Answer {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when not
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " + to_json_text(a.value) : "error " + a.error);
}

class CommandHarness {
 public:
  CommandHarness() : app_(app::build_application(nullptr, std::nullopt)) {}

  // `window`: the label of the calling window; none, as for the harness.
  Answer call(const std::string& name, Json args = Json::object(), std::optional<std::string> window = std::nullopt) {
    const ipc::CatalogueEntry* entry = ipc::find_command(name);
    EXPECT_NE(entry, nullptr) << name;
    ipc::CommandCall c;
    c.name = name;
    c.payload = std::move(args);
    c.app = app_;
    if (window) c.webview = std::make_shared<ipc::CallerWebview>(ipc::CallerWebview{*window});
    std::optional<ipc::Reply> reply;
    c.answer = ipc::AnswerChannel([&](ipc::Reply r) { reply = std::move(r); }, name);
    ipc::run_entry(*entry, app::all_commands().handler(*entry), c);
    Answer a;
    if (!reply) return a;
    a.ok = reply->ok;
    Json parsed = Json::parse(reply->json);
    if (a.ok) a.value = std::move(parsed);
    else a.error = parsed.get<std::string>();
    return a;
  }

  // The error text of a call that must fail.
  std::string error_of(const std::string& name, Json args) {
    Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " " << to_json_text(a.value);
    return a.error;
  }

  guard::ActiveWorkspaceState& workspace() { return *app_->states().get<guard::ActiveWorkspaceState>(); }
  ipc::AppHandle& app() { return *app_; }

 private:
  std::shared_ptr<ipc::AppHandle> app_;
};

// A canonical temporary folder with an "app" workspace inside it, set as the
// active root, and an "outside" folder beside it.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = std::filesystem::canonical(tmp_.path());
    std::filesystem::create_directories(app());
    std::filesystem::create_directories(outside());
    h_.workspace().set_root(app());
  }
  std::filesystem::path app() const { return top_ / "app"; }
  std::filesystem::path outside() const { return top_ / "outside"; }
  std::string in_app(const std::string& rel) const { return (app() / rel).native(); }
  std::string blocked(const std::string& words, const std::filesystem::path& resolved) const {
    return "Blocked " + words + ": " + resolved.native() + " is outside active workspace " +
           app().native();
  }

  TempDir tmp_;
  std::filesystem::path top_;
  CommandHarness h_;
  FullControl control_{false};
};

}  // namespace zem::test
