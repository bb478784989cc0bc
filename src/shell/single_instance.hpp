// One running instance per user. The first process holds a lock and listens
// on a Unix socket, both in the private temporary root (mode 0700); a later
// launch finds the lock taken, hands its arguments and working folder over
// the socket and ends. The listener accepts only peers of the same user and
// caps what it reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_lock.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "ipc/app_handle.hpp"

namespace zem::shell {

inline constexpr std::size_t kLaunchMessageCap = 1 << 20;

struct LaunchMessage {
  std::vector<std::string> argv;
  std::string cwd;
};

class SingleInstance {
 public:
  using Handler = std::function<void(LaunchMessage)>;

  // The primary's lock and listening socket, or nullopt when another
  // process already holds the lock.
  static Result<std::optional<SingleInstance>> acquire(const std::filesystem::path& dir);

  // Hands a launch to the running primary and waits for its acknowledgement.
  static Status forward(const std::filesystem::path& dir, const LaunchMessage& message);

  // This launch as the primary, or nullopt once it was handed to the running
  // primary. A primary that is quitting may still hold the lock and answer
  // on its socket without taking the launch: then the lock is tried again
  // until `patience` has passed, so a launch right after a quit still starts.
  static Result<std::optional<SingleInstance>> acquire_or_forward(const std::filesystem::path& dir,
                                                                  const LaunchMessage& message,
                                                                  std::chrono::milliseconds patience);

  // Accepts hand-overs on a background thread for the life of the process;
  // `handler` runs on that thread.
  void serve(Handler handler);

 private:
  std::optional<FileLock> lock_;
  UniqueFd listener_;
};

std::string encode_launch_message(const LaunchMessage& message);
Result<LaunchMessage> decode_launch_message(std::string_view text);

// In the running instance, on the window thread: brings the main window
// forward and opens the first argument that names a workspace folder.
void handle_second_launch(const std::shared_ptr<ipc::AppHandle>& app,
                          const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace zem::shell
