// Scheduled Instagram video posts, kept in "instagram_schedule.json" in the
// roaming folder under the key "posts". The two tokens of an entry are
// sealed at rest; a stored token that is not in the sealed form is read as
// the token itself, and the next save seals it.
//
// Nothing is cached: every load reads the file, and a save replaces the
// file atomically with mode 0600, so a save that fails changes nothing that
// a later load sees. Changes hold the schedule lock (below) from the load
// to the end of the save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_lock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "secrets/data_protection.hpp"

namespace zem::ipc {
class AppHandle;
}

namespace zem::publishing {

inline constexpr char kScheduleFileName[] = "instagram_schedule.json";

struct ScheduledPost {
  std::string id;
  std::string video_path;
  std::string caption;
  std::string access_token;
  std::string ig_user_id;
  std::string ig_username;
  std::string zem_token;
  std::int64_t scheduled_at_ms = 0;
  std::string status = "pending";
  std::optional<std::string> result_message;

  // Every key, tokens in plain: what the listing command answers.
  Json to_json() const;
};

// "ig_{ms}_{6 lower-case hex}": the random tail keeps two posts made in the
// same millisecond apart, and no part of a token ends up in an id.
std::string new_schedule_id(std::int64_t now_ms);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t unix_now_ms();

// Held from a load to the end of its save by every change of the list, so
// that no change made by one is lost by another: the process's own lock,
// then a lock on "instagram_schedule.json.lock" beside the file, which a
// second copy of the program (a second start, the harness) takes too.
class ScheduleLock {
 public:
  ScheduleLock(std::unique_lock<std::mutex> process, FileLock file)
      : process_(std::move(process)), file_(std::move(file)) {}

 private:
  std::unique_lock<std::mutex> process_;
  FileLock file_;
};

class ScheduleStore {
 public:
  ScheduleStore(std::filesystem::path file, std::shared_ptr<secrets::DataProtection> protection);

  // Empty when the file or its "posts" is missing.
  Result<std::vector<ScheduledPost>> load() const;
  Status save(const std::vector<ScheduledPost>& posts) const;
  // Taken by every load-change-save sequence (these methods and the
  // scheduler); the load after it sees every earlier save of any process.
  Result<ScheduleLock> lock() const;

  // Appends a pending entry made from `post` (its id, status and result are
  // set here) and answers the new id.
  Result<std::string> add(ScheduledPost post, std::int64_t now_ms) const;
  // Removes every entry with that id; saves also when none matched.
  Status cancel(std::string_view id) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::shared_ptr<secrets::DataProtection> protection_;
};

// The application's store: the roaming folder's file, sealed with the
// protection the host provides.
Result<ScheduleStore> schedule_store(ipc::AppHandle& app);

}  // namespace zem::publishing
