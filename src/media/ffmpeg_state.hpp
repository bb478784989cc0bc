// Running renders and the render ids marked cancelled.
//
// A cancel marks the id and kills the render's current ffmpeg through the
// table; the renderer takes the mark at its next check. The two locks are
// never held together, nor across a process start or wait.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/process_table.hpp"

namespace zem::media {

struct FfmpegState {
  static constexpr std::string_view kStateName = "FfmpegState";
  ProcessTable renders;
  std::mutex cancelled_mu;
  std::set<std::string, std::less<>> cancelled;

  void mark_cancelled(std::string_view call_id) {
    std::lock_guard lock(cancelled_mu);
    cancelled.emplace(call_id);
  }
  // Looks without taking: the runner kills a marked render's ffmpeg at once.
  bool is_marked(std::string_view call_id) {
    std::lock_guard lock(cancelled_mu);
    return cancelled.find(call_id) != cancelled.end();
  }
  // Removes the mark; true when there was one.
  bool take_cancel_mark(std::string_view call_id) {
    std::lock_guard lock(cancelled_mu);
    auto it = cancelled.find(call_id);
    if (it == cancelled.end()) return false;
    cancelled.erase(it);
    return true;
  }
};

}  // namespace zem::media
