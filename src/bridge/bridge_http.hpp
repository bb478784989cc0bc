// The bridge's requests and answers as route handlers see them, free of the
// HTTP library so that only the server's own file pulls it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unique_fd.hpp"

namespace zem::bridge {

// Request header fields in arrival order; names compare without case. The
// views point into the server's parser and live as long as the request.
class RequestHeaders {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
  };

  void add(std::string_view name, std::string_view value) { fields_.push_back({name, value}); }
  void clear() { fields_.clear(); }

  // The first field of that name.
  std::optional<std::string_view> first(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

enum class Method { kGet, kPost, kOptions, kOther };

struct BridgeRequest {
  Method method = Method::kOther;
  std::string_view path;   // the target without its query
  std::string_view param;  // the {id} segment, when the route has one
  RequestHeaders headers;
  std::string body;  // empty for routes that read none
};

// A body streamed from an open file; the server reads `size` bytes from
// offset 0 with pread.
struct FileBody {
  UniqueFd fd;
  std::uint64_t size = 0;
};

struct BridgeResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string_view, std::string>> headers;  // names are literals
  std::string body;
  std::optional<FileBody> file;
  // Route answers carry the bridge's response headers; the body reader's
  // refusals do not.
  bool bridge_headers = true;

  BridgeResponse() { headers.reserve(6); }
  explicit BridgeResponse(unsigned s) : status(s) { headers.reserve(6); }

  // Sets a header, replacing an earlier value of the same name.
  BridgeResponse& set(std::string_view name, std::string value);
  const std::string* find(std::string_view name) const;
};

// Plain-text and JSON answers with their content types.
BridgeResponse text_response(unsigned status, std::string text);
BridgeResponse json_response(unsigned status, std::string json_text);

}  // namespace zem::bridge
