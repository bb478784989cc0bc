/*
 * Looks up request fields and builds answers, matching header names without ASCII case in both
 * directions. The two answer helpers go through set, so a handler that sets another content type
 * later replaces theirs instead of adding a second line.
 */
#include "bridge/bridge_http.hpp"

#include "core/utf8.hpp"

namespace zem::bridge {

std::optional<std::string_view> RequestHeaders::first(std::string_view name) const {
  for (const auto& f : fields_)
    if (iequals_ascii(f.name, name)) return f.value;
  return std::nullopt;
}

std::size_t RequestHeaders::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& f : fields_)
    if (iequals_ascii(f.name, name)) ++n;
  return n;
}

BridgeResponse& BridgeResponse::set(std::string_view name, std::string value) {
  for (auto& h : headers) {
    if (iequals_ascii(h.first, name)) {
      h.second = std::move(value);
      return *this;
    }
  }
  // Only a view of the name is stored, so its text must outlive the response; write_head reads it
  // when the answer is sent.
  headers.emplace_back(name, std::move(value));
  return *this;
}

const std::string* BridgeResponse::find(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals_ascii(h.first, name)) return &h.second;
  return nullptr;
}

BridgeResponse text_response(unsigned status, std::string text) {
  BridgeResponse r(status);
  r.set("content-type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

BridgeResponse json_response(unsigned status, std::string json_text) {
  BridgeResponse r(status);
  r.set("content-type", "application/json");
  r.body = std::move(json_text);
  return r;
}

}  // namespace zem::bridge
