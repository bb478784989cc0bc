/*
 * Runs one blocking HTTP exchange per call through a libcurl that is loaded at run time and shared
 * by the whole process. http_request hands libcurl an Exchange on its own stack; the callbacks get
 * it back as their user pointer and fill the response or pass data to the caller's functions. A
 * callback can stop the transfer only by its return value, so it leaves the reason in a flag of
 * the Exchange, read afterwards to choose the failure kind.
 */
#include "core/http_client.hpp"

#include <dlfcn.h>

// The library is reached through the pointers below, never by its macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/utf8.hpp"

namespace zem {

namespace {

// libcurl is opened on the first request instead of being linked: it brings
// two dozen libraries of its own (TLS, SSH, LDAP, Kerberos, IDN, ...) whose
// loading and relocation at every start cost a short-lived process (the
// harness answering one command) more than the command, and most processes
// never make a request.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// nullptr when the library cannot be opened.
const CurlApi* curl_api() {
  // The static's initializer runs once even when several threads make the first request together,
  // so global_init is called once and before the first handle. A failure is kept too: later calls
  // get nullptr without another try.
  static const CurlApi* api = []() -> const CurlApi* {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static CurlApi a;
    bool found = true;
    auto take = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      // One missing symbol keeps this false for good, so a table with a null entry is never handed
      // out.
      found = found && fn;
    };
    take(a.global_init, "curl_global_init");
    take(a.easy_init, "curl_easy_init");
    take(a.easy_setopt, "curl_easy_setopt");
    take(a.easy_getinfo, "curl_easy_getinfo");
    take(a.easy_perform, "curl_easy_perform");
    take(a.easy_cleanup, "curl_easy_cleanup");
    take(a.easy_strerror, "curl_easy_strerror");
    take(a.slist_append, "curl_slist_append");
    take(a.slist_free_all, "curl_slist_free_all");
    if (!found) return nullptr;
    a.global_init(CURL_GLOBAL_DEFAULT);
    return &a;
  }();
  return api;
}

struct Exchange {
  const HttpRequest* req;
  HttpResponse* resp;
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  std::size_t upload_offset = 0;
  bool too_large = false;
  bool aborted = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  if (ex->req->on_body) {
    if (!ex->req->on_body(std::string_view(data, len))) {
      ex->aborted = true;
      return 0;
    }
    return len;
  }
  // Checked before appending, so the body stays within the cap: with a cap of 10 and 8 bytes held,
  // a chunk of 3 is refused. Returning 0 for a chunk that is not empty makes libcurl end the
  // transfer.
  if (ex->resp->body.size() + len > ex->req->max_response_bytes) {
    ex->too_large = true;
    return 0;
  }
  ex->resp->body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The blank line ends a head, so its headers are complete by now. The status is asked of the
  // handle because resp->status is set only after the transfer.
  if (line.empty() && ex->req->on_response_head) {
    long status = 0;
    ex->api->easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    // Interim (1xx) heads, and redirects that are followed, precede the final one.
    const bool followed = ex->req->follow_redirects && status >= 300 && status < 400;
    // With redirects followed, a 302 is passed over here; without, it is the final answer and is
    // reported.
    if (status >= 200 && !followed && !ex->req->on_response_head(status, ex->resp->headers)) {
      ex->aborted = true;
      return 0;
    }
    return len;
  }
  if (line.rfind("HTTP/", 0) == 0) {
    ex->resp->headers.clear();  // a new response (redirect, 100-continue)
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(line.substr(0, colon));
  std::string value(trim_unicode(line.substr(colon + 1)));
  ex->resp->headers.emplace_back(std::move(name), std::move(value));
  return len;
}

// Returning 0 tells libcurl the body is over. A 10-byte body with room for 4 goes out as 4, 4, 2
// and then 0; the offset never passes the size, so `left` cannot wrap.
std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t cap = size * n;
  if (ex->req->upload) return ex->req->upload(buffer, cap);
  const std::string& body = ex->req->body;
  std::size_t left = body.size() - ex->upload_offset;
  std::size_t take = left < cap ? left : cap;
  std::memcpy(buffer, body.data() + ex->upload_offset, take);
  ex->upload_offset += take;
  return take;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->req->on_progress &&
      !ex->req->on_progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal))) {
    ex->aborted = true;
    return 1;
  }
  return 0;
}

// Asked only when no callback set a flag. A connect that takes too long also counts as kTimeout,
// since libcurl has one code for its time limits.
HttpFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::kTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::kConnect;
    case CURLE_ABORTED_BY_CALLBACK: return HttpFailure::kAborted;
    default: return HttpFailure::kOther;
  }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

Result<HttpResponse> http_request(const HttpRequest& req, HttpError* error_out) {
  HttpResponse resp;
  Exchange ex{&req, &resp};
  auto report = [&](HttpFailure kind, std::string message) -> Error {
    if (error_out) *error_out = HttpError{kind, message};
    return Error(std::move(message));
  };

  const CurlApi* api = curl_api();
  if (!api) return report(HttpFailure::kOther, "HTTP client could not start");
  ex.api = api;
  CURL* curl = api->easy_init();
  if (!curl) return report(HttpFailure::kOther, "HTTP client could not start");
  ex.curl = curl;
  struct curl_slist* headers = nullptr;
  // slist_append copies the text, so the temporary may go. The list itself is not copied by
  // easy_setopt and must live until the transfer is over.
  for (const auto& [k, v] : req.headers) headers = api->slist_append(headers, (k + ": " + v).c_str());
  bool has_body = req.upload || !req.body.empty();
  if (has_body && !req.upload_size && req.upload)
    headers = api->slist_append(headers, "Transfer-Encoding: chunked");
  // curl would otherwise wait for "100 Continue" before sending large bodies.
  headers = api->slist_append(headers, "Expect:");

  api->easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  // easy_setopt is variadic and reads a long for such options, so numbers are passed as 1L or
  // cast. This one keeps libcurl from using signals, which act on the whole process, for its
  // timeouts.
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  api->easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  api->easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same schemes as the first address, so a server cannot send the
  // client on to ftp.
  api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  api->easy_setopt(curl, CURLOPT_MAXREDIRS, req.max_redirects);
  if (req.no_proxy) api->easy_setopt(curl, CURLOPT_NOPROXY, "*");
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.timeout.count() > 0)
    api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.low_speed_time.count() > 0) {
    api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_time.count()));
    api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
  }
  if (req.on_progress) {
    api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api->easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  }
  // HEAD needs NOBODY, or libcurl would wait for a body that does not come. A GET without a body
  // keeps libcurl's defaults.
  if (req.method == "HEAD") {
    api->easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" || has_body) {
    // UPLOAD alone would make the request a PUT; this replaces the method's name in the request
    // line.
    api->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // A POST, PUT or PATCH with no body goes this way too and declares length 0; a DELETE without
    // a body does not.
    if (has_body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      api->easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      api->easy_setopt(curl, CURLOPT_READFUNCTION, &on_read);
      api->easy_setopt(curl, CURLOPT_READDATA, &ex);
      if (req.upload_size)
        api->easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*req.upload_size));
      else if (!req.upload)
        api->easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  CURLcode code = api->easy_perform(curl);
  if (code == CURLE_OK) {
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
    // The string belongs to the handle, so it is copied before easy_cleanup frees it.
    char* final_url = nullptr;
    api->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url);
    if (final_url) resp.final_url = final_url;
  }
  api->slist_free_all(headers);
  api->easy_cleanup(curl);

  // Tested before the code: a refused chunk ends as a write error, which classify would turn into
  // kOther.
  if (ex.too_large) return report(HttpFailure::kTooLarge, "response too large");
  if (code != CURLE_OK) {
    HttpFailure kind = ex.aborted ? HttpFailure::kAborted : classify(code);
    return report(kind, api->easy_strerror(code));
  }
  return resp;
}

// Three output bytes per input byte is the most it can need. Bytes are taken as unsigned, so the
// UTF-8 pair C3 A9 becomes %C3%A9; a space becomes %20, not a plus sign.
std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace zem
