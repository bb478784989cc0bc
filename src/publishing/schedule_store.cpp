/*
 * Keeps the scheduled posts as one JSON document on disk, read and rewritten whole. Loading parses
 * the text, decodes each entry and opens its two tokens; saving seals the tokens again and
 * replaces the file. load and save take no lock themselves: add and cancel call lock first, then
 * load, change the vector and save while the lock is still held. Other code that changes the list
 * must keep that order, or two changes can overwrite each other.
 */
#include "publishing/schedule_store.hpp"

#include <chrono>

#include "core/atomic_file.hpp"
#include "core/hex.hpp"
#include "core/json_decode.hpp"
#include "ipc/app_handle.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxScheduleBytes = 16ull << 20;

// The protection pointer may be null as long as the stored text is not sealed, because that case
// returns before the pointer is looked at.
Result<std::string> open_token(secrets::DataProtection* protection, const std::string& stored) {
  if (!is_sealed_text(stored)) return stored;
  if (!protection) return fail("A stored token cannot be opened: no secure store is available");
  auto plain = ZEM_TRY(protection->unprotect(stored));
  // Two failures stay apart here: a key that cannot be had now has already returned through
  // ZEM_TRY above, while an empty result means the key was there but did not fit this text.
  if (!plain) return fail("A stored token does not open with this user's key");
  return std::move(*plain);
}

// The first field that is missing, mistyped or cannot be opened fails the entry as a whole, so no
// half-filled post gets out.
Result<ScheduledPost> decode_post(const Json& v, secrets::DataProtection* protection) {
  auto r = ZEM_TRY(RecordReader::open(v, "struct ScheduledPost"));
  ScheduledPost p;
  p.id = ZEM_TRY(r.field<std::string>("id"));
  p.video_path = ZEM_TRY(r.field<std::string>("videoPath"));
  p.caption = ZEM_TRY(r.field<std::string>("caption"));
  auto access = ZEM_TRY(r.field<std::string>("accessToken"));
  p.ig_user_id = ZEM_TRY(r.field<std::string>("igUserId"));
  p.ig_username = ZEM_TRY(r.field<std::string>("igUsername"));
  auto zem = ZEM_TRY(r.field<std::string>("zemToken"));
  p.scheduled_at_ms = ZEM_TRY(r.field<std::int64_t>("scheduledAtMs"));
  p.status = ZEM_TRY(r.field<std::string>("status"));
  p.result_message = ZEM_TRY(r.field<std::optional<std::string>>("resultMessage"));
  p.access_token = ZEM_TRY(open_token(protection, access));
  p.zem_token = ZEM_TRY(open_token(protection, zem));
  return p;
}

// Tokens come in as arguments, not from `p`, so that one layout serves both save, which passes
// sealed text, and to_json, which passes plain text. The keys must stay the same as those
// decode_post reads.
Json post_json(const ScheduledPost& p, const std::string& access, const std::string& zem) {
  Json j = Json::object();
  j["id"] = p.id;
  j["videoPath"] = p.video_path;
  j["caption"] = p.caption;
  j["accessToken"] = access;
  j["igUserId"] = p.ig_user_id;
  j["igUsername"] = p.ig_username;
  j["zemToken"] = zem;
  j["scheduledAtMs"] = p.scheduled_at_ms;
  j["status"] = p.status;
  j["resultMessage"] = p.result_message ? Json(*p.result_message) : Json(nullptr);
  return j;
}

}  // namespace

Json ScheduledPost::to_json() const { return post_json(*this, access_token, zem_token); }

// For now_ms 1700000000000 the id looks like "ig_1700000000000_0a1b2c".
std::string new_schedule_id(std::int64_t now_ms) {
  return "ig_" + std::to_string(now_ms) + "_" + random_hex(3);
}

std::int64_t unix_now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Result<ScheduleLock> ScheduleStore::lock() const {
  // One mutex serves every ScheduleStore in the process, whatever its file. It is not recursive,
  // so a thread that already holds a ScheduleLock must not call lock again.
  static std::mutex process_mu;
  std::unique_lock process(process_mu);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  fs::path lock_file = file_;
  // Appends to the full name instead of swapping the extension. The lock needs a file of its own
  // because save replaces the data file, and a lock on that would stay with the replaced one.
  lock_file += ".lock";
  auto file = FileLock::acquire(lock_file);
  if (!file) return fail("The schedule is busy and cannot be changed: {}", file.message());
  // ScheduleLock destroys its members in reverse order, so the file lock is released before the
  // mutex and the next thread here finds the file lock already given up.
  return ScheduleLock(std::move(process), std::move(*file));
}

ScheduleStore::ScheduleStore(fs::path file, std::shared_ptr<secrets::DataProtection> protection)
    : file_(std::move(file)), protection_(std::move(protection)) {}

Result<std::vector<ScheduledPost>> ScheduleStore::load() const {
  // The list holds one small entry per post; 16 MiB is far beyond any real one.
  auto text = ZEM_TRY(read_file_capped(file_, kMaxScheduleBytes));
  // A file of exactly 16,777,216 bytes still passes; one byte more is refused.
  if (text && text->size() > kMaxScheduleBytes) return fail("The schedule file is larger than 16 MiB");
  std::vector<ScheduledPost> posts;
  if (!text) return posts;
  JsonParseOptions options;
  // A repeated key makes the document ambiguous, so it is refused instead of letting one of the
  // two values win silently.
  options.reject_duplicate_keys = true;
  auto root = ZEM_TRY(parse_json(*text, options));
  if (!root.is_object()) return json_invalid_type(root, "a map");
  auto it = root.find("posts");
  if (it == root.end()) return posts;
  if (!it->is_array()) return json_invalid_type(*it, "a sequence");
  posts.reserve(it->size());
  // One bad entry fails the whole load. add and cancel then stop before their save, so the entry
  // is not dropped from the file.
  for (const auto& entry : *it) posts.push_back(ZEM_TRY(decode_post(entry, protection_.get())));
  return posts;
}

Status ScheduleStore::save(const std::vector<ScheduledPost>& posts) const {
  // Checked before anything is built, so that tokens do not reach the disk in plain. A store
  // without protection can still load unsealed entries.
  if (!protection_) return fail("Tokens cannot be stored: no secure store is available");
  Json list = Json::array();
  for (const auto& p : posts) {
    // Every token is sealed before the file is touched; if one fails, the old file remains as it
    // was.
    auto access = ZEM_TRY(protection_->protect(p.access_token));
    auto zem = ZEM_TRY(protection_->protect(p.zem_token));
    list.push_back(post_json(p, access, zem));
  }
  Json root = Json::object();
  root["posts"] = std::move(list);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  return write_private_file_atomic(file_, to_json_text(root));
}

Result<std::string> ScheduleStore::add(ScheduledPost post, std::int64_t now_ms) const {
  // `held` is not used again but must live until the return: its destructor ends the lock, which
  // has to cover the save as well.
  auto held = ZEM_TRY(lock());
  auto posts = ZEM_TRY(load());
  post.id = new_schedule_id(now_ms);
  post.status = "pending";
  post.result_message.reset();
  posts.push_back(post);
  ZEM_CHECK(save(posts));
  return post.id;
}

Status ScheduleStore::cancel(std::string_view id) const {
  auto held = ZEM_TRY(lock());
  auto posts = ZEM_TRY(load());
  std::erase_if(posts, [&](const ScheduledPost& p) { return p.id == id; });
  return save(posts);
}

Result<ScheduleStore> schedule_store(ipc::AppHandle& app) {
  return ScheduleStore(app.folders().roaming / kScheduleFileName, app.services().get<secrets::DataProtection>());
}

}  // namespace zem::publishing
