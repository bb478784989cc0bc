// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include <chrono>
#include <cstdint>
#include <variant>

#include "media/register_commands.hpp"
#include "core/environment.hpp"
#include "media/blender.hpp"
#include "media/creator_clip_slice.hpp"
#include "media/creator_ffmpeg.hpp"
#include "media/creator_ffmpeg_captions.hpp"
#include "media/creator_ffmpeg_outputs.hpp"
#include "media/creator_ffmpeg_render.hpp"
#include "media/ffmpeg_state.hpp"
#include "media/image_post.hpp"
#include "media/rudo_brand_edit.hpp"
#include "media/rudo_publish.hpp"

namespace zem::media {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

// Handlers read their arguments through ZEM_TRY, so a missing or unreadable one ends the call with
// its error before the handler's main work starts.
void register_commands(ipc::CommandRegistry& registry) {
  registry.bind("creator_ffmpeg_detect", [](CommandContext& ctx) -> Result<Json> {
    auto custom = ZEM_TRY(ctx.opt_arg<std::string>("customPath"));
    return detect_ffmpeg(custom);
  });

  // The callId stored in the request is the name that creator_ffmpeg_cancel takes later, and both
  // handlers fetch the same FfmpegState type under "state", so the two must keep agreeing on them.
  registry.bind("creator_ffmpeg_render", [](CommandContext& ctx) -> Result<Json> {
    RenderRequest req;
    req.call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    req.scenes = ZEM_TRY(ctx.arg<std::vector<FfmpegScene>>("scenes"));
    req.output_path = ZEM_TRY(ctx.arg<std::string>("outputPath"));
    req.bgm_path = ZEM_TRY(ctx.opt_arg<std::string>("bgmPath"));
    req.bgm_volume = ZEM_TRY(ctx.opt_arg<double>("bgmVolume"));
    // A missing flag becomes false here, while a missing bgmPath, bgmVolume or ffmpegPath stays
    // unset and is passed on that way, leaving the choice of a default to the render.
    req.generate_ambient_bgm = ZEM_TRY(ctx.opt_arg<bool>("generateAmbientBgm")).value_or(false);
    req.ffmpeg_path = ZEM_TRY(ctx.opt_arg<std::string>("ffmpegPath"));
    auto state = ZEM_TRY(ctx.state<FfmpegState>("state"));
    auto outcome = ZEM_TRY(render_scene_video(ctx.app(), *state, req));
    return outcome.to_json();
  });

  registry.bind("creator_ffmpeg_cancel", [](CommandContext& ctx) -> Result<Json> {
    auto call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    auto state = ZEM_TRY(ctx.state<FfmpegState>("state"));
    // A failed cancel is returned as the command's error; success carries no data, hence the empty
    // Json.
    ZEM_CHECK(cancel_render(*state, call_id));
    return Json();
  });

  registry.bind("creator_clip_probe", [](CommandContext& ctx) -> Result<Json> {
    auto input = ZEM_TRY(ctx.arg<std::string>("inputPath"));
    // The limit is in seconds, 30 unless the setting says otherwise. creator_clip_slice reads the
    // same setting, so changing it affects both commands.
    return probe_clip(input, std::chrono::seconds(ctx.app().settings().integer("clip_probe_timeout_secs", 30)));
  });

  registry.bind("creator_clip_slice", [](CommandContext& ctx) -> Result<Json> {
    ClipSliceRequest req;
    req.call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    req.input_path = ZEM_TRY(ctx.arg<std::string>("inputPath"));
    req.start_sec = ZEM_TRY(ctx.arg<double>("startSec"));
    req.duration_sec = ZEM_TRY(ctx.arg<double>("durationSec"));
    req.aspect_ratio = ZEM_TRY(ctx.arg<std::string>("aspectRatio"));
    auto state = ZEM_TRY(ctx.state<FfmpegState>("state"));
    auto limit = std::chrono::seconds(ctx.app().settings().integer("clip_probe_timeout_secs", 30));
    return slice_clip(ctx.app().folders(), *state, req, limit);
  });

  // Takes two payload forms that end in the same write_render_input call: raw bytes with the
  // fields in headers, or a JSON record with the bytes as an array. A new field has to be added to
  // both branches.
  registry.bind("creator_ffmpeg_write_temp", [](CommandContext& ctx) -> Result<Json> {
    // Large media comes as the call's raw body with its fields in headers:
    // a JSON array of byte values costs several bytes and a parsed number
    // per byte. Small inputs may still come as JSON.
    if (std::holds_alternative<ipc::RawBytes>(ctx.payload())) {
      auto input = ZEM_TRY(render_input_from_headers(ctx.headers()));
      // Bound by reference, so a large body is not copied; it points into the call's payload and
      // must not be used after the call.
      const auto& body = std::get<ipc::RawBytes>(ctx.payload()).data;
      return Json(ZEM_TRY(write_render_input(ctx.app().folders(), input.call_id, input.index, input.kind,
                                             input.extension, body)));
    }
    auto call_id = ZEM_TRY(ctx.arg<std::string>("callId"));
    auto index = ZEM_TRY(ctx.arg<std::uint32_t>("index"));
    auto kind = ZEM_TRY(ctx.arg<std::string>("kind"));
    auto extension = ZEM_TRY(ctx.arg<std::string>("extension"));
    auto bytes = ZEM_TRY(ctx.arg<std::vector<std::uint8_t>>("bytes"));
    // The view borrows the memory of `bytes`, so the vector has to stay alive and unchanged until
    // the write returns. The cast only reinterprets the bytes as char; no value is converted.
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Json(ZEM_TRY(write_render_input(ctx.app().folders(), call_id, index, kind, extension, data)));
  });

  registry.bind("creator_save_video", [](CommandContext& ctx) -> Result<Json> {
    // Payload and headers are handed over untouched, so telling the payload forms apart is left to
    // save_rendered_video.
    return Json(ZEM_TRY(save_rendered_video(ctx.app().folders(), ctx.payload(), ctx.headers())));
  });

  // Where reels are saved: "Zemora" in the user's XDG videos folder
  // (user-dirs.dirs), else ~/Videos.
  registry.bind("creator_videos_dir", [](CommandContext& ctx) -> Result<Json> {
    return Json(video_subfolder(ctx.app().folders()).string());
  });

  registry.bind("creator_open_output", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto reveal = ZEM_TRY(ctx.arg<bool>("reveal"));
    auto opener = ctx.app().services().get<platform::DesktopOpener>();
    // The opener is a service that a program may run without, so it is tested before it is
    // dereferenced below.
    if (!opener) return fail("Could not open the video: no desktop opener in this program");
    ZEM_CHECK(open_rendered_output(*opener, path, reveal));
    return Json();
  });

  registry.bind("rudo_video_frame", [](CommandContext& ctx) -> Result<Json> {
    auto video_path = ZEM_TRY(ctx.arg<std::string>("videoPath"));
    // atMs may be left out; the unset value goes to grab_video_frame as it is, not as 0.
    auto at_ms = ZEM_TRY(ctx.opt_arg<std::uint64_t>("atMs"));
    auto limit = std::chrono::seconds(ctx.app().settings().integer("frame_grab_timeout_secs", 120));
    return grab_video_frame(video_path, at_ms, limit, ctx.app().folders());
  });

  registry.bind("rudo_video_brand_edit", [](CommandContext& ctx) -> Result<Json> {
    BrandEditRun run;
    auto request = ZEM_TRY(ctx.arg<BrandEditRequest>("request"));
    // The fallback of 7200 seconds equals the two hours that BrandEditRun starts with, so the
    // default is stated in two places.
    run.limit = std::chrono::seconds(ctx.app().settings().integer("brand_edit_timeout_secs", 7200));
    // These are only candidates: the edit picks one when it runs, and when none is picked it still
    // goes ahead but draws no text.
    run.fonts = caption_font_candidates();
    run.folders = ctx.app().folders();
    return brand_edit_clip(request, run);
  });

  registry.bind("rudo_image_edit", [](CommandContext& ctx) -> Result<Json> {
    auto request = ZEM_TRY(ctx.arg<ImageEditRequest>("request"));
    ImageEditRun run;
    // The fallback of 600 seconds equals the ten minutes ImageEditRun starts with. The candidates
    // set next matter when the request names no font of its own.
    run.limit = std::chrono::seconds(ctx.app().settings().integer("image_edit_timeout_secs", 600));
    run.fonts = caption_font_candidates();
    run.folders = ctx.app().folders();
    return edit_post_image(request, run);
  });

  registry.bind("blender_status", [](CommandContext& ctx) -> Result<Json> {
    return blender_status(default_blender_search(), ctx.app().settings().text("blender_site", "blender.org"));
  });

  // The label is optional and stays unset when absent. Search places and site come from the same
  // sources as in blender_status, so the status shown and the launch work from the same settings.
  registry.bind("blender_run_script", [](CommandContext& ctx) -> Result<Json> {
    auto script = ZEM_TRY(ctx.arg<std::string>("script"));
    auto label = ZEM_TRY(ctx.opt_arg<std::string>("label"));
    BlenderLaunch launch;
    launch.search = default_blender_search();
    launch.folders = ctx.app().folders();
    launch.site = ctx.app().settings().text("blender_site", "blender.org");
    auto env = process_env();
    // Headless means that neither display variable holds a value; unset and empty count the same.
    // With DISPLAY empty and WAYLAND_DISPLAY set to "wayland-0" the result is false.
    launch.headless = env("DISPLAY").value_or("").empty() && env("WAYLAND_DISPLAY").value_or("").empty();
    return run_blender_script(script, label, launch);
  });
}

}  // namespace zem::media
