// States of the local AI runtime: the language-model server and the engines.
#pragma once

#include <string_view>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zem::local_ai {

class LocalModelServer;  // child process, port and model path
class ManagedEngine;     // an engine child and its details

// A stop request that a waiting loop can see and be woken by.
class CancelToken {
 public:
  void cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }
  bool cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }
  // Sleeps for `d` unless cancelled first; true when cancelled.
  template <typename Duration>
  bool sleep_for(Duration d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return cancelled_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

// A start that is still waiting for its server to answer.
struct PendingStart {
  std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
};

struct LocalRuntimeState {
  static constexpr std::string_view kStateName = "LocalRuntimeState";
  // Guards `server` and `pending`; never held across a process start or a
  // readiness wait, so status and stop answer while a start waits.
  std::mutex mu;
  std::shared_ptr<LocalModelServer> server;
  std::shared_ptr<PendingStart> pending;
  // One start at a time; a second start waits here and then finds the
  // first one's server.
  std::mutex start_mu;

  // Running downloads by destination, each with its own cancel token; a
  // cancel stops those running now and none that begins later.
  std::mutex downloads_mu;
  std::map<std::string, std::shared_ptr<CancelToken>> downloads;
};

struct EngineTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ManagedEngine>> engines;
};

struct ZemEnginesState {
  static constexpr std::string_view kStateName = "ZemEnginesState";
  std::shared_ptr<EngineTable> engines = std::make_shared<EngineTable>();
  // Serialises engine starts; guards no data.
  std::shared_ptr<std::mutex> start_lock = std::make_shared<std::mutex>();
};

}  // namespace zem::local_ai
