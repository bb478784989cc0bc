// A window host that records what the shell asks of it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/event_sink.hpp"
#include "platform/shell_integration.hpp"
#include "platform/window_host.hpp"

namespace zem::test {

// Opens no real window. Actions such as show, hide and focus go through record, which appends a
// string like "show main" to calls, so a test can compare the exact order of requests. Only
// has_window and window_labels consult labels; an action on a label that isn't listed still
// succeeds and is recorded.
class FakeWindowHost final : public platform::WindowHost {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> labels = {"main"};
  // Written by show and hide. is_visible reads it with operator[], so asking about a label that
  // was never shown adds it as false.
  std::map<std::string, bool> visible;
  std::vector<int> exit_requests;

  std::vector<std::string> window_labels() override { return labels; }
  bool has_window(std::string_view l) override {
    for (auto& x : labels)
      if (x == l) return true;
    return false;
  }
  // Adds the label without an entry in calls, so tests see a new window through labels or
  // has_window.
  Status create_window(const platform::WindowSpec& spec) override {
    labels.push_back(spec.label);
    return {};
  }
  Status show(std::string_view l) override { return record("show", l, true); }
  Status hide(std::string_view l) override { return record("hide", l, false); }
  Status unminimize(std::string_view l) override { return record("unminimize", l); }
  Status minimize(std::string_view l) override { return record("minimize", l); }
  Status center(std::string_view l) override { return record("center", l); }
  Status set_focus(std::string_view l) override { return record("focus", l); }
  Status close(std::string_view l) override { return record("close", l); }
  Result<bool> is_visible(std::string_view l) override { return visible[std::string(l)]; }
  // The same for every label. With the scale factor of 2.0 below, 800 by 100 physical pixels come
  // to 400 by 50 logical ones.
  Result<platform::PhysicalSize> inner_size(std::string_view) override { return platform::PhysicalSize{800, 100}; }
  Result<double> scale_factor(std::string_view) override { return 2.0; }
  void request_exit(int code) override { exit_requests.push_back(code); }
  // Runs fn at once on the calling thread, so its effects are in place when the call returns.
  void run_on_window_thread(std::function<void()> fn) override { fn(); }

 private:
  // Without vis the visibility entry stays as it was: minimize does not mark a window hidden.
  Status record(const char* what, std::string_view l, std::optional<bool> vis = std::nullopt) {
    calls.push_back(std::string(what) + " " + std::string(l));
    if (vis) visible[std::string(l)] = *vis;
    return {};
  }
};

class RecordingEvents final : public ipc::EventSink {
 public:
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  void emit(std::string_view e, const Json& p) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(e), p);
  }
  // Puts the target label in front of the name, so event "e" sent to "main" is stored as "main>e"
  // and can be told from a broadcast "e".
  void emit_to(std::string_view l, std::string_view e, const Json& p) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(l) + ">" + std::string(e), p);
  }
};

class FakeShortcuts final : public platform::GlobalShortcutService {
 public:
  std::vector<platform::Shortcut> registered;
  bool refuse = false;
  Status register_shortcut(const platform::Shortcut& s) override {
    // Recorded before the refusal, so registered counts attempts, not successes.
    registered.push_back(s);
    if (refuse) return fail("held by another program");
    return {};
  }
};

class FakeTray final : public platform::TrayService {
 public:
  std::optional<platform::TraySpec> spec;
  bool host = true;  // a notification area shows the icon
  bool has_host() override { return host; }
  Status create_tray(const platform::TraySpec& s) override {
    spec = s;
    return {};
  }
};

class FakeAutostart final : public platform::AutostartService {
 public:
  // Counts successful enable calls, which lets a test tell one call from two; disable leaves it
  // unchanged.
  int enabled = 0;
  bool refuse = false;
  Status enable() override {
    if (refuse) return fail("no autostart folder");
    ++enabled;
    return {};
  }
  Status disable() override { return {}; }
  Result<bool> is_enabled() override { return enabled > 0; }
};

}  // namespace zem::test
