/*
 * Carries the HTTP work and the text rules the publishing flows share. A request is described by
 * an Outgoing, whose body is a string or a StreamBody that reads files piece by piece while
 * sending; PublishClient::send() runs it through one_round() once per redirect hop and answers a
 * Reply or a SendFailure. A Reply can hold an HTTP error status, so callers test it themselves.
 * Hosts and time limits come from settings through PublishHosts and PublishEnv. The rest turns
 * replies into messages, masks secrets in them, and checks or encodes the ids that go into
 * addresses.
 */
#include "publishing/publish_http.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"

namespace zem::publishing {

namespace {

// An error body is read only for its message, so it is cut at 64 KiB and still used; a successful
// body over 16 MiB is a failure, because cut data would pass for whole.
constexpr std::size_t kErrorBodyCap = 64 * 1024;
constexpr std::size_t kReplyBodyCap = 16u << 20;
constexpr int kMaxRedirects = 5;
constexpr std::size_t kDetailChars = 300;
const std::string kHidden = "[hidden]";
// The shortest secret hidden, and the shortest stretch of one that counts as
// an echo: eight characters of a random token never turn up by chance, and
// a shorter stretch would shred ordinary words of the message.
constexpr std::size_t kMinSecret = 8;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://authority" of an absolute address, lower-cased; empty when the
// address is not absolute.
std::string origin_of(std::string_view url) {
  // The search starts 3 past the separator, so its own slashes do not end the authority. A port,
  // when written, stays part of the origin; the lower-casing lets send() treat hosts that differ
  // only in case as one.
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return to_lower_ascii(url.substr(0, end == std::string_view::npos ? url.size() : end));
}

std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
  std::string loc(location);
  if (loc.find("://") != std::string::npos) {
    std::string scheme = to_lower_ascii(loc.substr(0, loc.find("://")));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return loc;
  }
  const std::string origin = origin_of(base);
  if (origin.empty()) return std::nullopt;
  if (loc.rfind("//", 0) == 0) return origin.substr(0, origin.find("://") + 1) + loc;
  // The origin as written (case kept) followed by the reference.
  const std::string written_origin = base.substr(0, origin.size());
  if (!loc.empty() && loc.front() == '/') return written_origin + loc;
  // A relative reference replaces what follows the last slash of the path: /a/b?x=1 with the
  // reference c gives /a/c. The query is cut first, as a slash inside it would be taken for the
  // last one.
  std::string path = base.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  auto slash = path.rfind('/');
  path = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  return written_origin + path + loc;
}

}  // namespace

PublishHosts PublishHosts::from(const Settings& s) {
  PublishHosts h;
  // The account service has no built-in address: without the setting the
  // flows that need its relay say so.
  h.account_service = base_setting(s, "account_service_base", "");
  h.instagram_graph = base_setting(s, "instagram_graph_base", "https://graph.facebook.com/v23.0");
  h.graph = base_setting(s, "graph_api_host", "https://graph.facebook.com");
  h.graph_video = base_setting(s, "graph_video_host", "https://graph-video.facebook.com");
  h.graph_upload = base_setting(s, "graph_upload_host", "https://rupload.facebook.com");
  h.google_api = base_setting(s, "google_api_host", "https://www.googleapis.com");
  h.google_token = base_setting(s, "google_token_endpoint", "https://oauth2.googleapis.com/token");
  h.youtube_web = base_setting(s, "youtube_web_base", "https://www.youtube.com");
  h.facebook_web = base_setting(s, "facebook_web_base", "https://www.facebook.com");
  for (auto base : s.list("account_service_allowed_bases", {})) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.starts_with("https://")) h.allowed_account_bases.push_back(std::move(base));
  }
  return h;
}

PublishEnv PublishEnv::from(const Settings& s, const Folders& folders) {
  PublishEnv env;
  env.hosts = PublishHosts::from(s);
  env.folders = folders;
  // Clamping to at least 1 s keeps publish_http_client() from refusing the limit; a status wait of
  // 0 stays possible and makes polling run without pauses.
  env.request_limit = std::chrono::seconds(std::max<std::int64_t>(1, s.integer("publish_request_timeout_secs", 1200)));
  env.status_wait = std::chrono::milliseconds(std::max<std::int64_t>(0, s.integer("publish_status_wait_ms", 5000)));
  // Only the address is kept, so the Settings must outlive this environment and its copies;
  // limit() reads through it later.
  env.settings = &s;
  return env;
}

void PublishEnv::wait(std::chrono::milliseconds d) const {
  if (sleep) {
    sleep(d);
  } else if (d.count() > 0) {
    std::this_thread::sleep_for(d);
  }
}

std::chrono::milliseconds PublishEnv::limit(std::string_view key, std::int64_t fallback_secs) const {
  // Without settings the fallback counts. The floor of 1 s matters because one_round() takes a
  // timeout of 0 as not set and would use the client's whole limit.
  std::int64_t secs = settings ? settings->integer(key, fallback_secs) : fallback_secs;
  return std::chrono::seconds(std::max<std::int64_t>(1, secs));
}

// ---- bodies ---------------------------------------------------------------

Result<FileChunk> memory_upload_file(std::string_view bytes) {
  // An anonymous in-memory file lets bytes travel as a FileChunk, like a file on disk. Writing
  // leaves the file position at the end, which does not matter because StreamBody reads with pread
  // at its own offsets.
  int fd = ::memfd_create("zem-upload", MFD_CLOEXEC);
  if (fd < 0) return Error(last_os_error_text());
  // Owned from here on, so the error returns below close the descriptor; copies of the chunk share
  // it and the last one closes it.
  auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error(last_os_error_text());
    done += std::size_t(n);
  }
  return FileChunk{std::move(owned), bytes.size()};
}

Result<std::optional<std::string>> read_file_capped(const std::filesystem::path& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an empty optional, not an error; an empty file is an empty string.
    if (errno == ENOENT) return std::optional<std::string>();
    return Error(last_os_error_text());
  }
  std::string out;
  char buf[65536];
  // Reads up to one byte past the limit, so the caller can tell that a file is too long: with
  // limit 10, a file of 11 bytes or more comes back as 11 bytes, a 10-byte one as 10.
  while (out.size() <= limit) {
    const std::size_t want = std::min<std::uint64_t>(sizeof buf, limit + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Error(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

Result<FileChunk> open_upload_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(last_os_error_text());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    auto why = last_os_error_text();
    ::close(fd);
    return Error(why);
  }
  // A directory, pipe or device has no usable st_size, and the length is announced before the body
  // is sent.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  FileChunk chunk;
  chunk.fd = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  // The size is fixed here: bytes appended to the file later are not sent, and a file that shrinks
  // ends the stream early.
  chunk.size = static_cast<std::uint64_t>(st.st_size);
  return chunk;
}

void StreamBody::add(std::string text) { pieces_.emplace_back(std::move(text)); }
void StreamBody::add(FileChunk file) { pieces_.emplace_back(std::move(file)); }

std::uint64_t StreamBody::size() const {
  std::uint64_t total = 0;
  for (const auto& p : pieces_)
    total += std::holds_alternative<std::string>(p) ? std::get<std::string>(p).size() : std::get<FileChunk>(p).size;
  return total;
}

// Fills the buffer across piece borders: with pieces of 3 and 10 bytes and a capacity of 8, the
// first call copies 3 + 5 and leaves index_ at 1 and offset_ at 5. With room in the buffer, 0
// means that nothing more will come.
std::size_t StreamBody::read(char* buffer, std::size_t capacity) {
  std::size_t written = 0;
  while (written < capacity && index_ < pieces_.size()) {
    auto& piece = pieces_[index_];
    if (auto* text = std::get_if<std::string>(&piece)) {
      std::size_t take = std::min<std::uint64_t>(capacity - written, text->size() - offset_);
      std::copy_n(text->data() + offset_, take, buffer + written);
      written += take;
      offset_ += take;
      if (offset_ == text->size()) ++index_, offset_ = 0;
      continue;
    }
    auto& file = std::get<FileChunk>(piece);
    std::size_t take = std::min<std::uint64_t>(capacity - written, file.size - offset_);
    if (take == 0) {
      ++index_, offset_ = 0;
      continue;
    }
    // pread names its offset, so chunks that share one descriptor do not move each other's
    // position.
    ssize_t n = ::pread(*file.fd, buffer + written, take, static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Unreadable or shrunk under us: stop short of the announced length.
      index_ = pieces_.size();
      return written;
    }
    written += static_cast<std::size_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
  }
  return written;
}

MultipartForm::MultipartForm() : body_(std::make_shared<StreamBody>()) {
  boundary_ = "zemora-" + random_hex(16);
}

namespace {
// Quotes and line breaks would end the header value; encode them as
// browsers do.
std::string header_param(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out.push_back(c);
  }
  return out;
}
}  // namespace

void MultipartForm::text(std::string_view name, std::string_view value) {
  // The value goes in unescaped, as the next boundary is what ends it; only the name sits in a
  // header and needs header_param().
  body_->add(fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary_,
                         header_param(name), value));
}

void MultipartForm::file(std::string_view name, std::string_view file_name, std::string_view content_type,
                         FileChunk file) {
  body_->add(fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n", boundary_,
      header_param(name), header_param(file_name), content_type));
  // The file stays a separate piece, so its bytes are read only while sending. The line break
  // added after it belongs to the next boundary, not to the file.
  body_->add(std::move(file));
  body_->add(std::string("\r\n"));
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::shared_ptr<StreamBody> MultipartForm::finish() {
  body_->add(fmt::format("--{}--\r\n", boundary_));
  // Moves the body out, so text(), file() and finish() must not be called afterwards: they would
  // go through a null pointer. content_type() needs only the boundary and still works.
  return std::move(body_);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out.push_back('&');
    out += url_encode(k) + "=" + url_encode(v);
  }
  return out;
}

// ---- client ---------------------------------------------------------------

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

namespace {

struct Round {
  long status = 0;
  bool head = false;
  bool capped = false;
  bool too_large = false;
  bool sink_begun = false;
  std::optional<Error> sink_error;
  HttpHeaders headers;
  std::string body;
};

// Sends one request. The head callback decides where the body goes, so the body callback relies on
// its having run: a 2xx reply goes into the sink when there is one, anything else into round.body,
// which keeps error texts out of the sink.
std::variant<Reply, SendFailure> one_round(const Outgoing& out, std::chrono::milliseconds limit, BodySink* sink,
                                           bool redirect_expected) {
  Round round;
  HttpRequest req;
  req.method = out.method;
  req.url = out.url;
  req.headers = out.headers;
  if (out.stream) {
    auto stream = out.stream;
    req.upload = [stream](char* b, std::size_t cap) { return stream->read(b, cap); };
    req.upload_size = stream->size();
  } else {
    req.body = out.body;
  }
  // The shorter limit wins: a request's 60 s against the client's default 1200 s gives 60 s.
  req.timeout = out.timeout.count() > 0 ? std::min(out.timeout, limit) : limit;
  req.on_response_head = [&](long status, const HttpHeaders& headers) {
    round.head = true;
    round.status = status;
    round.headers = headers;
    const bool success = status >= 200 && status <= 299;
    if (sink && success && !(redirect_expected && is_redirect(status))) {
      auto begun = sink->begin();
      if (!begun) {
        round.sink_error = begun.error();
        return false;
      }
      round.sink_begun = true;
    }
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    if (round.sink_begun) {
      auto wrote = sink->write(chunk);
      if (!wrote) {
        round.sink_error = wrote.error();
        return false;
      }
      return true;
    }
    const bool success = round.status >= 200 && round.status <= 299;
    const std::size_t cap = success ? kReplyBodyCap : kErrorBodyCap;
    if (round.body.size() + chunk.size() > cap) {
      round.body.append(chunk.substr(0, cap - round.body.size()));
      (success ? round.too_large : round.capped) = true;
      return false;
    }
    round.body.append(chunk);
    return true;
  };
  HttpError err;
  auto result = http_request(req, &err);
  // Checked first, since the sink's own error says more than the aborted transfer it causes.
  if (round.sink_error) return SendFailure{round.sink_error->message, true, true};
  // A capped error reply was stopped on purpose and still counts as a reply; its status and
  // headers then come from what the head callback kept.
  if (!result && !round.capped) {
    if (round.too_large) return SendFailure{"the reply is larger than 16 MiB", true, false};
    return SendFailure{err.message, round.head, false};
  }
  Reply reply;
  reply.status = result ? result->status : round.status;
  reply.headers = result ? result->headers : round.headers;
  reply.body = std::move(round.body);
  return reply;
}

}  // namespace

std::variant<Reply, SendFailure> PublishClient::send(const Outgoing& request, BodySink* sink) const {
  Outgoing current = request;
  for (int hop = 0;; ++hop) {
    auto got = one_round(current, limit_, sink, current.follow_redirects);
    auto* reply = std::get_if<Reply>(&got);
    if (!reply || !current.follow_redirects || !is_redirect(reply->status)) return got;
    auto location = reply->header("location");
    if (!location) return got;
    // hop counts the redirects already followed, so five are followed and a sixth ends in a
    // failure.
    if (hop >= kMaxRedirects) return SendFailure{"Number of redirects hit maximum amount", false, false};
    auto next = resolve_location(current.url, *location);
    if (!next) return SendFailure{"Redirected to an address that is not http or https", false, false};
    // The Authorization header must not reach another scheme, host or port than the one it was
    // meant for. Ports compare as written, so a default port that is newly spelled out drops it
    // too.
    if (origin_of(*next) != origin_of(current.url))
      std::erase_if(current.headers, [](const auto& h) { return iequals_ascii(h.first, "authorization"); });
    // 303 turns any method into GET, 301 and 302 only a POST, as browsers do; 307 and 308 keep the
    // method.
    if (reply->status == 303 || ((reply->status == 301 || reply->status == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.clear();
      current.stream.reset();
    }
    current.url = *next;
  }
}

Result<PublishClient> publish_http_client(const PublishEnv& env) {
  if (env.request_limit.count() <= 0) return fail("Could not start the HTTP client: {}", "no request time limit");
  return PublishClient(env.request_limit);
}

std::string publish_error_text(std::string_view context, long status, std::string_view raw_body) {
  const std::string body = utf8_lossy(raw_body);
  std::string detail = first_chars(body, kDetailChars);
  auto parsed = parse_json(body);
  if (parsed) {
    // {"error":"invalid_grant","error_description":"Expired"} has no object under error, so the
    // first two searches miss and the third gives Expired. If the member found is not a text, the
    // first 300 characters of the body stand.
    const Json* found = find_member(*parsed, {"error", "message"});
    if (!found) found = find_member(*parsed, {"error", "error_user_msg"});
    if (!found) found = find_member(*parsed, {"error_description"});
    if (found && found->is_string()) detail = found->get<std::string>();
  }
  return fmt::format("{} failed (HTTP {}): {}", context, status, trim_unicode(utf8_lossy(detail)));
}

std::string publish_error_text(std::string_view context, const Reply& reply) {
  return publish_error_text(context, reply.status, reply.body);
}

// ---- rules ----------------------------------------------------------------

namespace {

// The characters of base64 that `secret` alone decides when it starts
// `lead` bytes into the encoded bytes: what survives of it inside a longer
// encoded text, in both alphabets.
void add_base64_forms(std::vector<std::string>& forms, const std::string& secret, std::size_t lead) {
  std::string encoded = base64_encode(std::string(lead, '\0') + secret);
  // Pushed ahead of the shortened form: hide_whole() runs in this order and would otherwise leave
  // the last characters and the padding behind.
  if (lead == 0) forms.push_back(encoded);  // alone, with its padding
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  // A base64 character holds 6 bits, so one byte before the secret reaches into 2 characters and
  // two bytes into 3. An 8-byte secret with lead 1 encodes to 12 characters, of which 10 remain;
  // with lead 2 there are 14 without padding, less 3 and 1, again 10.
  const std::size_t head = lead == 0 ? 0 : lead + 1;  // characters mixed with the bytes before
  const std::size_t tail = (lead + secret.size()) % 3 == 0 ? 0 : 1;  // the last one is mixed with what follows
  if (encoded.size() <= head + tail) return;
  std::string inner = encoded.substr(head, encoded.size() - head - tail);
  forms.push_back(inner);
  std::replace(inner.begin(), inner.end(), '+', '-');
  std::replace(inner.begin(), inner.end(), '/', '_');
  forms.push_back(std::move(inner));
}

// Every way a service was seen to send a token back: as sent, as a form or
// query encodes it, as a JSON text escapes it, and base64 of it; compared
// without regard to case, since some upper-case what they echo.
std::vector<std::string> secret_forms(const std::string& secret) {
  const std::string quoted = json_quote(secret);
  std::vector<std::string> forms = {secret, url_encode(secret), quoted.substr(1, quoted.size() - 2)};
  // Where a secret starts within a 3-byte group decides its base64 characters, so leads 0, 1 and 2
  // cover the possible positions.
  for (std::size_t lead = 0; lead < 3; ++lead) add_base64_forms(forms, secret, lead);
  for (auto& f : forms) f = to_lower_ascii(f);
  return forms;
}

// Replaces each whole occurrence of `form` (lower case) in `text`, whose
// lower-cased copy is `lowered`.
void hide_whole(std::string& text, std::string& lowered, const std::string& form) {
  if (form.empty()) return;
  // Both strings get the same replacement, so an index found in the lower-cased copy stays valid
  // in the original. The search resumes behind the inserted marker.
  for (std::size_t at = lowered.find(form); at != std::string::npos; at = lowered.find(form, at + kHidden.size())) {
    text.replace(at, form.size(), kHidden);
    lowered.replace(at, form.size(), kHidden);
  }
}

}  // namespace

std::string hide_secrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const auto& secret : secrets) {
    // Real tokens are long; hiding a two-letter test value would only
    // shred the message around it.
    if (secret.size() < kMinSecret) continue;
    for (auto& f : secret_forms(secret)) forms.push_back(std::move(f));
  }
  if (forms.empty()) return text;
  std::string lowered = to_lower_ascii(text);
  for (const auto& form : forms) hide_whole(text, lowered, form);

  // What is left of a token cut short (its head, its tail, any stretch of
  // it): every run of kMinSecret characters that also stands in one of its
  // forms goes, overlapping runs as one.
  std::unordered_set<std::string_view> pieces;
  // The views point into the strings of forms, which must not change while pieces is in use.
  for (const auto& form : forms)
    for (std::size_t i = 0; i + kMinSecret <= form.size(); ++i) pieces.insert(std::string_view(form).substr(i, kMinSecret));
  std::vector<bool> hidden(text.size(), false);
  bool any = false;
  // A 10-character remnant matches at three start positions, which together mark its 10 bytes and
  // come out as one marker.
  for (std::size_t i = 0; i + kMinSecret <= lowered.size(); ++i) {
    if (!pieces.count(std::string_view(lowered).substr(i, kMinSecret))) continue;
    std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(i), hidden.begin() + static_cast<std::ptrdiff_t>(i + kMinSecret), true);
    any = true;
  }
  if (!any) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!hidden[i]) {
      out.push_back(text[i++]);
      continue;
    }
    out += kHidden;
    while (i < text.size() && hidden[i]) ++i;
  }
  return out;
}

std::string upload_file_name(std::string_view raw, std::string_view fallback) {
  const std::filesystem::path path{std::string(raw)};
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(fallback);
  return name;
}

std::string path_segment(std::string_view id) {
  std::string out = url_encode(id);
  std::string safe;
  // Runs after url_encode(), so the percent sign it adds is not encoded again; "a.b" becomes
  // a%2Eb.
  for (char c : out) safe += c == '.' ? std::string("%2E") : std::string(1, c);
  return safe;
}

bool is_container_id(std::string_view id) {
  // Lets 1 to 127 letters, digits, underscores and hyphens through, so an id put unencoded into an
  // address cannot add a slash, question mark or ampersand to it.
  if (id.empty() || id.size() > 127) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  });
}

std::string ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string first_chars(std::string_view raw, std::size_t n) {
  const std::string text = utf8_lossy(raw);
  // i moves by whole sequences while count counts characters, so a cut never splits one: "é1" with
  // n = 1 keeps the two bytes of é.
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count)
    i += utf8_sequence_length(static_cast<unsigned char>(text[i]));
  return text.substr(0, std::min(i, text.size()));
}

Json json_or_null(std::string_view body) {
  auto parsed = parse_json(body);
  // Null stands for unreadable, and text_member() finds nothing in it, so callers handle a broken
  // body like a missing field.
  return parsed ? std::move(*parsed) : Json();
}

const Json* find_member(const Json& value, std::initializer_list<std::string_view> keys) {
  // The result points into value, which has to outlive it. A member holding null is found and
  // returned; nullptr means that a key was missing or a step was not an object.
  const Json* at = &value;
  for (auto key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(std::string(key));
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::string> text_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(std::string(key));
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string base_setting(const Settings& s, std::string_view key, std::string_view fallback) {
  // Callers append paths that begin with a slash, so trailing ones go. A value of slashes alone,
  // like an absent one, ends in the fallback.
  std::string v = s.text_opt(key).value_or("");
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace zem::publishing
