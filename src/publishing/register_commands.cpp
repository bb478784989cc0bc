// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "publishing/register_commands.hpp"

#include "media/rudo_publish.hpp"
#include "publishing/drive_download.hpp"
#include "publishing/facebook_video.hpp"
#include "publishing/graph_photo.hpp"
#include "publishing/instagram_image.hpp"
#include "publishing/instagram_oauth.hpp"
#include "publishing/instagram_reel.hpp"
#include "publishing/instagram_video.hpp"
#include "publishing/publish_http.hpp"
#include "publishing/schedule_store.hpp"
#include "publishing/youtube_upload.hpp"

namespace zem::publishing {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

// Called inside each handler rather than once at binding, so no environment is kept from one
// command to the next. `on_stage` is not set here, and an env without it drops stage reports
// silently.
PublishEnv env_of(const CommandContext& ctx) {
  return PublishEnv::from(ctx.app().settings(), ctx.app().folders());
}

// The env of a direct publish: each stage it reaches goes to the windows as
// "publish-progress" {platform, stage}.
PublishEnv staged_env(const CommandContext& ctx, std::string platform) {
  PublishEnv env = env_of(ctx);
  // The callback leaves this function inside `env`, so it must own what it uses. It holds the sink
  // handle and the platform name by value; a reference to either local, or to `platform`, would
  // dangle once this returns.
  env.on_stage = [events = ctx.app().event_sink(), platform = std::move(platform)](std::string_view stage) {
    // With platform "youtube", a flow calling `stage("uploading")` emits {"platform": "youtube",
    // "stage": "uploading"}. The stage is copied into a string because it arrives as a view that
    // is only good for the call.
    events->emit("publish-progress", Json{{"platform", platform}, {"stage", std::string(stage)}});
  };
  return env;
}

}  // namespace

// The handlers capture nothing and take all they need from the context, so they stay valid after
// this function returns. Arguments are read before any work starts, and the first one that fails
// ends the command with its error.
void register_commands(ipc::CommandRegistry& registry) {
  registry.bind("start_instagram_oauth_server", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.arg<std::string>("state"));
    LoopbackListenerOptions options;
    options.lifetime = instagram_oauth_lifetime(ctx.app().settings());
    return Json(ZEM_TRY(instagram_oauth_callback().start(std::move(state), std::move(options))));
  });
  registry.bind("poll_instagram_oauth_code", [](CommandContext&) -> Result<Json> {
    // Goes through the same accessor as the start command, which is how a code received by that
    // listener gets here. Having no code yet is a normal null reply, not an error, so the caller
    // can keep asking.
    auto code = instagram_oauth_callback().code();
    return code ? code->to_json() : Json(nullptr);
  });
  registry.bind("instagram_connect_settings", [](CommandContext& ctx) -> Result<Json> {
    return InstagramConnectSettings::from(ctx.app().settings()).to_json();
  });
  registry.bind("exchange_instagram_code", [](CommandContext& ctx) -> Result<Json> {
    auto code = ZEM_TRY(ctx.arg<std::string>("code"));
    auto redirect_uri = ZEM_TRY(ctx.arg<std::string>("redirectUri"));
    // Two cases are kept apart: an error while reading the argument still fails the command, while
    // an absent one becomes an empty string and is passed on as such.
    auto app_id = ZEM_TRY(ctx.opt_arg<std::string>("appId")).value_or("");
    auto app_secret = ZEM_TRY(ctx.opt_arg<std::string>("appSecret")).value_or("");
    auto account = ZEM_TRY(exchange_instagram_code(ctx.app().settings(), code, redirect_uri, app_id, app_secret));
    return account.to_json();
  });

  registry.bind("rudo_drive_download", [](CommandContext& ctx) -> Result<Json> {
    auto token = ZEM_TRY(ctx.arg<std::string>("accessToken"));
    auto file_id = ZEM_TRY(ctx.arg<std::string>("fileId"));
    auto file_name = ZEM_TRY(ctx.arg<std::string>("fileName"));
    return Json(ZEM_TRY(drive_download(env_of(ctx), token, file_id, file_name)));
  });

  registry.bind("instagram_publish_now", [](CommandContext& ctx) -> Result<Json> {
    InstagramVideoPost post;
    post.zem_token = ZEM_TRY(ctx.arg<std::string>("zemToken"));
    post.video_path = ZEM_TRY(ctx.arg<std::string>("videoPath"));
    post.caption = ZEM_TRY(ctx.arg<std::string>("caption"));
    post.access_token = ZEM_TRY(ctx.arg<std::string>("accessToken"));
    post.ig_user_id = ZEM_TRY(ctx.arg<std::string>("igUserId"));
    auto events = ctx.app().event_sink();
    // There is no ZEM_TRY around the publish: it returns an outcome object, not a Result, so what
    // it reports arrives as an ordinary JSON reply. Only argument errors fail this command.
    // Progress goes through `events`, which stays in a local so the sink handle lasts for the
    // whole call.
    return publish_instagram_video(env_of(ctx), *events, post).to_json();
  });

  registry.bind("instagram_publish_image_now", [](CommandContext& ctx) -> Result<Json> {
    InstagramImagePost post;
    post.zem_token = ZEM_TRY(ctx.arg<std::string>("zemToken"));
    post.image_path = ZEM_TRY(ctx.arg<std::string>("imagePath"));
    post.caption = ZEM_TRY(ctx.arg<std::string>("caption"));
    post.access_token = ZEM_TRY(ctx.arg<std::string>("accessToken"));
    post.ig_user_id = ZEM_TRY(ctx.arg<std::string>("igUserId"));
    auto events = ctx.app().event_sink();
    // Answers like the video command: the outcome travels in the JSON, so a caller must read it
    // rather than rely on the command having succeeded.
    return publish_instagram_image(env_of(ctx), *events, post).to_json();
  });

  registry.bind("instagram_schedule_post", [](CommandContext& ctx) -> Result<Json> {
    ScheduledPost post;
    post.zem_token = ZEM_TRY(ctx.arg<std::string>("zemToken"));
    post.video_path = ZEM_TRY(ctx.arg<std::string>("videoPath"));
    post.caption = ZEM_TRY(ctx.arg<std::string>("caption"));
    post.access_token = ZEM_TRY(ctx.arg<std::string>("accessToken"));
    post.ig_user_id = ZEM_TRY(ctx.arg<std::string>("igUserId"));
    post.ig_username = ZEM_TRY(ctx.arg<std::string>("igUsername"));
    // In milliseconds, like the current time given to `add` below: ten minutes ahead is now +
    // 600000.
    post.scheduled_at_ms = ZEM_TRY(ctx.arg<std::int64_t>("scheduledAtMs"));
    auto store = ZEM_TRY(schedule_store(ctx.app()));
    // Nothing is posted here; the post, tokens included, is moved into the store and must not be
    // used after this line.
    return Json(ZEM_TRY(store.add(std::move(post), unix_now_ms())));
  });

  registry.bind("instagram_cancel_scheduled", [](CommandContext& ctx) -> Result<Json> {
    auto id = ZEM_TRY(ctx.arg<std::string>("id"));
    auto store = ZEM_TRY(schedule_store(ctx.app()));
    // A failed cancel returns its error here, so the null below is only reached on success.
    ZEM_CHECK(store.cancel(id));
    return Json(nullptr);
  });

  registry.bind("instagram_list_scheduled", [](CommandContext& ctx) -> Result<Json> {
    auto store = ZEM_TRY(schedule_store(ctx.app()));
    // Starting from an array makes an empty store answer [] rather than null.
    Json list = Json::array();
    for (const auto& p : ZEM_TRY(store.load())) list.push_back(p.to_json());
    return list;
  });

  registry.bind("rudo_instagram_reel", [](CommandContext& ctx) -> Result<Json> {
    auto request = ZEM_TRY(ctx.arg<InstagramReelRequest>("request"));
    // The flow's result is returned as it is, errors included. The platform name given here is
    // what lets windows tell this flow's stages from those of the Facebook and YouTube uploads.
    return publish_instagram_reel(staged_env(ctx, "instagram"), request);
  });

  registry.bind("rudo_facebook_video", [](CommandContext& ctx) -> Result<Json> {
    auto request = ZEM_TRY(ctx.arg<FacebookVideoRequest>("request"));
    return post_facebook_video(staged_env(ctx, "facebook"), request);
  });

  registry.bind("rudo_instagram_photo", [](CommandContext& ctx) -> Result<Json> {
    auto request = ZEM_TRY(ctx.arg<InstagramPhotoRequest>("request"));
    // Uses the plain env, so a photo post emits no "publish-progress" events; the same holds for
    // the Facebook photo below.
    return post_instagram_photo(env_of(ctx), request);
  });

  registry.bind("rudo_facebook_photo", [](CommandContext& ctx) -> Result<Json> {
    auto request = ZEM_TRY(ctx.arg<FacebookPhotoRequest>("request"));
    return post_facebook_photo(env_of(ctx), request);
  });

  registry.bind("rudo_youtube_upload", [](CommandContext& ctx) -> Result<Json> {
    auto request = ZEM_TRY(ctx.arg<YoutubeUploadRequest>("request"));
    return youtube_upload(staged_env(ctx, "youtube"), request);
  });

  registry.bind("rudo_publish_cleanup", [](CommandContext& ctx) -> Result<Json> {
    // The paths come from the caller, since no handler here remembers which files a publish used
    // or runs this cleanup itself.
    auto paths = ZEM_TRY(ctx.arg<std::vector<std::string>>("paths"));
    return Json(ZEM_TRY(media::cleanup_publish_files(paths, ctx.app().folders())));
  });
}

}  // namespace zem::publishing
