/*
 * Plays back scripted HTTP replies on the loopback interface and records what it was sent.
 * script() files a list of replies under "METHOD path"; for each request the handler answer() logs
 * it, picks a reply by how often that route was served, fills in the host placeholders and hands
 * it back. One mutex covers the routes, the counts and the log, which the test and the handler
 * share. Routes have to be scripted before the code under test calls them, or it gets a 404. The
 * free functions build replies and take form and multipart bodies apart for assertions.
 */
#include "publishing/fake_publish_server.hpp"

#include <strings.h>

#include "core/hex.hpp"

namespace zem::test {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Plus signs become blanks before the percent escapes are decoded: "a+b%2Bc" gives "a b+c". In the
// other order the escaped plus would turn into a blank too. A broken escape yields a visible
// marker, so a comparison fails readably.
std::string decode_form(const std::string& s) {
  std::string plus = s;
  for (auto& c : plus)
    if (c == '+') c = ' ';
  return percent_decode_strict(plus).value_or("<bad escape>");
}

}  // namespace

// Names match without regard to case and the first match wins. An absent header and an empty one
// both give "", so use has_header to tell them apart.
std::string LoggedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

bool LoggedRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  return false;
}

std::string LoggedRequest::everything() const {
  std::string all = method + " " + path + "?" + query + "\n";
  for (const auto& [k, v] : headers) all += k + ": " + v + "\n";
  return all + body;
}

Scripted json_reply(int status, const std::string& json) {
  Scripted s = bytes_reply(status, json);
  // Replaces the list set by bytes_reply rather than adding to it, so the reply carries a single
  // Content-Type.
  s.headers = {{"Content-Type", "application/json"}};
  return s;
}

Scripted text_reply(int status, const std::string& text) {
  Scripted s = bytes_reply(status, text);
  s.headers = {{"Content-Type", "text/plain"}};
  return s;
}

Scripted cut_reply(const std::string& body_start, std::size_t announced) {
  Scripted s;
  s.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(announced) +
          "\r\nConnection: close\r\n\r\n" + body_start;
  return s;
}

Scripted redirect_reply(int status, const std::string& location) {
  Scripted s;
  s.status = status;
  s.headers = {{"Location", location}};
  return s;
}

Scripted bytes_reply(int status, const std::string& bytes) {
  Scripted s;
  s.status = status;
  s.headers = {{"Content-Type", "application/octet-stream"}};
  s.body = bytes;
  return s;
}

Scripted closed_reply() {
  Scripted s;
  s.close = true;
  return s;
}

// Members are built in declaration order and server_ is declared last, so the mutex, routes and
// log exist before a request can reach answer().
FakePublishServer::FakePublishServer() : server_([this](const FakeRequest& r) { return answer(r); }) {}

std::string FakePublishServer::base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
std::string FakePublishServer::other_base() const { return "http://localhost:" + std::to_string(server_.port()); }

void FakePublishServer::script(const std::string& method, const std::string& path, std::vector<Scripted> replies) {
  std::lock_guard lock(mu_);
  routes_[method + " " + path] = std::move(replies);
  // Scripting a route again replaces its replies and starts from the first one.
  served_[method + " " + path] = 0;
}

std::vector<LoggedRequest> FakePublishServer::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<LoggedRequest> FakePublishServer::requests_to(const std::string& method, const std::string& path) const {
  std::vector<LoggedRequest> out;
  // log() takes the lock and returns a copy. Locking mu_ here as well would deadlock, as
  // std::mutex is not recursive.
  for (auto& r : log())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

FakeResponse FakePublishServer::answer(const FakeRequest& request) {
  LoggedRequest logged;
  logged.method = request.method;
  auto q = request.target.find('?');
  logged.path = request.target.substr(0, q);
  // Needs its own test for npos: npos + 1 wraps to 0 and would return the whole target as the
  // query. "/a?x=1" splits into "/a" and "x=1".
  logged.query = q == std::string::npos ? "" : request.target.substr(q + 1);
  logged.headers = request.headers;
  logged.body = request.body;
  Scripted reply;
  {
    std::lock_guard lock(mu_);
    // Logged before the route is looked up, so requests to unknown paths and those answered by
    // closing show up too.
    log_.push_back(logged);
    auto it = routes_.find(logged.method + " " + logged.path);
    if (it == routes_.end() || it->second.empty()) {
      reply = json_reply(404, R"({"error":{"message":"no such route on the fake server"}})");
    } else {
      auto& n = served_[it->first];
      // With two replies, requests one, two and three get index 0, 1 and 1. The empty list was
      // ruled out above, so size() - 1 cannot wrap.
      reply = it->second[std::min(n, it->second.size() - 1)];
      ++n;
    }
  }
  FakeResponse out;
  out.status = reply.status;
  out.body = reply.body;
  out.raw = reply.raw;
  out.close_without_answer = reply.close;
  for (auto [k, v] : reply.headers) {
    replace_all(v, "{self}", base());
    replace_all(v, "{other}", other_base());
    out.headers.emplace_back(k, v);
  }
  // In bodies only "{self}" is filled in; "{other}" works in header values alone, and raw replies
  // go out untouched.
  replace_all(out.body, "{self}", base());
  return out;
}

std::vector<std::pair<std::string, std::string>> form_fields(const std::string& encoded) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  // "a=1&b" gives {a, 1} and {b, ""}; a trailing "&" adds a pair of empty strings, and empty input
  // gives no pairs.
  while (pos <= encoded.size() && !encoded.empty()) {
    auto amp = encoded.find('&', pos);
    std::string pair = encoded.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    out.emplace_back(decode_form(pair.substr(0, eq)), eq == std::string::npos ? "" : decode_form(pair.substr(eq + 1)));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::vector<MultipartPart> multipart_parts(const std::string& content_type, const std::string& body) {
  std::vector<MultipartPart> parts;
  auto b = content_type.find("boundary=");
  if (b == std::string::npos) return parts;
  // Takes the rest of the header as the boundary, so it must come last and unquoted.
  const std::string delim = "--" + content_type.substr(b + 9);
  std::size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    auto head_end = body.find("\r\n\r\n", pos);
    auto next = body.find("\r\n" + delim, head_end);
    // A part without a complete head or a following delimiter is dropped; the parts before it are
    // kept.
    if (head_end == std::string::npos || next == std::string::npos) break;
    std::string head = body.substr(pos, head_end - pos);
    MultipartPart part;
    part.data = body.substr(head_end + 4, next - head_end - 4);
    // Finds the first key=" in the head. Since filename=" also contains name=", the name has to
    // stand before the file name.
    auto field = [&](const std::string& key) -> std::string {
      auto at = head.find(key + "=\"");
      if (at == std::string::npos) return "";
      at += key.size() + 2;
      return head.substr(at, head.find('"', at) - at);
    };
    part.name = field("name");
    part.is_file = head.find("filename=\"") != std::string::npos;
    part.file_name = field("filename");
    auto ct = head.find("Content-Type: ");
    // 14 is the length of "Content-Type: ". When no line break follows, the count is huge and
    // substr stops at the end of the head.
    if (ct != std::string::npos) part.content_type = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
    parts.push_back(part);
    // Skips the CRLF and lands on the delimiter, where the top of the loop expects to be.
    pos = next + 2;
  }
  return parts;
}

}  // namespace zem::test
