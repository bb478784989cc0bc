// What every publish flow shares: the remote hosts (all settings), the
// injectable wait between status checks, one HTTP client per call with a
// 20-minute bound per request, bodies streamed from disk, error bodies read
// up to 64 KiB, and the sentence a failed reply becomes.
//
// Tokens travel in headers, form bodies and (for the Graph API) query
// strings, so no text built here ever comes from a URL or a request: a
// transport failure is described by curl's code alone, and every message a
// flow returns is passed through `hide_secrets` with the call's tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace zem::publishing {

// Base addresses without a trailing slash.
struct PublishHosts {
  std::string account_service;  // upload relay and account check
  std::string instagram_graph;  // Graph API with its version path, for the relay flow
  std::string graph;            // Graph API host (version path added per call)
  std::string graph_video;      // Graph API video host
  std::string graph_upload;     // Graph API resumable upload host
  std::string google_api;       // YouTube Data API and Drive
  std::string google_token;     // Google's token endpoint, to renew a login
  std::string youtube_web;      // links to uploaded videos
  std::string facebook_web;     // links to posted Page videos
  // https bases a request may name instead of `account_service`.
  std::vector<std::string> allowed_account_bases;

  static PublishHosts from(const Settings& settings);
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Where a flow runs: hosts, limits, the wait between status checks and the
// folders. Commands build it from the application; tests build their own.
struct PublishEnv {
  PublishHosts hosts;
  Folders folders;
  std::chrono::milliseconds request_limit{std::chrono::seconds(1200)};
  std::chrono::milliseconds status_wait{std::chrono::seconds(5)};
  Sleeper sleep;  // sleeps the calling thread when empty
  const Settings* settings = nullptr;
  // Told each stage a publish reaches ("uploading", "processing",
  // "publishing"); nobody is told when empty.
  std::function<void(std::string_view stage)> on_stage;

  static PublishEnv from(const Settings& settings, const Folders& folders);
  void wait(std::chrono::milliseconds d) const;
  void stage(std::string_view name) const {
    if (on_stage) on_stage(name);
  }
  // A per-request time limit named by `key` (seconds), `fallback` otherwise.
  std::chrono::milliseconds limit(std::string_view key, std::int64_t fallback_secs) const;
};

// ---- request bodies -------------------------------------------------------

// A local file opened for streaming: its size is taken once, and at most
// that many bytes are ever sent.
struct FileChunk {
  std::shared_ptr<int> fd;  // closed with the last copy
  std::uint64_t size = 0;
};

// Opens `path` for reading; the error is the system's text.
Result<FileChunk> open_upload_file(const std::filesystem::path& path);

// Bytes held in memory as an anonymous file, to go where a file goes.
Result<FileChunk> memory_upload_file(std::string_view bytes);

// The first `limit` + 1 bytes of `path` at most (more means too large),
// nullopt when there is no such file; other failures are the system's text.
Result<std::optional<std::string>> read_file_capped(const std::filesystem::path& path, std::uint64_t limit);

// A body made of texts and files, sent in order with a known length.
class StreamBody {
 public:
  void add(std::string text);
  void add(FileChunk file);
  std::uint64_t size() const;
  // Fills `buffer`; 0 at the end. A read error ends the body early, which
  // fails the request (the announced length is not reached).
  std::size_t read(char* buffer, std::size_t capacity);

 private:
  std::vector<std::variant<std::string, FileChunk>> pieces_;
  std::size_t index_ = 0;
  std::uint64_t offset_ = 0;
};

// multipart/form-data with text fields and file parts.
class MultipartForm {
 public:
  MultipartForm();
  void text(std::string_view name, std::string_view value);
  void file(std::string_view name, std::string_view file_name, std::string_view content_type, FileChunk file);
  std::string content_type() const;
  // Closes the form; the form cannot be added to afterwards.
  std::shared_ptr<StreamBody> finish();

 private:
  std::string boundary_;
  std::shared_ptr<StreamBody> body_;
};

// application/x-www-form-urlencoded, fields in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// ---- the client -----------------------------------------------------------

struct Outgoing {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;                    // sent unless `stream` is set
  std::shared_ptr<StreamBody> stream;  // a body read while sending
  std::chrono::milliseconds timeout{0};  // 0: the client's bound
  // Redirects are followed by hand; "Authorization" only goes along while
  // the scheme, host and port stay the same.
  bool follow_redirects = false;
};

// Takes the body of a 2xx reply as it arrives instead of keeping it.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status begin() = 0;
  virtual Status write(std::string_view chunk) = 0;
};

struct Reply {
  long status = 0;
  HttpHeaders headers;
  std::string body;  // a non-2xx body: at most its first 64 KiB
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

struct SendFailure {
  std::string message;     // curl's text, or the sink's error
  bool answered = false;   // the reply's head had arrived
  bool local = false;      // the sink failed, not the transfer
};

class PublishClient {
 public:
  explicit PublishClient(std::chrono::milliseconds limit) : limit_(limit) {}
  // The reply (any status), or why none (or only part of one) arrived.
  // With `sink` a 2xx body goes there; a 2xx body kept in memory may be at
  // most 16 MiB.
  std::variant<Reply, SendFailure> send(const Outgoing& request, BodySink* sink = nullptr) const;

 private:
  std::chrono::milliseconds limit_;
};

// A new client bounded by the environment's request limit, or
// "Could not start the HTTP client: {}".
Result<PublishClient> publish_http_client(const PublishEnv& env);

// A service address from settings without its trailing '/', or `fallback`
// when the setting is missing or blank.
std::string base_setting(const Settings& s, std::string_view key, std::string_view fallback);

// "{context} failed (HTTP {status}): {detail}" for a reply outside 2xx.
std::string publish_error_text(std::string_view context, const Reply& reply);
std::string publish_error_text(std::string_view context, long status, std::string_view body);

// ---- small rules ----------------------------------------------------------

// `text` with every occurrence of each secret (of 8 bytes or more) replaced.
std::string hide_secrets(std::string text, const std::vector<std::string>& secrets);

// The last component of `path` when it is a usable, valid UTF-8 name, else `fallback`.
std::string upload_file_name(std::string_view path, std::string_view fallback);

// One percent-encoded path segment (dots too, so "." and ".." stay data).
std::string path_segment(std::string_view id);

// A media container id: 1 to 127 of [0-9A-Za-z_-].
bool is_container_id(std::string_view id);

std::string ascii_digits(std::string_view text);
std::string trimmed(std::string_view text);
bool is_blank(std::string_view text);
// The first `n` Unicode characters (invalid bytes count as replaced ones).
std::string first_chars(std::string_view text, std::size_t n);

// The reply's JSON, or null when the body is not JSON.
Json json_or_null(std::string_view body);
// The value under nested object members, or nullptr.
const Json* find_member(const Json& value, std::initializer_list<std::string_view> keys);
// member of an object when it is a string
std::optional<std::string> text_member(const Json& value, std::string_view key);

}  // namespace zem::publishing
