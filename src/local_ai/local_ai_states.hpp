// States of the local AI runtime: the language-model server and the engines.
#pragma once

#include <string_view>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zem::local_ai {

class LocalModelServer;  // child process, port and model path
class ManagedEngine;     // an engine child and its details

struct LocalRuntimeState {
  static constexpr std::string_view kStateName = "LocalRuntimeState";
  std::mutex mu;
  std::shared_ptr<LocalModelServer> server;
  std::atomic<bool> cancel_download{false};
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
