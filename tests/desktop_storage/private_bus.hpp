// A D-Bus session of the test's own, optionally with an unlocked
// gnome-keyring on it, and a stand-in desktop notification server.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.hpp"

namespace zem::test {

// Points this process's HOME and XDG folders at `root` and its session bus
// at nothing (GIO then finds no bus).
void isolate_process_env(const std::filesystem::path& root);

class PrivateBus {
 public:
  // Starts dbus-daemon on a socket under `runtime_dir` and points this
  // process's DBUS_SESSION_BUS_ADDRESS at it.
  explicit PrivateBus(const std::filesystem::path& runtime_dir);
  ~PrivateBus();
  const std::string& address() const { return address_; }

  // Starts gnome-keyring-daemon (secrets only), creating and unlocking the
  // login keyring with a password; returns once it owns its name.
  void start_keyring();
  bool name_has_owner(const std::string& name) const;

 private:
  std::string address_;
  std::shared_ptr<ChildProcess> daemon_, keyring_;
};

struct ShownNotification {
  std::string app, icon, summary, body;
};

// Owns org.freedesktop.Notifications on the session bus and records Notify.
class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(const std::string& address);
  ~FakeNotificationServer();
  std::vector<ShownNotification> shown();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace zem::test
