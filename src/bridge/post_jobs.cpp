/*
 * Carries one generated picture at a time from the browser to the desktop's Instagram publish.
 * handle_new_post checks and queues it, claim_post stages the image on disk and marks the job
 * running, update_post closes it as published or failed, and handle_post_status lets the browser
 * follow along. Each of those state changes goes through append_post_history, which takes file_mu
 * while its caller already holds jobs_mu; load_post_history locks in the same order, so the two
 * cannot deadlock. Loading also sets the history path, and until it has done so appends succeed
 * without writing anything.
 */
#include "bridge/post_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "bridge/creative_bridge.hpp"
#include "bridge/creative_reel_jobs.hpp"
#include "bridge/json_body.hpp"
#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/json_decode.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace zem::bridge {

struct PostRequest {
  // A data URL: the text up to the first comma names the image type, the rest is base64.
  std::string image_data;
  std::string caption;
};

}  // namespace zem::bridge

namespace zem {

template <>
struct JsonDecode<bridge::PostRequest> {
  static std::string expected() { return "struct PostRequest"; }
  static Result<bridge::PostRequest> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    bridge::PostRequest q;
    q.image_data = ZEM_TRY(r.field<std::string>("imageData"));
    q.caption = ZEM_TRY(r.field<std::string>("caption"));
    return q;
  }
};

}  // namespace zem

namespace zem::bridge {

namespace fs = std::filesystem;

namespace {

// Counted in UTF-8 bytes, not characters: a caption of 1,101 two-byte letters is 2,202 bytes and
// is refused.
constexpr std::size_t kMaxCaptionBytes = 2'200;
// Applied to the decoded bytes, not to the base64 text; the upper bound is 12 * 1024 * 1024.
constexpr std::size_t kMinPostImageBytes = 16, kMaxPostImageBytes = 12'582'912;
constexpr std::size_t kMaxMediaIdBytes = 127;
constexpr std::size_t kErrorMessageChars = 300;

constexpr char kQueuedMessage[] = "Waiting for Zemora to publish to Instagram.";
constexpr char kRecoveredMessage[] =
    "Previous publication requires verification; it was not resubmitted after restart.";

// The text stored in the history depends on the state alone, so an error message reported by the
// desktop stays in memory and never reaches the file. Failed and unconfirmed share the last
// sentence.
std::string_view history_message(std::string_view state) {
  if (state == "queued") return "Publication accepted by this PC.";
  if (state == "running") return "Publication started; verify the result before retrying.";
  if (state == "published") return "Instagram returned a media ID.";
  return "Publication result requires verification.";
}

bool known_state(std::string_view s) {
  return s == "queued" || s == "running" || s == "published" || s == "failed" || s == "unconfirmed";
}

// An open post blocks new ones in handle_new_post; the other three states are final.
bool open_state(std::string_view s) { return s == "queued" || s == "running"; }

bool valid_media_id(const std::optional<std::string>& id) {
  return id && !id->empty() && id->size() <= kMaxMediaIdBytes;
}

// Compares the leading bytes with the type the data URL claimed, so a JPEG labelled as PNG is
// refused. Any extension other than "png" is tested as JPEG. Input shorter than the signature
// simply compares unequal.
bool has_signature(std::string_view bytes, std::string_view extension) {
  if (extension == "png") return bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
  return bytes.substr(0, 3) == std::string_view("\xff\xd8\xff", 3);
}

// A record read back from the history, before recovery.
std::optional<PostJob> read_saved_post(std::string_view line) {
  // Returns nothing for a line that is not JSON or has the wrong shape, so the loader can skip a
  // damaged line and go on with the rest. Ranges and known states are left to keepable.
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto status = parsed->find("status");
  auto account = parsed->find("account_id");
  if (status == parsed->end() || account == parsed->end() || !status->is_object() || !account->is_string())
    return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = status->find(key);
    if (it == status->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("id"), state = text("state"), message = text("message");
  if (!id || !state || !message) return std::nullopt;
  std::optional<std::string> media_id;
  // A missing or null mediaId is normal for an unpublished post; one of another type discards the
  // whole record.
  if (auto it = status->find("mediaId"); it != status->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    media_id = it->get<std::string>();
  }
  PostJob job;
  job.status = PostStatus{*id, *state, *message, media_id};
  job.account_id = account->get<std::string>();
  return job;
}

bool keepable(const PostJob& job) {
  const std::string& id = job.status.id;
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return hex_digit_value(c) >= 0; }) &&
         !job.account_id.empty() && job.account_id.size() <= 256 && known_state(job.status.state);
}

// Turns a saved record into a final job. Only "published" with a usable media id survives as it
// is; queued, running and even failed become unconfirmed, since the file cannot prove what
// happened. Setting dispatched keeps claim_post from ever offering the job again, and as no
// recovered job is open, it does not block a new post.
void recover(PostJob& job) {
  job.image.clear();
  job.caption.clear();
  job.extension = "png";
  job.dispatched = true;
  if (job.status.state == "published" && valid_media_id(job.status.media_id)) return;
  job.status.state = "unconfirmed";
  job.status.message = kRecoveredMessage;
  job.status.media_id.reset();
}

// Once a post is final its staged image has served: the desktop read it for
// the publish (or never will). A file that will not go stays for the user's
// cleaner; the outcome stands either way.
void discard_staged_image(PostJob& job) {
  if (job.staged_file.empty()) return;
  std::error_code ignored;
  fs::remove(job.staged_file, ignored);
  job.staged_file.clear();
}

}  // namespace

std::string post_status_json(const PostStatus& s) {
  std::string out = "{\"id\":";
  append_json_quoted(out, s.id);
  out += ",\"state\":";
  append_json_quoted(out, s.state);
  out += ",\"message\":";
  append_json_quoted(out, s.message);
  out += ",\"mediaId\":";
  if (s.media_id) append_json_quoted(out, *s.media_id);
  else out += "null";
  return out + "}";
}

// Appends one line and syncs it before reporting success, so callers can act on the state only
// after it is on disk. file_mu keeps the size check, the write and the possible truncation
// together.
Status append_post_history(PostJobStore& store, const PostJob& job) {
  std::lock_guard lock(store.file_mu);
  if (!store.history_file) return ok_status();
  std::string record = "{\"status\":";
  record += post_status_json(PostStatus{job.status.id, job.status.state,
                                        std::string(history_message(job.status.state)),
                                        job.status.media_id});
  record += ",\"account_id\":";
  append_json_quoted(record, job.account_id);
  record += "}";

  // The history records what may have reached Instagram: owner only.
  UniqueFd fd(::open(store.history_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail("Cannot save post history. No new publication was started.");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Cannot check post history.");
  // The 2 stands for the two newlines added below. With 2,097,000 bytes on disk, a 150-byte record
  // still fits and brings the file to exactly 2,097,152, which load_post_history accepts; one byte
  // more is refused here, so an append cannot make the file too large to load.
  if (static_cast<std::uint64_t>(st.st_size) + record.size() > kPostHistoryLimit - 2)
    return fail("Local post history is full; recovery is required before another publication.");
  // The leading newline keeps this record on its own line even if the file ends in an unfinished
  // one. The blank lines this produces are skipped on loading.
  const std::string line = "\n" + record + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
    // A signal interrupted the call before anything was written, so the same remainder is tried
    // again; a short write continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Leave no half line behind for the next reader to trip over.
      (void)::ftruncate(fd.get(), st.st_size);
      return fail("Post history could not be saved reliably; check the existing request before retrying.");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd.get()) != 0)
    return fail("Post history could not be saved reliably; check the existing request before retrying.");
  return ok_status();
}

Status load_post_history(PostJobStore& store, const fs::path& roaming_folder) {
  if (roaming_folder.empty()) return fail("Post history directory unavailable");
  std::error_code ec;
  fs::create_directories(roaming_folder, ec);
  if (ec) return fail("Cannot prepare local post history");
  const fs::path path = roaming_folder / kPostHistoryFileName;

  std::lock_guard jobs_lock(store.jobs_mu);
  std::lock_guard file_lock(store.file_mu);
  // A set path means an earlier load succeeded. Reading again would only compete with the newer
  // states in memory. The failures below leave the path unset, so a later call tries again.
  if (store.history_file) return ok_status();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    store.history_file = path;
    return ok_status();
  }
  if (static_cast<std::uint64_t>(st.st_size) > kPostHistoryLimit)
    return fail("Local post history exceeds its safe size limit; history recovery is required.");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Cannot read local post history");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Checked again after reading, because the file may have grown since the stat.
  if (in.bad() || text.size() > kPostHistoryLimit || !is_valid_utf8(text))
    return fail("Cannot read local post history");

  std::vector<std::shared_ptr<PostJob>> kept;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = trim_unicode(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    auto job = read_saved_post(line);
    if (!job || !keepable(*job)) continue;
    recover(*job);
    // The last line for an id wins. A post with queued, running and published lines is first kept
    // as unconfirmed, replaced by the next unconfirmed, and ends as published. Re-adding it at the
    // back orders the list by latest record, so the trim below drops the job that has been quiet
    // longest.
    std::erase_if(kept, [&](const auto& k) { return k->status.id == job->status.id; });
    kept.push_back(std::make_shared<PostJob>(std::move(*job)));
    if (kept.size() > kPostJobsKept) kept.erase(kept.begin());
  }
  // Text without a single usable record is an error, not an empty history: starting fresh could
  // let a post that already went out be sent again.
  if (kept.empty() && !trim_unicode(text).empty())
    return fail("Local post history could not be recovered. Check Instagram before sending another post.");
  for (auto& job : kept) {
    // A job already in memory is newer than its recovered copy and is kept.
    const bool known = std::any_of(store.jobs.begin(), store.jobs.end(),
                                   [&](const auto& j) { return j->status.id == job->status.id; });
    if (!known) store.jobs.push_back(std::move(job));
  }
  store.history_file = path;
  return ok_status();
}

// Without an account, a queued post of any account counts.
bool has_unclaimed_post(PostJobStore& store, const std::optional<std::string>& account) {
  std::lock_guard lock(store.jobs_mu);
  return std::any_of(store.jobs.begin(), store.jobs.end(), [&](const auto& j) {
    return j->status.state == "queued" && !j->dispatched && (!account || j->account_id == *account);
  });
}

Result<Json> claim_post(PostJobStore& store, const std::string& account, const fs::path& local_folder) {
  std::lock_guard lock(store.jobs_mu);
  auto it = std::find_if(store.jobs.begin(), store.jobs.end(), [&](const auto& j) {
    return j->account_id == account && j->status.state == "queued" && !j->dispatched;
  });
  // Nothing to claim is a success with a null value, not an error.
  if (it == store.jobs.end()) return Json();
  PostJob& job = **it;
  if (local_folder.empty()) return fail("App cache directory unavailable");
  const fs::path folder = local_folder / kPostStagingFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Unable to prepare the post publish directory");
  const fs::path staged = folder / (job.status.id + "." + job.extension);
  // Up to here the job is untouched, so a staging failure leaves it queued and it can be claimed
  // again.
  if (!write_private_file_atomic(staged, job.image))
    return fail("Unable to stage the generated image for publishing");

  // The picture now lives in the staged file; clear alone would keep up to 12 MB allocated, as
  // finished jobs stay in the list.
  job.image.clear();
  job.image.shrink_to_fit();
  job.dispatched = true;
  job.staged_file = staged;
  job.status.state = "running";
  job.status.message = "Uploading image to Instagram.";
  // The running line must be saved before the desktop gets the path. Otherwise a restart could
  // find no trace that publishing had begun.
  if (auto saved = append_post_history(store, job); !saved) {
    job.status.state = "unconfirmed";
    job.status.message = "Publication not dispatched because its history could not be saved.";
    discard_staged_image(job);  // it can never be claimed again
    return saved.error();
  }
  Json out = Json::object();
  out["id"] = job.status.id;
  out["imagePath"] = utf8_lossy(staged.string());
  out["caption"] = job.caption;
  return out;
}

Status update_post(PostJobStore& store, const std::string& id, const std::optional<std::string>& media_id,
                   const std::optional<std::string>& error) {
  std::lock_guard lock(store.jobs_mu);
  auto it = std::find_if(store.jobs.begin(), store.jobs.end(),
                         [&](const auto& j) { return j->status.id == id; });
  if (it == store.jobs.end()) return fail("Unknown post publish request");
  PostJob& job = **it;
  // Accepts one outcome per claim: a second report, or one for a job that was never claimed, is
  // refused and cannot overwrite a final state.
  if (job.status.state != "running") return fail("Post publish request is not running");
  // A media id of 1 to 127 bytes decides for success, even if an error came with it. A missing,
  // empty or longer one means failed, with the error cut to 300 characters.
  if (valid_media_id(media_id)) {
    job.status.state = "published";
    job.status.message = "Instagram returned a media ID.";
    job.status.media_id = media_id;
  } else {
    job.status.state = "failed";
    job.status.message = error ? first_chars(*error, kErrorMessageChars) : "Instagram did not confirm publishing.";
  }
  discard_staged_image(job);
  // The outcome already stands in memory if this append fails; the caller gets the failure, and
  // the browser still sees the new state.
  return append_post_history(store, job);
}

BridgeResponse handle_new_post(BridgeContext& ctx, BridgeRequest& req) {
  PostRequest body;
  if (auto refusal = read_json_body(req.body, body)) return std::move(*refusal);
  auto account = ctx.connected_account_copy();
  if (!account) return json_response(403, error_json("Connect with same-account approval before publishing."));
  if (body.caption.size() > kMaxCaptionBytes) return json_response(400, error_json("Caption is too long."));

  const std::size_t comma = body.image_data.find(',');
  // Without a comma this is the whole string, which is why both branches below test for npos
  // before trusting the prefix.
  const std::string_view prefix = std::string_view(body.image_data).substr(0, comma);
  std::string extension;
  if (comma != std::string::npos && prefix == "data:image/png;base64") extension = "png";
  else if (comma != std::string::npos && (prefix == "data:image/jpg;base64" || prefix == "data:image/jpeg;base64"))
    extension = "jpg";
  else return json_response(400, error_json("A generated PNG or JPEG is required."));
  auto image = base64_decode(std::string_view(body.image_data).substr(comma + 1));
  if (!image) return json_response(400, error_json("The image data is invalid."));
  if (image->size() < kMinPostImageBytes || image->size() > kMaxPostImageBytes || !has_signature(*image, extension))
    return json_response(400, error_json("The image is invalid or exceeds the 12 MB publishing limit."));
  body.image_data.clear();
  body.image_data.shrink_to_fit();

  PostJobStore& store = *ctx.post_jobs;
  // Held from the open-post check to the push, so two requests at once cannot both find the queue
  // free. Decoding is done before, outside the lock.
  std::lock_guard lock(store.jobs_mu);
  if (std::any_of(store.jobs.begin(), store.jobs.end(), [](const auto& j) { return open_state(j->status.state); }))
    return json_response(400, error_json("A post is already waiting for Zemora."));
  auto job = std::make_shared<PostJob>();
  job->status = PostStatus{random_hex(16), "queued", kQueuedMessage, std::nullopt};
  job->image = std::move(*image);
  job->caption = std::move(body.caption);
  job->account_id = *account;
  job->extension = extension;
  // Saved before it is queued: if the history cannot take the line, the job is dropped and the
  // desktop never sees it.
  if (auto saved = append_post_history(store, *job); !saved) return json_response(400, error_json(saved.message()));
  // The check above found no open post, so the oldest entry dropped here is always a finished one.
  if (store.jobs.size() >= kPostJobsKept) store.jobs.erase(store.jobs.begin());
  store.jobs.push_back(job);
  return json_response(202, post_status_json(job->status));
}

BridgeResponse handle_post_status(BridgeContext& ctx, BridgeRequest& req) {
  auto account = ctx.connected_account_copy();
  if (!account) return BridgeResponse(403);
  PostJobStore& store = *ctx.post_jobs;
  std::lock_guard lock(store.jobs_mu);
  // A post of another account gets the same 404 as an unknown id, so the answer does not reveal
  // that it exists.
  for (const auto& j : store.jobs)
    if (j->status.id == req.param && j->account_id == *account) return json_response(200, post_status_json(j->status));
  return BridgeResponse(404);
}

}  // namespace zem::bridge
