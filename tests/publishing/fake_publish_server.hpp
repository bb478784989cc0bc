// A scriptable stand-in for the remote services the publish flows talk to
// (account service, Graph API and its upload and video hosts, Google APIs,
// Drive), on 127.0.0.1 with port 0. A scenario is data: for each method and
// path a sequence of replies, the last one repeating; every request lands in
// a log. Replies may name the server itself: "{self}" becomes
// http://127.0.0.1:PORT and "{other}" http://localhost:PORT, the same server
// under another host name.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_http.hpp"

namespace zem::test {

struct LoggedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", raw
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // "" when absent
  bool has_header(const std::string& name) const;
  std::string everything() const;  // request line, headers and body, for audits
};

struct Scripted {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;           // bytes sent as they are (a cut body, a broken peer)
  bool close = false;        // close without an answer
};

Scripted json_reply(int status, const std::string& json);
Scripted text_reply(int status, const std::string& text);
// A reply whose head announces `announced` bytes and whose body stops early.
Scripted cut_reply(const std::string& body_start, std::size_t announced);
Scripted redirect_reply(int status, const std::string& location);
Scripted bytes_reply(int status, const std::string& bytes);
Scripted closed_reply();  // the connection closes without an answer

class FakePublishServer {
 public:
  FakePublishServer();
  // Replies for METHOD PATH (path without query), in order; the last repeats.
  void script(const std::string& method, const std::string& path, std::vector<Scripted> replies);
  std::string base() const;        // http://127.0.0.1:PORT
  std::string other_base() const;  // http://localhost:PORT
  std::vector<LoggedRequest> log() const;
  std::vector<LoggedRequest> requests_to(const std::string& method, const std::string& path) const;

 private:
  FakeResponse answer(const FakeRequest& request);

  mutable std::mutex mu_;
  std::map<std::string, std::vector<Scripted>> routes_;
  std::map<std::string, std::size_t> served_;
  std::vector<LoggedRequest> log_;
  LoopbackHttpServer server_;
};

// Form fields of an application/x-www-form-urlencoded body or a query, in order.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& encoded);

struct MultipartPart {
  std::string name, file_name, content_type, data;
  bool is_file = false;
};
std::vector<MultipartPart> multipart_parts(const std::string& content_type, const std::string& body);

}  // namespace zem::test
