/*
 * Downloads model files into a managed folder with resume, retry, cancel and checksum, and lists,
 * deletes and measures space for them. download_model confines the destination to the folder,
 * registers a CancelToken under it in LocalRuntimeState, and lets a Downloader fill
 * "<destination>.part" over one or more attempts. The partial file takes its final name only after
 * the body is complete and any expected SHA-256 matches. A broken transfer leaves the partial file
 * behind, and the next attempt or a later download continues from its size. cancel_downloads
 * reaches running transfers through the registered tokens.
 */
#include "local_ai/model_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace zem::local_ai {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Json TransferProgress::to_json() const {
  Json j;
  j["downloaded"] = downloaded;
  j["total"] = total;
  // JSON has no NaN or infinity, so such a percentage is sent as null.
  j["pct"] = std::isfinite(pct) ? Json(pct) : Json();
  return j;
}

namespace {

// True for an empty string too; the caller checks the length of 64 itself.
bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// One leading "+" is accepted, then the whole rest must be digits that fit: "12a", "+" and
// 18446744073709551616 (2^64) all give nothing rather than a partial number.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The complete length after the last "/" of a Content-Range value.
std::optional<std::uint64_t> content_range_total(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // A value with control characters or bytes outside ASCII is treated as having no usable length.
  for (char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  auto slash = value->rfind('/');
  return parse_u64(slash == std::string::npos ? std::string_view(*value)
                                              : std::string_view(*value).substr(slash + 1));
}

// The first byte of a "bytes FIRST-LAST/LENGTH" Content-Range value.
std::optional<std::uint64_t> content_range_start(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view v(*value);
  if (v.substr(0, 6) != "bytes ") return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // Digits are checked here because parse_u64 would also let a leading "+" through. "bytes
  // 1000-4999/5000" gives 1000.
  for (char c : v.substr(0, dash))
    if (c < '0' || c > '9') return std::nullopt;
  return parse_u64(v.substr(0, dash));
}

// The first matching header decides, whatever its letter case; a value with a sign, a space or a
// list in it counts as no length.
std::optional<std::uint64_t> content_length(const HttpHeaders& headers) {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, "content-length")) {
      for (char c : v)
        if (c < '0' || c > '9') return std::nullopt;
      return parse_u64(v);
    }
  return std::nullopt;
}

std::optional<std::string> header_of(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

// A missing file and an empty one both give 0, and for both the downloader asks for the whole
// file.
std::uint64_t file_size_or_zero(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

constexpr char kInvalidDestination[] = "Invalid download destination.";
constexpr char kOutsideModels[] = "The download destination is not in the managed models folder.";
// Every download keeps its partial file at "<destination>.part", so no
// destination may take such a name (in any letter case, for folders on
// file systems that ignore it): it would be another download's partial file.
constexpr char kReservedPartName[] =
    "Invalid download destination: names ending in .part are kept for downloads in progress.";

bool ends_with_part(const std::string& name) {
  return name.size() >= 5 && iequals_ascii(std::string_view(name).substr(name.size() - 5), ".part");
}

// Compares whole path components, so "/data/models-old" is not within "/data/models" although the
// text starts the same. The root counts as within itself. Both paths must already have their links
// resolved.
bool is_within(const fs::path& root, const fs::path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// The destination as an absolute path in the models folder (or below it),
// with links resolved. Nothing is created: the folders that do not exist yet
// cannot hold a link, so the deepest existing one decides where the file
// lands, and the folders are made only once every check has passed.
Result<fs::path> confine_destination(const fs::path& models_dir, const std::string& dest_path) {
  // A NUL would cut the path short in the system calls, so the file opened would not be the one
  // checked.
  if (dest_path.find('\0') != std::string::npos || dest_path.empty()) return fail(kInvalidDestination);
  fs::path p(dest_path);
  // Dot components are refused, not folded away: the folders that do not exist yet are appended
  // unresolved further down, and a ".." among them could climb back out.
  for (const auto& part : p)
    if (part == ".." || part == ".") return fail(kInvalidDestination);
  if (p.filename().empty()) return fail(kInvalidDestination);
  if (ends_with_part(p.filename().string())) return fail(kReservedPartName);
  // A relative path is taken from the models folder. An absolute one is kept and has to pass the
  // same is_within check.
  if (p.is_relative()) p = models_dir / p;
  std::error_code ec;
  const fs::path root = fs::canonical(models_dir, ec);
  if (ec) return fail("Could not resolve the models folder: {}", os_error_text(ec.value()));
  // Walks up until something exists. For models/a/b/x.gguf with just "models" present, existing
  // ends at "models" and missing grows from "b" to "a/b".
  fs::path existing = p.parent_path(), missing;
  // symlink_status looks at the link itself, so a dangling link counts as existing and makes
  // canonical fail, instead of passing for a folder still to be made.
  while (!fs::exists(fs::symlink_status(existing, ec))) {
    if (!existing.has_relative_path()) break;
    missing = missing.empty() ? existing.filename() : existing.filename() / missing;
    existing = existing.parent_path();
  }
  fs::path parent = fs::canonical(existing, ec);
  if (ec) return fail("Could not create destination directory: {}", os_error_text(ec.value()));
  if (!missing.empty()) parent /= missing;
  if (!is_within(root, parent)) return fail(kOutsideModels);
  // The file name is left unresolved: the final rename replaces a link of that name and does not
  // write through it.
  return parent / p.filename();
}

// Creates the destination's folders, then checks again that they are the
// ones confine_destination resolved (a link put in their way meanwhile).
Status make_destination_folder(const fs::path& models_dir, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return fail("Could not create destination directory: {}", os_error_text(ec.value()));
  const fs::path parent = fs::canonical(dest.parent_path(), ec);
  if (ec) return fail("Could not create destination directory: {}", os_error_text(ec.value()));
  const fs::path root = fs::canonical(models_dir, ec);
  // The path must still resolve to itself. If one of its folders has become a link, the canonical
  // path differs from dest's parent and the download stops before a file is opened.
  if (ec || parent != dest.parent_path() || !is_within(root, parent)) return fail(kOutsideModels);
  return ok_status();
}

// Writes the body through a buffer, so a gigabyte is not sixty thousand
// small writes; `flush` empties it into the file.
class BufferedFile {
 public:
  explicit BufferedFile(UniqueFd fd) : fd_(std::move(fd)) { buf_.reserve(kSize); }
  bool open() const { return bool(fd_); }
  Status append(std::string_view bytes) {
    // Earlier bytes go out first, which keeps the order. With 1,000,000 bytes held, a piece of
    // 100,000 would pass the 1,048,576 limit, so the buffer is written and the piece starts a new
    // one.
    if (buf_.size() + bytes.size() > kSize) ZEM_CHECK(flush());
    // A piece as large as the buffer skips it. The buffer is empty by now: had it held even one
    // byte, the line above would have flushed it.
    if (bytes.size() >= kSize) return write_all(bytes);
    buf_.append(bytes);
    return ok_status();
  }
  Status flush() {
    // The bytes are taken out before writing, so after a failed write a later close does not write
    // them a second time.
    std::string pending;
    pending.swap(buf_);
    buf_.reserve(kSize);
    return write_all(pending);
  }
  Status close() {
    ZEM_CHECK(flush());
    // The descriptor is released first so that UniqueFd does not close it again. The result
    // counts, because some file systems report a write error only at close.
    if (fd_ && ::close(fd_.release()) != 0) return fail(last_os_error_text());
    return ok_status();
  }

 private:
  static constexpr std::size_t kSize = 1u << 20;
  // write may take fewer bytes than offered, so the loop goes on with the rest; a call interrupted
  // by a signal is repeated.
  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(last_os_error_text());
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
  }
  UniqueFd fd_;
  std::string buf_;
};

// kCheckComplete asks for the whole file but first compares its announced length with the bytes on
// disk. attempt uses it after a 416 that did not tell the total.
enum class Mode { kNormal, kCheckComplete };

// How one request ended.
enum class Ending {
  kNoResponse,   // nothing came back: final
  kCancelled,    // final
  kFileError,    // final, message set
  kBadStatus,    // non-2xx (416 included): handled by the attempt
  kWrongStart,   // a 206 that does not continue at the bytes on disk
  kComplete,     // the file on disk is already whole
  kBodyDone,     // the whole body arrived
  kBodyBroken,   // the body broke off: retryable, message set
};

// What attempt needs to choose its next step. status stays 0 until a response head arrives, and
// headers are a copy because they are read after the request has ended.
struct Exchange {
  Ending ending = Ending::kNoResponse;
  long status = 0;
  HttpHeaders headers;
  std::string message;
};

// Serves one download through all its attempts. The request, options and token are held by
// reference and must outlive it; the progress lives in the partial file, whose size each attempt
// reads afresh.
class Downloader {
 public:
  Downloader(const DownloadRequest& req, const DownloadOptions& opt, fs::path part, CancelToken& token)
      : req_(req), opt_(opt), part_(std::move(part)), token_(token) {}

  // success, final failure (final=true) or retryable failure.
  struct AttemptResult {
    bool ok = false;
    bool final = false;
    std::string message;
  };

  AttemptResult attempt() {
    existing_ = file_size_or_zero(part_);
    Exchange x = exchange(existing_ > 0, Mode::kNormal);
    // Asking for bytes from 5000 on of a 5000-byte file cannot be satisfied, so a 416 may just
    // mean the file is whole. A total equal to the size on disk confirms it; a different total
    // means the partial file belongs to other content, and it is dropped.
    if (x.ending == Ending::kBadStatus && x.status == 416) {
      auto total = content_range_total(header_of(x.headers, "content-range"));
      if (total && *total == existing_) return {true, false, {}};
      if (total) {
        remove_part();
        x = exchange(false, Mode::kNormal);
      } else {
        // existing_ keeps its value here, since exchange compares the announced length with it.
        x = exchange(false, Mode::kCheckComplete);
      }
    } else if (x.ending == Ending::kWrongStart) {
      // The server would splice the wrong bytes onto the file: start over.
      remove_part();
      x = exchange(false, Mode::kNormal);
    }
    switch (x.ending) {
      case Ending::kComplete:
      case Ending::kBodyDone: return {true, false, {}};
      case Ending::kNoResponse: return {false, true, "Download request failed: " + x.message};
      case Ending::kCancelled: return {false, true, "Download cancelled"};
      case Ending::kFileError: return {false, true, x.message};
      case Ending::kBadStatus: return {false, true, "Download failed: HTTP " + http_status_text(x.status)};
      case Ending::kWrongStart:
        return {false, true, "Download failed: the server did not send the file from its start"};
      // The one retryable ending: bytes may have arrived, and the next attempt can continue after
      // them.
      case Ending::kBodyBroken: return {false, false, x.message};
    }
    return {false, true, "Download failed"};
  }

 private:
  // existing_ must drop to 0 with the file, because a following 206 is checked against it.
  void remove_part() {
    std::error_code ec;
    fs::remove(part_, ec);
    existing_ = 0;
  }

  void emit(float pct) {
    if (opt_.on_progress) opt_.on_progress(TransferProgress{downloaded_, total_, pct});
  }

  // Performs one HTTP request. The callbacks write to the file and set flags, and return false to
  // stop the transfer; once http_request is back, the flags are turned into an Ending.
  Exchange exchange(bool ranged, Mode mode) {
    Exchange x;
    bool head_seen = false, cancelled = false, complete = false, wrong_start = false, stalled = false;
    std::optional<std::string> file_error;
    std::optional<BufferedFile> file;
    // last_byte starts now, so a server that accepts the connection and stays silent also runs
    // into stall_timeout.
    Clock::time_point last_event, last_byte = Clock::now();

    HttpRequest r;
    r.url = req_.url;
    if (ranged) r.headers.emplace_back("Range", fmt::format("bytes={}-", existing_));
    r.follow_redirects = true;
    r.max_redirects = 10;
    r.on_response_head = [&](long status, const HttpHeaders& headers) {
      head_seen = true;
      last_byte = Clock::now();
      x.status = status;
      x.headers = headers;
      // Stopping before a file is opened keeps an error page out of the partial file, which stays
      // as it was.
      if (status < 200 || status > 299) return false;
      const auto length = content_length(headers);
      if (status == 206) {
        auto start = content_range_start(header_of(headers, "content-range"));
        // The body is appended at the end of the file, so it has to start exactly there: with 1000
        // bytes on disk, a range starting at 0 or 1001 is refused.
        if (!start || *start != existing_) {
          wrong_start = true;
          return false;
        }
        // Without O_CREAT the open fails if the partial file has vanished, rather than writing the
        // tail of a model into a new file. O_NOFOLLOW refuses a link in its place.
        int fd = ::open(part_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          file_error = "Could not reopen partial download: " + last_os_error_text();
          return false;
        }
        file.emplace(UniqueFd(fd));
        if (::lseek(fd, 0, SEEK_END) < 0) {
          file_error = "Could not seek in partial download: " + last_os_error_text();
          return false;
        }
        downloaded_ = existing_;
        // A 206 announces just the remaining bytes: 1000 on disk and a length of 4000 make a total
        // of 5000.
        total_ = existing_ + length.value_or(0);
      } else {
        if (mode == Mode::kCheckComplete) {
          // Equal lengths are taken as proof that the file is whole, and the transfer stops before
          // the body.
          if (length && *length == existing_) {
            complete = true;
            return false;
          }
          remove_part();
        }
        // Any other 2xx carries the file from its start, even when a range was asked for, so
        // O_TRUNC discards the old bytes.
        int fd = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
          file_error = "Could not create download file: " + last_os_error_text();
          return false;
        }
        file.emplace(UniqueFd(fd));
        downloaded_ = 0;
        // A total of 0 stands for an unknown length, which on_body reports as 0 percent.
        total_ = length.value_or(0);
      }
      last_event = Clock::now();
      return true;
    };
    r.on_body = [&](std::string_view chunk) {
      if (token_.cancelled()) {
        cancelled = true;
        return false;
      }
      if (auto st = file->append(chunk); !st) {
        file_error = "Could not write to download file: " + st.message();
        return false;
      }
      // Resumed bytes are already in the count, so progress goes on from where the last transfer
      // broke off.
      downloaded_ += chunk.size();
      auto now = Clock::now();
      last_byte = now;
      // Limits how often the callback runs, however small the pieces are. With 1500 of 6000 bytes
      // it is told 25 percent.
      if (now - last_event >= opt_.progress_interval) {
        last_event = now;
        float pct = total_ == 0 ? 0.0f
                                : static_cast<float>(downloaded_) / static_cast<float>(total_) * 100.0f;
        emit(pct);
      }
      return true;
    };
    // Called while the transfer waits too, so a cancel does not wait for
    // the next piece of a stalled body.
    r.on_progress = [&](std::uint64_t, std::uint64_t) {
      if (token_.cancelled()) {
        cancelled = true;
        return false;
      }
      // The time since the last received byte counts, not the whole duration, so a slow but steady
      // transfer is left alone.
      if (Clock::now() - last_byte >= opt_.stall_timeout) {
        stalled = true;
        return false;
      }
      return true;
    };

    HttpError err;
    auto res = http_request(r, &err);
    // The flags come before the result of the request: a callback that stopped the transfer makes
    // the request end too, and its own reason is the one to report. A file error outranks a
    // cancel.
    if (file_error) {
      x.ending = Ending::kFileError;
      x.message = *file_error;
    } else if (cancelled) {
      x.ending = Ending::kCancelled;
    } else if (complete) {
      x.ending = Ending::kComplete;
    } else if (stalled) {
      // Silence before the answer's head is no answer; in the body, a break.
      x.ending = head_seen ? Ending::kBodyBroken : Ending::kNoResponse;
      x.message = fmt::format("No data received for {} s",
                              std::chrono::duration_cast<std::chrono::duration<double>>(opt_.stall_timeout).count());
    } else if (wrong_start) {
      x.ending = Ending::kWrongStart;
    } else if (!head_seen) {
      x.ending = Ending::kNoResponse;
      x.message = err.message;
    } else if (x.status < 200 || x.status > 299) {
      x.ending = Ending::kBadStatus;
    } else if (res.ok()) {
      // The body counts as done only after the buffered rest is written and the file closed. The
      // closing 100 percent is sent regardless of the interval, and also when the length was
      // unknown.
      if (auto st = file->close(); !st) {
        x.ending = Ending::kFileError;
        x.message = "Could not flush download file: " + st.message();
      } else {
        x.ending = Ending::kBodyDone;
        emit(100.0f);
      }
      return x;
    } else {
      x.ending = Ending::kBodyBroken;
      x.message = err.message.empty() ? res.message() : err.message;
    }
    // The file keeps what arrived, for the next attempt or download.
    if (file && file->open()) (void)file->close();
    return x;
  }

  const DownloadRequest& req_;
  const DownloadOptions& opt_;
  fs::path part_;
  CancelToken& token_;
  // existing_ is the size on disk when a request is made; downloaded_ and total_ cover the whole
  // file, resumed part included.
  std::uint64_t existing_ = 0, downloaded_ = 0, total_ = 0;
};

}  // namespace

// Reads in 1 MiB pieces, so memory use does not grow with the model. The answer is 64 lower-case
// digits.
Result<std::string> sha256_file_hex(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is not available");
  std::vector<unsigned char> buf(1u << 20);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte comes first: 175 (0xaf) becomes "af".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Creates the folder when it is missing; confine_destination can resolve it only if it exists.
Result<fs::path> local_models_dir(const Folders& folders) {
  if (folders.local.empty()) return fail("Could not resolve app data directory: no local data folder");
  fs::path dir = folders.local / "local-models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Could not create models directory: {}", os_error_text(ec.value()));
  return dir;
}

// Just sets the tokens. Each download removes its own entry when it returns, so the map is not
// changed here.
void cancel_downloads(LocalRuntimeState& state) {
  std::lock_guard lock(state.downloads_mu);
  for (auto& [dest, token] : state.downloads) token->cancel();
}

Status download_model(LocalRuntimeState& state, const fs::path& models_dir, const DownloadRequest& req,
                      const DownloadOptions& options) {
  if (req.expected_sha256 && (req.expected_sha256->size() != 64 || !is_hex(*req.expected_sha256)))
    return fail("Invalid expected SHA-256: it must be 64 hexadecimal digits.");
  // The resolved path is used from here on, so two spellings of one destination, relative and
  // absolute, share a key in the map.
  const fs::path dest = ZEM_TRY(confine_destination(models_dir, req.dest_path));

  auto token = std::make_shared<CancelToken>();
  {
    std::lock_guard lock(state.downloads_mu);
    // emplace changes nothing when the key exists, which keeps two downloads from writing to the
    // same partial file.
    if (!state.downloads.emplace(dest.string(), token).second)
      return fail("A download to {} is already running.", dest.string());
  }
  // Removes the entry on each way out below. It is set up after the emplace succeeded, so a
  // refused duplicate does not erase the entry of the download that is running.
  struct Unregister {
    LocalRuntimeState& state;
    std::string key;
    ~Unregister() {
      std::lock_guard lock(state.downloads_mu);
      state.downloads.erase(key);
    }
  } unregister{state, dest.string()};
  ZEM_CHECK(make_destination_folder(models_dir, dest));

  fs::path part = dest;
  // The partial file lies beside the destination, which lets the final rename work within one
  // folder.
  part += ".part";
  Downloader downloader(req, options, part, *token);
  std::string last;
  for (int i = 1;; ++i) {
    auto r = downloader.attempt();
    if (r.ok) break;
    if (r.final) return fail(r.message);
    last = r.message;
    // With 3 attempts there are two waits: the third broken transfer returns without sleeping.
    if (i >= options.attempts) return fail("Download failed after {} attempts: {}", options.attempts, last);
    // A cancel ends the wait at once, and the partial file remains for a later download.
    if (token->sleep_for(options.retry_delay)) return fail("Download cancelled");
  }

  if (req.expected_sha256) {
    // Hashes the file from disk, so bytes kept from earlier attempts or an earlier run are covered
    // too.
    auto digest = sha256_file_hex(part);
    if (!digest) return fail("Could not read downloaded file for verification: {}", digest.message());
    if (!iequals_ascii(*digest, *req.expected_sha256)) {
      std::error_code ec;
      // Wrong content must go, or the next download would resume after it and fail the same way.
      fs::remove(part, ec);
      return fail("Checksum mismatch (expected {}, got {}) — file removed, please retry", *req.expected_sha256,
                  *digest);
    }
  }
  std::error_code ec;
  // Replaces an existing destination in one step, so a reader sees the old file or the complete
  // new one.
  fs::rename(part, dest, ec);
  if (ec) return fail("Could not move the finished download into place: {}", os_error_text(ec.value()));
  return ok_status();
}

Result<Json> list_models(const fs::path& models_dir) {
  std::error_code ec;
  if (!fs::exists(models_dir, ec)) return Json::array();
  fs::directory_iterator it(models_dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  struct Entry {
    std::string file, path;
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  // After an error the iterator becomes the end iterator, so the loop finishes and the entries
  // gathered so far are returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    auto dot = name.rfind('.');
    // The extension is compared exactly. "x.gguf.part" has the extension "part", which keeps
    // unfinished downloads out of the list.
    if (dot == std::string::npos || name.substr(dot + 1) != "gguf") continue;
    struct stat st{};
    // Entries that disappear during the walk, or links that lead nowhere, are passed over.
    if (::stat(it->path().c_str(), &st) != 0) continue;
    entries.push_back({utf8_lossy(name), utf8_lossy(it->path().string()),
                       static_cast<std::uint64_t>(st.st_size)});
  }
  // Largest first; models of equal size keep the order in which the folder gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.size > b.size; });
  Json out = Json::array();
  for (const auto& e : entries) {
    Json j;
    j["file"] = e.file;
    j["path"] = e.path;
    j["sizeBytes"] = e.size;
    out.push_back(std::move(j));
  }
  return out;
}

Result<std::uint64_t> delete_model(const fs::path& models_dir, std::string_view file) {
  std::string name(trim_unicode(utf8_lossy(file)));
  // The view's length of 3 is spelled out so that the NUL is part of the set. The size test must
  // precede the comparison, because size() - 5 would wrap around for a shorter name.
  const bool valid = !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
                     file.find('\0') == std::string_view::npos && name.size() >= 5 &&
                     name.find("..") == std::string::npos && name.compare(name.size() - 5, 5, ".gguf") == 0;
  if (!valid) return fail("Invalid model file name.");
  std::error_code ec;
  fs::path root = fs::canonical(models_dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  fs::path target = fs::canonical(root / name, ec);
  // The resolved file must lie directly in the folder, so a link that leads elsewhere is refused.
  if (ec || target.parent_path() != root) return fail("That model is not in the managed models folder.");
  // Read before the unlink, as this is the number of freed bytes the caller gets.
  std::uint64_t size = file_size_or_zero(target);
  if (::unlink(target.c_str()) != 0) return fail("Could not delete: {}", last_os_error_text());
  return size;
}

Result<std::uint64_t> free_disk_space(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("Could not read free disk space");
  fs::path p(path);
  struct stat st{};
  fs::path query = p;
  // A file still to be downloaded has no file system of its own to ask about, so its parent folder
  // is queried.
  if (::stat(p.c_str(), &st) != 0 && p.has_parent_path()) query = p.parent_path();
  struct statvfs vfs{};
  if (::statvfs(query.c_str(), &vfs) != 0) return fail("Could not read free disk space");
  // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize: 1000 blocks
  // of 4096 make 4,096,000 bytes.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace zem::local_ai
