/*
 * Walks a finished reel's publish step from queued to running and then to published or failed. The
 * browser's POST puts the step on the job, the desktop asks whether one is queued, claims it for
 * its account and later reports the outcome by job id. The step lives inside the job, so each of
 * these entry points takes the store's mutex before it looks at the list, and each change first
 * checks the state it starts from.
 */
#include "bridge/reel_publish.hpp"

#include <algorithm>

#include "bridge/creative_bridge.hpp"
#include "bridge/creative_reel_jobs.hpp"
#include "bridge/json_body.hpp"
#include "core/json_decode.hpp"
#include "core/utf8.hpp"

namespace zem::bridge {

struct PublishRequest {
  std::string caption;
};

}  // namespace zem::bridge

namespace zem {

template <>
struct JsonDecode<bridge::PublishRequest> {
  static std::string expected() { return "struct PublishRequest"; }
  static Result<bridge::PublishRequest> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    bridge::PublishRequest q;
    q.caption = ZEM_TRY(r.field<std::string>("caption"));
    return q;
  }
};

}  // namespace zem

namespace zem::bridge {

namespace {

// Compared with size(), so it counts UTF-8 bytes, not characters: 1,100 two-byte letters just fit.
constexpr std::size_t kMaxReelCaptionBytes = 2'200;

BridgeResponse refuse(unsigned status, std::string_view message) {
  std::string out = "{\"error\":";
  append_json_quoted(out, message);
  return json_response(status, out + "}");
}

// False for a job without a publish step, as the optional is tested before its state is read.
bool publish_in(const ReelJob& job, std::string_view state) {
  return job.status.publish && job.status.publish->state == state;
}

}  // namespace

bool reel_publish_waiting(ReelJobStore& store) {
  std::lock_guard lock(store.mu);
  return std::any_of(store.jobs.begin(), store.jobs.end(),
                     [](const ReelJob& j) { return publish_in(j, "queued"); });
}

// Takes the first queued job in list order that this account submitted and marks it running under
// the same lock, so two claims cannot get the same reel. Null means there is nothing to claim.
Result<Json> claim_reel_publish(ReelJobStore& store, const std::string& account) {
  std::lock_guard lock(store.mu);
  auto it = std::find_if(store.jobs.begin(), store.jobs.end(), [&](const ReelJob& j) {
    return j.submitting_account == account && publish_in(j, "queued");
  });
  if (it == store.jobs.end()) return Json();
  if (!it->output_path) return fail("Reel file unavailable");
  it->status.publish->state = "running";
  it->status.publish->message = "Uploading and publishing to Instagram.";
  Json out = Json::object();
  out["id"] = it->status.id;
  out["videoPath"] = utf8_lossy(it->output_path->string());
  out["caption"] = it->publish_caption.value_or("");
  return out;
}

Status update_reel_publish(ReelJobStore& store, const std::string& id,
                           const std::optional<std::string>& media_id,
                           const std::optional<std::string>& error) {
  std::lock_guard lock(store.mu);
  auto it = std::find_if(store.jobs.begin(), store.jobs.end(),
                         [&](const ReelJob& j) { return j.status.id == id; });
  if (it == store.jobs.end() || !it->status.publish) return fail("Unknown publish request");
  ReelPublishStatus& step = *it->status.publish;
  // Only a claimed step takes a result, so a second report cannot overwrite the first.
  if (step.state != "running") return fail("Publish request is not running");
  // A media ID of 1 to 127 bytes means success even if an error came with it; a missing, empty or
  // longer one ends as failed.
  if (media_id && !media_id->empty() && media_id->size() <= 127) {
    step.state = "published";
    step.message = "Instagram returned a media ID.";
    step.media_id = media_id;
  } else {
    step.state = "failed";
    step.message = error ? first_chars(*error, 300) : "Instagram did not confirm publishing.";
  }
  return ok_status();
}

BridgeResponse handle_reel_publish(BridgeContext& ctx, BridgeRequest& req) {
  PublishRequest body;
  if (auto refusal = read_json_body(req.body, body)) return std::move(*refusal);
  auto account = ctx.connected_account_copy();
  if (!account) return refuse(403, "Connect with same-account approval before publishing.");
  if (body.caption.size() > kMaxReelCaptionBytes) return refuse(400, "Caption is too long.");
  // Held to the end, so no other request can add a publish step between the test for one and the
  // assignment below.
  std::lock_guard lock(ctx.reel_jobs->mu);
  auto& jobs = ctx.reel_jobs->jobs;
  auto it = std::find_if(jobs.begin(), jobs.end(), [&](const ReelJob& j) { return j.status.id == req.param; });
  if (it == jobs.end()) return refuse(400, "Reel not found.");
  // The account holds a value here, so a job with no submitting account is refused too.
  if (it->submitting_account != account || it->status.state != ReelState::kCompleted || !it->output_path)
    return refuse(400, "A completed reel from the approved account is required.");
  if (it->status.publish)
    return refuse(400, "This reel already has a publish request. Check its result before trying again.");
  it->publish_caption = std::move(body.caption);
  it->status.publish = ReelPublishStatus{"queued", "Waiting for Zemora.", std::nullopt};
  return BridgeResponse(202);
}

}  // namespace zem::bridge
