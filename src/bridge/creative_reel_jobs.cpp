/*
 * Keeps the queue of reel jobs and answers the browser's requests to submit, poll, cancel and
 * download a reel. A submission is decoded, checked and queued; a worker then claims it, which
 * makes it running, and reports stages until "done" or "error". The finished file is checked when
 * it is reported and again when it is opened for download. The job list is read and changed under
 * the store's mutex, which the small lookup helpers expect their caller to hold. While one job is
 * queued or running, no other is accepted.
 */
#include "bridge/creative_reel_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "bridge/creative_bridge.hpp"
#include "bridge/json_body.hpp"
#include "bridge/product_photo.hpp"
#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "ipc/app_handle.hpp"

namespace zem {

namespace {

// The record reader's error, naming the key it was reading.
template <typename T>
Result<T> keyed(const RecordReader& r, std::string_view key) {
  auto value = r.field<T>(key);
  if (!value) return fail("{}: {}", key, value.message());
  return value;
}

}  // namespace

// Reading stops at the first field that fails, so the order here decides which key the error
// names. Allowed words, lengths and counts are left to check_reel_request.
Result<bridge::ReelRequest> JsonDecode<bridge::ReelRequest>::decode(const Json& v) {
  auto r = ZEM_TRY(RecordReader::open(v, expected()));
  bridge::ReelRequest q;
  using OptText = std::optional<std::string>;
  using OptList = std::optional<std::vector<std::string>>;
  q.topic = ZEM_TRY(keyed<std::string>(r, "topic"));
  q.duration_seconds = ZEM_TRY(keyed<std::uint16_t>(r, "durationSeconds"));
  q.language = ZEM_TRY(keyed<std::string>(r, "language"));
  q.brand_id = ZEM_TRY(keyed<OptText>(r, "brandId"));
  // A JSON null stands for "no snapshot" from here on; the checks and the encoder both rely on
  // that.
  q.brand_snapshot = ZEM_TRY(keyed<std::optional<Json>>(r, "brandSnapshot")).value_or(Json());
  q.aspect_ratio = ZEM_TRY(keyed<OptText>(r, "aspectRatio"));
  q.product_image = ZEM_TRY(keyed<OptText>(r, "productImage"));
  q.visual_mode = ZEM_TRY(keyed<OptText>(r, "visualMode"));
  // Missing reads as false; null is a wrong type, not "not given".
  if (r.has("allowCloudVideo")) q.allow_cloud_video = ZEM_TRY(keyed<bool>(r, "allowCloudVideo"));
  q.cloud_video_provider = ZEM_TRY(keyed<OptText>(r, "cloudVideoProvider"));
  q.storyboard = ZEM_TRY(keyed<OptList>(r, "storyboard"));
  q.visual_prompt = ZEM_TRY(keyed<OptText>(r, "visualPrompt"));
  q.scene_images = ZEM_TRY(keyed<OptList>(r, "sceneImages"));
  q.overlays = ZEM_TRY(keyed<OptList>(r, "overlays"));
  q.cameras = ZEM_TRY(keyed<OptList>(r, "cameras"));
  q.captions = ZEM_TRY(keyed<OptText>(r, "captions"));
  q.design = ZEM_TRY(keyed<OptText>(r, "design"));
  q.transition = ZEM_TRY(keyed<OptText>(r, "transition"));
  return q;
}

}  // namespace zem

namespace zem::bridge {

namespace fs = std::filesystem;

namespace {

// An absent value becomes JSON null instead of a missing key, so the objects built here have the
// same keys every time.
template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

// Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a character and are skipped: "né" is three bytes but
  // counts as 2.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

// Cuts at the first byte of the character after the limit, so a multi-byte character is never
// split. With "née" and a limit of 2, `seen` reaches 2 after the é, the last e at byte 3 finds it
// equal to the limit, and the first three bytes, "né", are returned.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == limit)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

namespace {

bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// An option that was not sent passes; only a value that is present has to be in the list.
bool given_and_not_one_of(const std::optional<std::string>& value,
                          std::initializer_list<std::string_view> allowed) {
  return value && !one_of(*value, allowed);
}

// Returns the refusal text, or nothing when the photo is accepted. The prefix must match exactly,
// so extra data URL parameters are refused. The size is checked before decoding to bound the work:
// 8,000,000 base64 characters decode to about 6,000,000 bytes.
std::optional<std::string> check_product_image(const std::string& data_url) {
  auto comma = data_url.find(',');
  if (comma == std::string::npos) return "Product photo must be an uploaded PNG or JPEG.";
  std::string_view prefix(data_url.data(), comma);
  std::string_view base64_part = std::string_view(data_url).substr(comma + 1);
  if ((prefix != "data:image/png;base64" && prefix != "data:image/jpeg;base64") ||
      base64_part.size() > 8'000'000)
    return "Product photo must be a PNG/JPEG under 6 MB.";
  auto bytes = base64_decode(base64_part);
  if (!bytes || !is_complete_png_or_jpeg(*bytes)) return "Invalid product photo.";
  return std::nullopt;
}

std::optional<std::string> check_scene_images(const std::vector<std::string>& images) {
  if (images.size() > 12) return "At most 12 scene pictures.";
  std::size_t total = 0;
  for (const auto& image : images) {
    // An empty string marks a scene without a picture. It counts towards the 12 entries but adds
    // nothing to the size.
    if (image.empty()) continue;
    if (!image.starts_with("data:image/png;base64,") && !image.starts_with("data:image/jpeg;base64,"))
      return "Scene pictures must be PNG or JPEG.";
    total += image.size();
  }
  // The limit is on the text of all the data URLs together, prefixes included, not on the decoded
  // pictures.
  if (total > 10'000'000) return "Scene pictures are too large.";
  return std::nullopt;
}

// A line of nothing but white space is refused, yet the 300 characters are counted on the
// untrimmed line, so spaces around the text use up the limit.
bool storyboard_fits(const std::vector<std::string>& lines) {
  if (lines.empty() || lines.size() > 12) return false;
  return std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
    return !trim_unicode(line).empty() && char_count(line) <= 300;
  });
}

// The pointer leads into the vector, so it is good only while the caller holds store.mu; a later
// insert or erase may move the jobs.
ReelJob* find_job(ReelJobStore& store, std::string_view id) {
  for (auto& job : store.jobs)
    if (job.status.id == id) return &job;
  return nullptr;
}

bool is_open(ReelState s) { return s == ReelState::kQueued || s == ReelState::kRunning; }

// A completed reel can still have a publish waiting or under way, and such a job must stay in the
// history until that ends.
bool publish_open(const ReelJob& job) {
  return job.status.publish &&
         (job.status.publish->state == "queued" || job.status.publish->state == "running");
}

// The first match is enough, because queue_reel_job lets no second open job in. The caller holds
// store.mu; taking it again here would deadlock.
std::optional<std::string> active_id_locked(const ReelJobStore& store) {
  for (const auto& job : store.jobs)
    if (is_open(job.status.state)) return job.status.id;
  return std::nullopt;
}

BridgeResponse empty(unsigned status) { return BridgeResponse(status); }

}  // namespace

}  // namespace zem::bridge

namespace zem::bridge {

// These words are what the browser reads as the job's state. The return after the switch covers a
// value outside the enumeration.
const char* reel_state_name(ReelState state) {
  switch (state) {
    case ReelState::kQueued: return "queued";
    case ReelState::kRunning: return "running";
    case ReelState::kCompleted: return "completed";
    case ReelState::kFailed: return "failed";
    case ReelState::kCancelled: return "cancelled";
  }
  return "queued";
}

}  // namespace zem::bridge

namespace zem::bridge {

// Writes the keys the decoder above reads, with null for each optional value that was not given.
Json reel_request_json(const ReelRequest& q) {
  Json out = Json::object();
  out["topic"] = q.topic;
  out["durationSeconds"] = q.duration_seconds;
  out["language"] = q.language;
  out["brandId"] = optional_json(q.brand_id);
  out["brandSnapshot"] = q.brand_snapshot;
  out["aspectRatio"] = optional_json(q.aspect_ratio);
  out["productImage"] = optional_json(q.product_image);
  out["visualMode"] = optional_json(q.visual_mode);
  out["allowCloudVideo"] = q.allow_cloud_video;
  out["cloudVideoProvider"] = optional_json(q.cloud_video_provider);
  out["storyboard"] = optional_json(q.storyboard);
  out["visualPrompt"] = optional_json(q.visual_prompt);
  out["sceneImages"] = optional_json(q.scene_images);
  out["overlays"] = optional_json(q.overlays);
  out["cameras"] = optional_json(q.cameras);
  out["captions"] = optional_json(q.captions);
  out["design"] = optional_json(q.design);
  out["transition"] = optional_json(q.transition);
  return out;
}

namespace {

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json_quoted(out, *text);
  else out += "null";
}

}  // namespace

// Written directly: the browser polls this, so it skips building a Json.
std::string reel_status_text(const ReelStatus& s) {
  std::string out;
  // Room for the keys and short values plus the message; a long report simply makes the string
  // grow.
  out.reserve(160 + s.message.size());
  out += "{\"id\":";
  append_json_quoted(out, s.id);
  out += ",\"state\":\"";
  // Needs no escaping, since the name comes from a fixed set of plain words; the free texts go
  // through append_json_quoted.
  out += reel_state_name(s.state);
  out += "\",\"stage\":";
  append_json_quoted(out, s.stage);
  out += ",\"message\":";
  append_json_quoted(out, s.message);
  out += ",\"outputName\":";
  append_optional_text(out, s.output_name);
  out += ",\"report\":";
  if (s.report.is_null()) out += "null";
  else out += to_json_text(s.report);
  out += ",\"publish\":";
  if (s.publish) {
    out += "{\"state\":";
    append_json_quoted(out, s.publish->state);
    out += ",\"message\":";
    append_json_quoted(out, s.publish->message);
    out += ",\"mediaId\":";
    append_optional_text(out, s.publish->media_id);
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

// Returns the text of the first refusal, or nothing when the request is accepted. The order
// decides the answer: a request with an unknown design and a blank topic is told "Unknown
// design.", because the topic is checked last.
std::optional<std::string> check_reel_request(const ReelRequest& q) {
  if (given_and_not_one_of(q.visual_mode, {"photo-animation", "ai-motion", "mixed"}))
    return "Invalid reel visual mode.";
  if (given_and_not_one_of(q.cloud_video_provider, {"gemini", "huggingface"}))
    return "Unsupported image-to-video provider.";
  if (q.product_image)
    if (auto refusal = check_product_image(*q.product_image)) return refusal;
  if (q.aspect_ratio && *q.aspect_ratio != "9:16") return "Only 9:16 rendering is supported.";
  // Leaving the storyboard out is fine, but an empty list is refused. Overlays and cameras below
  // may be empty lists.
  if (q.storyboard && !storyboard_fits(*q.storyboard))
    return "The storyboard needs 1 to 12 lines of up to 300 characters.";
  if (q.visual_prompt && char_count(*q.visual_prompt) > 600)
    return "The visual description is too long.";
  if (q.scene_images)
    if (auto refusal = check_scene_images(*q.scene_images)) return refusal;
  if (q.overlays && (q.overlays->size() > 12 ||
                     std::any_of(q.overlays->begin(), q.overlays->end(),
                                 [](const std::string& o) { return char_count(o) > 80; })))
    return "On-screen text supports up to 12 lines of up to 80 characters.";
  if (q.cameras &&
      (q.cameras->size() > 12 ||
       std::any_of(q.cameras->begin(), q.cameras->end(), [](const std::string& c) {
         return !one_of(c, {"auto", "push-in", "pull-out", "pan-left", "pan-right", "static",
                            "detail"});
       })))
    return "Unknown camera move.";
  if (given_and_not_one_of(q.captions, {"subtitles", "headline", "off"}))
    return "Unknown caption mode.";
  if (given_and_not_one_of(q.design,
                           {"showcase", "lifestyle", "detail", "cinematic", "feature", "offer"}))
    return "Unknown design.";
  if (given_and_not_one_of(q.transition, {"slide", "fade", "cut"})) return "Unknown transition.";
  // The size is measured on the snapshot written out again as JSON, not on the bytes the browser
  // sent.
  if (!q.brand_snapshot.is_null() &&
      (!q.brand_snapshot.is_object() || to_json_text(q.brand_snapshot).size() > 8192))
    return "Invalid brand context.";
  const std::uint16_t d = q.duration_seconds;
  // The topic's limit is in bytes, unlike the character limits above. Telugu letters take three
  // bytes each in UTF-8, so 3000 bytes hold about 1000 of them.
  if (trim_unicode(q.topic).empty() || q.topic.size() > 3000 ||
      !(d == 15 || d == 30 || d == 60 || d == 90) || !one_of(q.language, {"en", "te"}))
    return "Invalid reel request.";
  return std::nullopt;
}

// One lock spans the check for an open job, the pruning and the insert, so two submissions at the
// same moment cannot both be accepted.
std::variant<ReelStatus, ReelRefusal> queue_reel_job(ReelJobStore& store, ReelRequest request,
                                                     std::optional<std::string> account) {
  std::lock_guard lock(store.mu);
  if (active_id_locked(store)) return ReelRefusal{"A reel job is already running."};
  if (store.jobs.size() >= kReelHistoryLimit) {
    // No job is open at this point, so only an unfinished publish protects an entry. Jobs are
    // stored oldest first, so the oldest one free to go is dropped, and one is enough because each
    // call adds one.
    auto prunable = std::find_if(store.jobs.begin(), store.jobs.end(),
                                 [](const ReelJob& job) { return !publish_open(job); });
    if (prunable == store.jobs.end()) return ReelRefusal{"Job history is busy."};
    store.jobs.erase(prunable);
  }
  ReelJob job;
  job.request = std::move(request);
  job.status.id = make_bridge_id();
  job.status.state = ReelState::kQueued;
  job.status.stage = "queued";
  job.status.message = "Waiting for Zemora.";
  job.submitting_account = std::move(account);
  store.jobs.push_back(std::move(job));
  // The status is copied out while the lock is held, so the caller can use it after the list
  // changes.
  return store.jobs.back().status;
}

std::optional<std::string> active_reel_job_id(ReelJobStore& store) {
  std::lock_guard lock(store.mu);
  return active_id_locked(store);
}

// A running job is only flagged, since its worker still reports on it; update_reel_job turns it
// into cancelled at the next report. A queued job has no worker and ends here at once. A queued
// publish is cancelled as well, while one already running is left to finish.
void close_bridge_jobs(ReelJobStore& store) {
  std::lock_guard lock(store.mu);
  for (auto& job : store.jobs) {
    if (job.status.state == ReelState::kRunning) {
      job.cancel_requested = true;
    } else if (job.status.state == ReelState::kQueued) {
      job.cancel_requested = true;
      job.status.state = ReelState::kCancelled;
      job.status.message = "Connection closed.";
    }
    if (job.status.publish && job.status.publish->state == "queued") {
      job.status.publish->state = "cancelled";
      job.status.publish->message = "Connection closed before publishing.";
    }
  }
}

// Hands out the oldest waiting job, or JSON null when there is none. The state changes under the
// same lock as the search, so two callers cannot claim one job.
Result<Json> claim_reel_job(ReelJobStore& store) {
  std::lock_guard lock(store.mu);
  for (auto& job : store.jobs) {
    if (job.status.state != ReelState::kQueued || job.cancel_requested) continue;
    job.status.state = ReelState::kRunning;
    job.status.message = "Preparing reel.";
    Json out = Json::object();
    out["id"] = job.status.id;
    out["request"] = reel_request_json(job.request);
    return out;
  }
  return Json();
}

namespace {

bool has_mp4_extension(const fs::path& p) { return iequals_ascii(p.extension().string(), ".mp4"); }

// True when `inner` has every component of `outer` first, and more.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, not text: "/v/Zemora2/a.mp4" is not inside "/v/Zemora",
  // although the strings share a prefix. The folder itself does not count as inside.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return i != inner.end();
}

// The completion of stage "done": the checked, canonical output file.
Result<fs::path> checked_output(const std::optional<std::string>& output_path,
                                const fs::path& videos_folder) {
  if (!output_path) return fail("No output file");
  std::error_code ec;
  // Links and ".." are resolved first, so the containment test below looks at where the file
  // really is.
  fs::path output = fs::canonical(*output_path, ec);
  if (ec) return fail("Output file not found");
  if (videos_folder.empty()) return fail("Videos directory unavailable");
  // Resolved the same way as the output; otherwise a videos folder reached through a link would
  // never match.
  fs::path folder = fs::canonical(videos_folder / "Zemora", ec);
  if (ec) return fail("Output directory unavailable");
  if (!strictly_inside(output, folder) || !has_mp4_extension(output) ||
      !fs::is_regular_file(output, ec))
    return fail("Invalid output file");
  return output;
}

}  // namespace

// Only a running job takes updates, so a job must be claimed first, and one that has completed,
// failed or been cancelled cannot be changed by a late report.
Status update_reel_job(ReelJobStore& store, const fs::path& videos_folder,
                       const ReelUpdate& update) {
  std::lock_guard lock(store.mu);
  ReelJob* job = find_job(store, update.id);
  if (!job) return fail("Unknown job");
  if (job->status.state != ReelState::kRunning) return fail("Job is not running");
  // Comes before the stage is looked at, so a cancelled job ends as cancelled even if this report
  // says "done". The worker gets success, not an error.
  if (job->cancel_requested) {
    job->status.state = ReelState::kCancelled;
    job->status.message = "Cancelled.";
    return ok_status();
  }
  if (!one_of(update.stage, {"script", "visual", "voice", "render", "done", "error"}))
    return fail("Invalid stage");
  job->status.stage = update.stage;
  // The worker's text is cut to 300 characters, which bounds the size of each status reply.
  job->status.message = first_chars(update.message, 300);
  if (update.stage == "error") {
    job->status.state = ReelState::kFailed;
  } else if (update.stage == "done") {
    // If the file is refused, the job stays running and the worker gets the reason, so a later
    // update can still complete or fail it.
    auto output = checked_output(update.output_path, videos_folder);
    if (!output) return std::move(output).error();
    // The name is taken before the path is moved away on the next line. The browser sees only this
    // name, not the full path.
    job->status.output_name = utf8_lossy(output->filename().string());
    job->output_path = std::move(*output);
    job->status.report = update.report;
    job->status.state = ReelState::kCompleted;
  }
  return ok_status();
}

// An id that is no longer in the list reads as cancelled, which tells a worker to stop work that
// nobody can collect.
bool reel_job_cancelled(ReelJobStore& store, std::string_view id) {
  std::lock_guard lock(store.mu);
  const ReelJob* job = find_job(store, id);
  return job ? job->cancel_requested : true;
}

// Opens a finished reel for sending, or returns nothing if any test fails. The tests after the
// open use the descriptor, not the path, so they apply to the very file that will be sent.
std::optional<FileBody> open_reel_file(const fs::path& output_path, const fs::path& videos_folder) {
  // 256 MiB.
  constexpr std::uint64_t kMaxReelFile = 268'435'456;
  std::error_code ec;
  fs::path folder = fs::canonical(videos_folder / "Zemora", ec);
  if (ec || !strictly_inside(output_path, folder)) return std::nullopt;
  // Walk from the folder down without following any link, so a file swapped
  // for a link after completion is not served.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  fs::path relative = output_path.lexically_relative(folder);
  std::vector<fs::path> parts(relative.begin(), relative.end());
  // Each folder is opened relative to the one before it. For "a/b.mp4" the loop opens "a", and the
  // last part is left for the file open below.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "." || parts[i] == "..") return std::nullopt;
    UniqueFd next(::openat(dir.get(), parts[i].c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::nullopt;
    dir = std::move(next);
  }
  // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
  UniqueFd fd(::openat(dir.get(), parts.back().c_str(),
                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  // A second name for the file (a hard link made from outside the videos
  // folder, or to a file outside it) would let the bridge serve a file the
  // render never wrote.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The signature test needs the first 12 bytes, so anything shorter is turned away here.
  if (size < 12 || size > kMaxReelFile) return std::nullopt;
  char head[12];
  // An MP4 file starts with a four-byte box size followed by the box type "ftyp". pread leaves the
  // file position at 0, so the check does not use up the start of the file.
  if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::string_view(head + 4, 4) != "ftyp")
    return std::nullopt;
  return FileBody{std::move(fd), size};
}

// Decodes, checks and queues in that order. A body that cannot be decoded gets the reader's own
// response; refusals by the checks or by the queue share the 400 reply at the end.
BridgeResponse handle_new_reel(BridgeContext& ctx, BridgeRequest& req) {
  ReelRequest request;
  if (auto refusal = read_json_body(req.body, request)) return std::move(*refusal);
  // The body can hold megabytes of pictures that the request now has its own copy of. clear()
  // alone would keep the memory, so the capacity is given back too.
  req.body.clear();
  req.body.shrink_to_fit();
  // Taken at submission and stored with the job, so a later change of the connected account does
  // not alter who submitted it.
  auto account = ctx.connected_account_copy();
  std::optional<std::string> refusal = check_reel_request(request);
  if (!refusal) {
    auto queued = queue_reel_job(*ctx.reel_jobs, std::move(request), std::move(account));
    if (auto* status = std::get_if<ReelStatus>(&queued)) {
      // Sent after queue_reel_job has released the store's lock, so a listener that claims the job
      // at once is not blocked by this thread. If the application is already gone, the job stays
      // queued without an event.
      if (auto app = ctx.app.lock()) app->emit("corvanta:work-available", Json("reel"));
      return json_response(202, reel_status_text(*status));
    }
    refusal = std::get<ReelRefusal>(queued).message;
  }
  Json body = Json::object();
  body["error"] = *refusal;
  // Lets the browser find the job that blocks it. The lock was released in between, so this is
  // null if that job has just ended, and also when the request itself was at fault and nothing is
  // open.
  body["activeJobId"] = optional_json(active_reel_job_id(*ctx.reel_jobs));
  return json_response(400, to_json_text(body));
}

BridgeResponse handle_reel_status(BridgeContext& ctx, BridgeRequest& req) {
  std::string text;
  {
    std::lock_guard lock(ctx.reel_jobs->mu);
    const ReelJob* job = find_job(*ctx.reel_jobs, req.param);
    if (!job) return empty(404);
    // Written out under the lock, as the worker may change the job at any time; the response is
    // built after the lock is released.
    text = reel_status_text(job->status);
  }
  return json_response(200, std::move(text));
}

// A running job is only flagged and ends when its worker next reports, so 202 means the request
// was taken, not that the work has stopped. A finished job answers 404, just like an unknown id.
BridgeResponse handle_reel_cancel(BridgeContext& ctx, BridgeRequest& req) {
  std::lock_guard lock(ctx.reel_jobs->mu);
  ReelJob* job = find_job(*ctx.reel_jobs, req.param);
  if (!job) return empty(404);
  if (job->status.state == ReelState::kRunning) {
    job->cancel_requested = true;
    return empty(202);
  }
  // Nobody has claimed the job yet, so it can end here without waiting for a worker.
  if (job->status.state == ReelState::kQueued) {
    job->cancel_requested = true;
    job->status.state = ReelState::kCancelled;
    job->status.message = "Cancelled.";
    return empty(202);
  }
  return empty(404);
}

BridgeResponse handle_reel_file(BridgeContext& ctx, BridgeRequest& req) {
  // Only the path is copied under the lock; the file is opened afterwards, so a slow disk does not
  // hold up polls and updates. An unknown job, an unfinished one and a file that fails its checks
  // all give 404.
  std::optional<fs::path> path;
  {
    std::lock_guard lock(ctx.reel_jobs->mu);
    const ReelJob* job = find_job(*ctx.reel_jobs, req.param);
    if (job && job->status.state == ReelState::kCompleted) path = job->output_path;
  }
  if (!path) return empty(404);
  auto file = open_reel_file(*path, ctx.videos_folder);
  if (!file) return empty(404);
  BridgeResponse response(200);
  response.set("content-type", "video/mp4");
  response.file = std::move(*file);
  return response;
}

}  // namespace zem::bridge
