// In-process shell tests use one private home for the whole binary, set
// before anything reads the process folders.
#pragma once

#include <filesystem>
#include <memory>

#include "fake_host.hpp"
#include "ipc/app_handle.hpp"

namespace zem::test {

const std::filesystem::path& shell_test_root();

struct ShellApp {
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<FakeWindowHost> host = std::make_shared<FakeWindowHost>();
  std::shared_ptr<ipc::AppHandle> app;
  explicit ShellApp(std::optional<std::filesystem::path> root = std::nullopt);
};

// Startup-log lines written since the mark.
class LogMark {
 public:
  LogMark();
  std::vector<std::string> lines() const;

 private:
  std::size_t size_ = 0;
};

}  // namespace zem::test
