// The file-access switch and the active workspace (root and extra folders).
#pragma once

#include <string_view>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zem::guard {

struct FileAccessState {
  static constexpr std::string_view kStateName = "FileAccessState";
  std::atomic<bool> enabled{true};
};

class ActiveWorkspaceState {
 public:
  static constexpr std::string_view kStateName = "ActiveWorkspaceState";

  explicit ActiveWorkspaceState(std::optional<std::filesystem::path> initial_root = std::nullopt)
      : root_(std::move(initial_root)) {}

  std::vector<std::filesystem::path> folders() const {
    std::lock_guard lock(folders_mu_);
    return folders_;
  }
  void set_folders(std::vector<std::filesystem::path> folders) {
    std::lock_guard lock(folders_mu_);
    folders_ = std::move(folders);
  }

  std::optional<std::filesystem::path> root() const {
    std::lock_guard lock(root_mu_);
    return root_;
  }
  void set_root(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(root_mu_);
    root_ = std::move(root);
  }

 private:
  // The two fields have separate locks.
  mutable std::mutex folders_mu_;
  std::vector<std::filesystem::path> folders_;
  mutable std::mutex root_mu_;
  std::optional<std::filesystem::path> root_;
};

// The workspaces of the further main windows, one per window label. Each
// starts with no folder; it goes with its window.
class WindowWorkspaces {
 public:
  static constexpr std::string_view kStateName = "WindowWorkspaces";

  std::shared_ptr<ActiveWorkspaceState> of(std::string_view label) {
    std::lock_guard lock(mu_);
    auto& slot = windows_[std::string(label)];
    if (!slot) slot = std::make_shared<ActiveWorkspaceState>();
    return slot;
  }
  void forget(std::string_view label) {
    std::lock_guard lock(mu_);
    windows_.erase(std::string(label));
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return windows_.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ActiveWorkspaceState>, std::less<>> windows_;
};

}  // namespace zem::guard
