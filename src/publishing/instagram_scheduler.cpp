#include "publishing/instagram_scheduler.hpp"

#include <thread>

#include "ipc/app_handle.hpp"
#include "publishing/instagram_reel.hpp"

namespace zem::publishing {

namespace {

// Marks the entry "publishing"; true only when it was there, pending, and
// the mark is on disk.
bool claim(const ScheduleStore& store, const std::string& id) {
  auto held = store.lock();
  if (!held) return false;
  auto posts = store.load();
  if (!posts) return false;
  for (auto& p : *posts) {
    if (p.id != id) continue;
    if (p.status != "pending") return false;
    p.status = "publishing";
    return store.save(*posts).ok();
  }
  return false;
}

void record(const ScheduleStore& store, const std::string& id, const InstagramPublishResult& outcome) {
  // A lock that cannot be taken loses only this record, as a failed save would.
  auto held = store.lock();
  if (!held) return;
  auto posts = store.load();
  if (!posts) return;
  for (auto& p : *posts) {
    if (p.id != id) continue;
    p.status = outcome.success ? "success" : "error";
    p.result_message = outcome.permalink ? outcome.permalink : outcome.error;
    // A failed save loses only this record; the event still tells the outcome.
    (void)store.save(*posts);
    return;
  }
}

}  // namespace

std::size_t run_schedule_pass(const ScheduleStore& store, const SchedulerHooks& hooks) {
  auto posts = store.load();
  if (!posts) return 0;
  std::vector<ScheduledPost> due;
  for (const auto& p : *posts)
    if (p.status == "pending" && p.scheduled_at_ms <= hooks.now_ms()) due.push_back(p);

  std::size_t published = 0;
  for (const auto& post : due) {
    if (!claim(store, post.id)) continue;
    const InstagramPublishResult outcome = hooks.publish(post);
    ++published;
    record(store, post.id, outcome);
    hooks.fired(Json{{"id", post.id}, {"outcome", outcome.to_json()}});
  }
  return published;
}

void Ticker::run(const std::function<bool()>& pass, std::optional<std::size_t> passes) const {
  auto next = now();
  for (std::size_t done = 0; !passes || done < *passes; ++done) {
    if (done > 0) {
      if (sleep_until) sleep_until(next);
      else std::this_thread::sleep_until(next);
    }
    if (!pass()) return;
    next += period;
  }
}

InstagramPublishResult publish_scheduled_post(const PublishEnv& env, ipc::EventSink& events, const ScheduledPost& p) {
  if (!p.zem_token.empty() && !env.hosts.account_service.empty()) {
    InstagramVideoPost post{p.zem_token, p.video_path, p.caption, p.access_token, p.ig_user_id};
    return publish_instagram_video(env, events, post);
  }
  PublishEnv direct = env;
  direct.on_stage = [&events](std::string_view stage) {
    events.emit("instagram-publish-progress", Json{{"stage", std::string(stage)}});
  };
  InstagramReelRequest request;
  request.access_token = p.access_token;
  request.account_id = p.ig_user_id;
  request.video_path = p.video_path;
  request.caption = p.caption;
  InstagramPublishResult out;
  auto published = publish_instagram_reel(direct, request);
  if (!published) {
    out.error = published.message();
    return out;
  }
  const std::string url = text_member(*published, "url").value_or("");
  const std::string id = text_member(*published, "id").value_or("");
  out.success = true;
  out.permalink = url.empty() ? id : url;
  return out;
}

void run_instagram_scheduler(std::weak_ptr<ipc::AppHandle> weak) {
  Ticker ticker;
  if (auto app = weak.lock())
    ticker.period = std::chrono::seconds(std::max<std::int64_t>(1, app->settings().integer("instagram_schedule_period_secs", 60)));
  ticker.run([&] {
    // The application is held only for a pass, so that it can end.
    auto app = weak.lock();
    if (!app) return false;
    SchedulerHooks hooks;
    hooks.now_ms = unix_now_ms;
    hooks.publish = [&app](const ScheduledPost& p) {
      const PublishEnv env = PublishEnv::from(app->settings(), app->folders());
      auto events = app->event_sink();
      return publish_scheduled_post(env, *events, p);
    };
    hooks.fired = [&app](const Json& payload) { app->emit("instagram-scheduled-fired", payload); };
    if (auto store = schedule_store(*app)) run_schedule_pass(*store, hooks);
    return true;
  });
}

void spawn_instagram_scheduler(std::shared_ptr<ipc::AppHandle> app) {
  // A thread of its own: the loop lasts as long as the application, and a
  // long publish must not hold one of the runtime's workers.
  std::thread([weak = std::weak_ptr<ipc::AppHandle>(app)] { run_instagram_scheduler(weak); }).detach();
}

}  // namespace zem::publishing
