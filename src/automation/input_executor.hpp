// One thread sends every synthetic key and pointer event, so that the input
// of two commands never interleaves and no command's pauses hold the window
// thread. While it sends, and for a moment after (the display server
// delivers the events a little later), the keyboard watch knows the
// synthetic keys it sees are ours.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/result.hpp"
#include "platform/synthetic_input.hpp"

namespace zem::automation {

// What a job does: events through the backend and pauses between them.
class InputSteps {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  InputSteps(platform::SyntheticInput& input, Sleep sleep) : input_(input), sleep_(std::move(sleep)) {}
  platform::SyntheticInput& input() { return input_; }
  void wait(std::chrono::milliseconds ms) { sleep_(ms); }

 private:
  platform::SyntheticInput& input_;
  Sleep sleep_;
};

class InputExecutor {
 public:
  explicit InputExecutor(std::shared_ptr<platform::SyntheticInput> input, InputSteps::Sleep sleep = {});
  ~InputExecutor();
  InputExecutor(const InputExecutor&) = delete;
  InputExecutor& operator=(const InputExecutor&) = delete;

  // Runs `job` after every job submitted before it and waits for its result.
  Status run(std::function<Status(InputSteps&)> job);

 private:
  struct Pending;
  void loop();

  std::shared_ptr<platform::SyntheticInput> input_;
  InputSteps::Sleep sleep_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Pending>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// True while our own synthetic input is being sent or may still be on its
// way to the keyboard watch.
bool own_synthetic_input_recent();
// How long after a job's last event its keys may still arrive.
inline constexpr std::chrono::milliseconds kSyntheticEcho{150};

}  // namespace zem::automation
