// Publishes the scheduled Instagram posts when their time has come: a pass
// at start-up and then one a minute (the setting
// instagram_schedule_period_secs), one post at a time, each outcome
// written back into its entry and sent as "instagram-scheduled-fired".
//
// A post is published only after a fresh load has shown it still present
// and "pending" and its "publishing" mark has been saved: a post cancelled
// while an earlier one was publishing is never sent, and one whose mark
// could not be saved waits for a later pass rather than risking a second
// publish after a crash.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.hpp"
#include "publishing/instagram_video.hpp"
#include "publishing/schedule_store.hpp"

namespace zem::ipc {
class AppHandle;
class EventSink;
}

namespace zem::publishing {

struct SchedulerHooks {
  std::function<std::int64_t()> now_ms;  // read afresh for each entry
  std::function<InstagramPublishResult(const ScheduledPost&)> publish;
  std::function<void(const Json&)> fired;  // the event's payload
};

// One pass over the store; answers how many posts were published.
std::size_t run_schedule_pass(const ScheduleStore& store, const SchedulerHooks& hooks);

// A repeating timer: `pass` at once, then at every later multiple of
// `period` from the start. Ticks that fell due during a pass are not
// dropped; they follow one after another when it ends. `passes` bounds the
// count (nullopt: until a pass answers false).
struct Ticker {
  std::chrono::milliseconds period{std::chrono::seconds(60)};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::steady_clock::time_point)> sleep_until;  // the thread sleeps when empty
  void run(const std::function<bool()>& pass, std::optional<std::size_t> passes = std::nullopt) const;
};

// Publishes one due post. With an account-service token and that
// service's address set, through its upload relay; otherwise straight
// through the Graph API's resumable upload with the post's own Instagram
// token, so a post scheduled without a Zemora sign-in is published too.
// On success the permalink is the post's web address when the Graph API
// named one, else the media id.
InstagramPublishResult publish_scheduled_post(const PublishEnv& env, ipc::EventSink& events, const ScheduledPost& post);

// The application's loop, on the calling thread; returns once the
// application is gone.
void run_instagram_scheduler(std::weak_ptr<ipc::AppHandle> app);

// Starts that loop on a thread of its own and returns at once.
void spawn_instagram_scheduler(std::shared_ptr<ipc::AppHandle> app);

}  // namespace zem::publishing
