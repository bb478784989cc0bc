// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "bridge/creative_bridge.hpp"
#include "bridge/creative_reel_jobs.hpp"
#include "bridge/pairing.hpp"
#include "bridge/post_jobs.hpp"
#include "bridge/reel_publish.hpp"
#include "core/settings.hpp"
#include "bridge/register_commands.hpp"

namespace zem::bridge {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

using bridge::ReelUpdate;

// In the handlers here ZEM_TRY and ZEM_CHECK return early with the error, and arguments are read
// first, so a missing state or argument ends a command before it changes anything.
Result<Json> creative_bridge_start(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  auto image_port = ZEM_TRY(ctx.arg<std::uint16_t>("imagePort"));
  auto info = ZEM_TRY(bridge::start_bridge(ctx.call().app, *state, image_port));
  return bridge::bridge_info_json(info);
}

Result<Json> creative_bridge_info(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  // Held while the JSON is built, so the info cannot be swapped halfway by another holder of this
  // lock. Null means no info is set.
  std::lock_guard lock(state->info_mu);
  return state->info ? bridge::bridge_info_json(*state->info) : Json();
}

Result<Json> creative_bridge_stop(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  ZEM_CHECK(bridge::stop_bridge(ctx.app(), *state));
  return Json();
}

Result<Json> creative_reel_claim(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  return bridge::claim_reel_job(*state->reels);
}

Result<Json> creative_reel_update(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  ReelUpdate update;
  update.id = ZEM_TRY(ctx.arg<std::string>("id"));
  update.stage = ZEM_TRY(ctx.arg<std::string>("stage"));
  update.message = ZEM_TRY(ctx.arg<std::string>("message"));
  update.output_path = ZEM_TRY(ctx.opt_arg<std::string>("outputPath"));
  // An absent report becomes JSON null, the value a job's report also has until completion.
  update.report = ZEM_TRY(ctx.opt_arg<Json>("report")).value_or(Json());
  // The path goes on as received, with the videos folder beside it; any judgement of it is left to
  // update_reel_job.
  ZEM_CHECK(bridge::update_reel_job(*state->reels, ctx.app().folders().videos, update));
  return Json();
}

Result<Json> creative_reel_cancelled(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  auto id = ZEM_TRY(ctx.arg<std::string>("id"));
  return Json(bridge::reel_job_cancelled(*state->reels, id));
}

// Turns the desktopToken argument into an account, building the check from the settings on each
// call. Callers hand the stores this result, not an account name taken from the arguments.
Result<std::string> desktop_account(ipc::CommandContext& ctx) {
  auto token = ZEM_TRY(ctx.arg<std::string>("desktopToken"));
  return verify_account_token(AccountCheck::from(ctx.app().settings()), token);
}

Result<Json> creative_pair_pending(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  // Read before the early return, so a call without a token fails even when nobody waits.
  // desktop_account is not used here because it would verify the token at once.
  auto token = ZEM_TRY(ctx.arg<std::string>("desktopToken"));
  // Polled by the desktop every few seconds: no account check while nobody
  // waits.
  if (!has_waiting_pairing(*state->pairing)) return Json();
  auto account = ZEM_TRY(verify_account_token(AccountCheck::from(ctx.app().settings()), token));
  return first_pending_pairing(*state->pairing, account);
}

Result<Json> creative_pair_decide(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  auto request_id = ZEM_TRY(ctx.arg<std::string>("requestId"));
  auto approve = ZEM_TRY(ctx.arg<bool>("approve"));
  // Settled before the decision is stored, so a failed account check leaves the pairing request as
  // it was.
  auto account = ZEM_TRY(desktop_account(ctx));
  ZEM_CHECK(decide_pairing(*state->pairing, request_id, account, approve));
  return Json();
}

Result<Json> creative_pair_revoke(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  // Comes first: if forgetting the browsers fails, the error goes back and neither the server nor
  // the jobs are touched.
  ZEM_CHECK(forget_paired_browsers(*state->pairing));
  stop_bridge_server(*state);
  close_bridge_jobs(*state->reels);
  return Json();
}

Result<Json> creative_instagram_post_pending(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  auto token = ZEM_TRY(ctx.arg<std::string>("desktopToken"));
  // This first look names no account, and a false result ends the call without verifying the
  // token. Only the second look, with the verified account, decides the answer.
  if (!has_unclaimed_post(*state->posts, std::nullopt)) return Json(false);
  auto account = ZEM_TRY(verify_account_token(AccountCheck::from(ctx.app().settings()), token));
  return Json(has_unclaimed_post(*state->posts, account));
}

// Unlike the pending command, this verifies the token on each call, since the claim is made in the
// account's name.
Result<Json> creative_instagram_post_claim(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  auto account = ZEM_TRY(desktop_account(ctx));
  return claim_post(*state->posts, account, ctx.app().folders().local);
}

Result<Json> creative_instagram_post_update(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  auto id = ZEM_TRY(ctx.arg<std::string>("id"));
  auto media_id = ZEM_TRY(ctx.opt_arg<std::string>("mediaId"));
  auto error = ZEM_TRY(ctx.opt_arg<std::string>("error"));
  ZEM_CHECK(update_post(*state->posts, id, media_id, error));
  return Json();
}

// Looks at queued reels of every account and takes no token, so true is only a hint: if the one
// queued reel belongs to another account, creative_instagram_claim still returns null.
Result<Json> creative_instagram_pending(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  return Json(reel_publish_waiting(*state->reels));
}

// A claimed reel is running from here on, which is the state creative_instagram_update needs. Null
// means this account has no queued reel.
Result<Json> creative_instagram_claim(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  auto account = ZEM_TRY(desktop_account(ctx));
  return claim_reel_publish(*state->reels, account);
}

// Works only after a claim, as update_reel_publish refuses a step that is not running. With
// neither mediaId nor error the step ends as failed with a general message.
Result<Json> creative_instagram_update(ipc::CommandContext& ctx) {
  auto state = ZEM_TRY(ctx.state<CreativeBridgeState>("state"));
  auto id = ZEM_TRY(ctx.arg<std::string>("id"));
  auto media_id = ZEM_TRY(ctx.opt_arg<std::string>("mediaId"));
  auto error = ZEM_TRY(ctx.opt_arg<std::string>("error"));
  ZEM_CHECK(update_reel_publish(*state->reels, id, media_id, error));
  return Json();
}

}  // namespace

// The handlers above are local to this source file, so a new one stays unreachable until it is
// bound here under the name callers use.
void register_commands(ipc::CommandRegistry& registry) {
  registry.bind("creative_bridge_start", creative_bridge_start);
  registry.bind("creative_bridge_info", creative_bridge_info);
  registry.bind("creative_bridge_stop", creative_bridge_stop);
  registry.bind("creative_reel_claim", creative_reel_claim);
  registry.bind("creative_reel_update", creative_reel_update);
  registry.bind("creative_reel_cancelled", creative_reel_cancelled);
  registry.bind("creative_pair_pending", creative_pair_pending);
  registry.bind("creative_pair_decide", creative_pair_decide);
  registry.bind("creative_pair_revoke", creative_pair_revoke);
  registry.bind("creative_instagram_post_pending", creative_instagram_post_pending);
  registry.bind("creative_instagram_post_claim", creative_instagram_post_claim);
  registry.bind("creative_instagram_post_update", creative_instagram_post_update);
  registry.bind("creative_instagram_pending", creative_instagram_pending);
  registry.bind("creative_instagram_claim", creative_instagram_claim);
  registry.bind("creative_instagram_update", creative_instagram_update);
}

}  // namespace zem::bridge
