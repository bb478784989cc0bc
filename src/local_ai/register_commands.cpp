// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "local_ai/register_commands.hpp"

#include <chrono>
#include <cstdint>

#include "local_ai/engine_service.hpp"
#include "local_ai/local_ai_states.hpp"
#include "local_ai/local_runtime.hpp"
#include "local_ai/model_files.hpp"
#include "local_ai/teaching_local.hpp"
#include "core/utf8.hpp"

namespace zem::local_ai {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

// Handlers capture nothing from here and fetch their state through the context on each call.
// ZEM_TRY and ZEM_CHECK end a handler with the first error, so the order of the lines decides
// which error the caller sees, and a bad argument stops a command before its work begins.
void register_commands(ipc::CommandRegistry& registry) {
  registry.bind("local_runtime_start", [](CommandContext& ctx) -> Result<Json> {
    StartRequest req;
    req.model_path = ZEM_TRY(ctx.arg<std::string>("modelPath"));
    req.ctx_size = ZEM_TRY(ctx.arg<std::uint32_t>("ctxSize"));
    // The thread count and batch size may be left out, whereas the model path and context size are
    // required.
    req.threads = ZEM_TRY(ctx.opt_arg<std::uint32_t>("threads"));
    req.batch_size = ZEM_TRY(ctx.opt_arg<std::uint32_t>("batchSize"));
    auto state = ZEM_TRY(ctx.state<LocalRuntimeState>("state"));
    const auto& settings = ctx.app().settings();
    StartOptions opt;
    // With both defaults the waits add up to 300 x 300 ms, or 90 seconds; changing either setting
    // alone moves that total.
    opt.ready_tries = static_cast<int>(settings.integer("llama_ready_tries", 300));
    opt.ready_interval = std::chrono::milliseconds(settings.integer("llama_ready_interval_ms", 300));
    return Json(ZEM_TRY(start_server(*state, req, opt)));
  });

  registry.bind("local_runtime_status", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<LocalRuntimeState>("state"));
    return server_status(*state);
  });

  registry.bind("local_runtime_stop", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<LocalRuntimeState>("state"));
    ZEM_CHECK(stop_server(*state));
    // A command that succeeds with nothing to report answers with a null Json.
    return Json();
  });

  registry.bind("local_runtime_detect_hardware", [](CommandContext&) -> Result<Json> { return detect_hardware(); });

  registry.bind("local_runtime_download_model", [](CommandContext& ctx) -> Result<Json> {
    DownloadRequest req;
    req.url = ZEM_TRY(ctx.arg<std::string>("url"));
    req.dest_path = ZEM_TRY(ctx.arg<std::string>("destPath"));
    // Without a digest the download still runs, but its content is not verified.
    req.expected_sha256 = ZEM_TRY(ctx.opt_arg<std::string>("expectedSha256"));
    auto state = ZEM_TRY(ctx.state<LocalRuntimeState>("state"));
    auto models = ZEM_TRY(local_models_dir(ctx.app().folders()));
    // Only the retry delay and stall timeout come from settings; the attempt count and progress
    // interval keep the struct's defaults of 5 and 200 ms.
    DownloadOptions opt;
    opt.retry_delay = std::chrono::milliseconds(ctx.app().settings().integer("model_download_retry_delay_ms", 1500));
    opt.stall_timeout = std::chrono::milliseconds(ctx.app().settings().integer("model_download_stall_ms", 60000));
    AppHandle& app = ctx.app();
    // The callback holds the app by reference and is meant for use during the download_model call
    // below, so it should not be stored beyond it.
    opt.on_progress = [&app](const TransferProgress& p) { app.emit(kDownloadProgressEvent, p.to_json()); };
    ZEM_CHECK(download_model(*state, models, req, opt));
    return Json();
  });

  registry.bind("local_runtime_cancel_download", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<LocalRuntimeState>("state"));
    // Takes no id because it applies to every running download. Each of those reports the
    // cancellation as the error of its own command, while this one answers null.
    cancel_downloads(*state);
    return Json();
  });

  registry.bind("local_model_list", [](CommandContext& ctx) -> Result<Json> {
    // Resolving the folder also creates it, so a listing made before any download finds an
    // existing folder.
    auto models = ZEM_TRY(local_models_dir(ctx.app().folders()));
    return list_models(models);
  });

  registry.bind("local_model_delete", [](CommandContext& ctx) -> Result<Json> {
    auto file = ZEM_TRY(ctx.arg<std::string>("file"));
    auto models = ZEM_TRY(local_models_dir(ctx.app().folders()));
    // Answers with the size the deleted file had, so a caller can tell how much was removed.
    return Json(ZEM_TRY(delete_model(models, file)));
  });

  registry.bind("local_runtime_check_disk_space", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    return Json(ZEM_TRY(free_disk_space(path)));
  });

  registry.bind("local_runtime_models_dir", [](CommandContext& ctx) -> Result<Json> {
    auto models = ZEM_TRY(local_models_dir(ctx.app().folders()));
    return Json(utf8_lossy(models.string()));
  });

  registry.bind("zem_engine_ensure", [](CommandContext& ctx) -> Result<Json> {
    auto id = ZEM_TRY(ctx.arg<std::string>("id"));
    auto state = ZEM_TRY(ctx.state<ZemEnginesState>("state"));
    // The engine commands build the supervisor configuration anew on each call, so nothing is
    // cached here between them.
    return ZEM_TRY(ensure_engine_running(*state, supervisor_config(ctx.app()), id)).to_json();
  });

  registry.bind("zem_engine_status", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<ZemEnginesState>("state"));
    return engines_status(*state, supervisor_config(ctx.app()));
  });

  registry.bind("zem_engine_stop", [](CommandContext& ctx) -> Result<Json> {
    auto id = ZEM_TRY(ctx.arg<std::string>("id"));
    auto state = ZEM_TRY(ctx.state<ZemEnginesState>("state"));
    ZEM_CHECK(stop_engine(*state, supervisor_config(ctx.app()), id));
    return Json();
  });

  registry.bind("teaching_local_configure", [](CommandContext& ctx) -> Result<Json> {
    auto window = ZEM_TRY(ctx.window());
    // The config argument is read before the window is checked, so a missing config is reported
    // first, even to a window that would be refused.
    auto config = ZEM_TRY(ctx.arg<Json>("config"));
    ZEM_CHECK(require_app_window(window.window_label));
    TeachingConfig c;
    // Pairs each required key with the field it fills; out is a pointer, so the copied pair still
    // writes into c. Saving waits until all three are found: a config holding only python and root
    // fails at weights and leaves the stored configuration untouched. Empty strings pass this
    // check.
    for (auto [key, out] : {std::pair{"python", &c.python}, {"root", &c.root}, {"weights", &c.weights}}) {
      auto it = config.is_object() ? config.find(key) : config.end();
      // The order of the tests matters, as the iterator may be dereferenced only once it is known
      // not to be the end.
      if (!config.is_object() || it == config.end() || !it->is_string())
        return fail("invalid args `config` for command `teaching_local_configure`: missing or invalid `{}`", key);
      *out = it->get<std::string>();
    }
    ZEM_CHECK(save_teaching_config(ctx.app().folders().roaming, c));
    return Json();
  });

  registry.bind("teaching_local_status", [](CommandContext& ctx) -> Result<Json> {
    auto window = ZEM_TRY(ctx.window());
    ZEM_CHECK(require_app_window(window.window_label));
    return Json::parse(teaching_status(ctx.app().folders().roaming).dump());
  });

  registry.bind("teaching_local_cancel", [](CommandContext& ctx) -> Result<Json> {
    auto window = ZEM_TRY(ctx.window());
    auto id = ZEM_TRY(ctx.arg<std::string>("id"));
    ZEM_CHECK(require_app_window(window.window_label));
    ZEM_CHECK(cancel_teaching_job(id));
    return Json();
  });

  registry.bind("teaching_local_generate", [](CommandContext& ctx) -> Result<Json> {
    auto window = ZEM_TRY(ctx.window());
    // Here the window is checked before the arguments are read, unlike in the configure and cancel
    // commands, so a refused window gets that error even when id or reference is missing.
    ZEM_CHECK(require_app_window(window.window_label));
    auto id = ZEM_TRY(ctx.arg<std::string>("id"));
    auto reference = ZEM_TRY(ctx.arg<std::string>("reference"));
    AppHandle& app = ctx.app();
    TeachingJobOptions opt;
    opt.roaming = app.folders().roaming;
    // The default limit is 300000 ms, which is five minutes.
    opt.time_limit = std::chrono::milliseconds(app.settings().integer("teaching_local_time_limit_ms", 300000));
    // Progress goes out as events, separate from the job's result, which is the answer of the
    // command itself.
    opt.on_progress = [&app](const Json& ev) { app.emit(kTeachingProgressEvent, ev); };
    return run_teaching_job(opt, id, reference);
  });
}

}  // namespace zem::local_ai
