// The file-access switch and the active workspace (root and extra folders).
#pragma once

#include <string_view>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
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

}  // namespace zem::guard
