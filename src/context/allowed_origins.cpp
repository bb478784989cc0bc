/*
 * Turns user-allowed addresses into a normal form, keeps them in a JSON file and merges them into
 * the page policy. page_origin is the gate for text: load_allowed_origins passes each stored
 * string through it again, so hand-edited entries are normalised or dropped. with_allowed_origins
 * then extends both the policy text and the CORS patterns, which have to change together for a
 * request to get through.
 */
#include "context/allowed_origins.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "context/csp.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"

namespace zem::context {

namespace {

constexpr std::size_t kMaxFileBytes = 1u << 20;

// The cast matters because std::isalnum is undefined for negative char values.
bool host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; }

}  // namespace

std::optional<std::string> page_origin(std::string_view text) {
  std::string s(text);
  std::string scheme;
  for (const char* candidate : {"https://", "http://"}) {
    const std::string_view prefix(candidate);
    if (s.size() > prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      scheme = std::string(prefix);
      break;
    }
  }
  if (scheme.empty()) return std::nullopt;
  std::string authority = s.substr(scheme.size());
  if (!authority.empty() && authority.back() == '/') authority.pop_back();
  if (authority.empty()) return std::nullopt;
  const auto colon = authority.find(':');
  std::string host = authority.substr(0, colon);
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' || host.front() == '-' ||
      !std::all_of(host.begin(), host.end(), host_char))
    return std::nullopt;
  std::transform(host.begin(), host.end(), host.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  std::string origin = scheme + host;
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // The order protects std::stoi: it sees only one to five digits, so it can neither throw nor
    // overflow. 65535 passes, 65536 does not.
    if (port.empty() || port.size() > 5 || port.front() == '0' ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(port) > 65535)
      return std::nullopt;
    origin += ":" + port;
  }
  return origin;
}

std::vector<std::string> load_allowed_origins(const std::filesystem::path& roaming) {
  std::ifstream in(roaming / kAllowedOriginsFile, std::ios::binary);
  if (!in) return {};
  std::string text;
  // One byte beyond the limit is requested so that an oversized file shows itself by its length. A
  // shorter file ends the read early, and gcount gives its real size.
  text.resize(kMaxFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) return {};
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& entry : *parsed) {
    if (!entry.is_string()) continue;
    auto origin = page_origin(entry.get<std::string>());
    if (origin && std::find(out.begin(), out.end(), *origin) == out.end()) out.push_back(std::move(*origin));
  }
  return out;
}

// Replaces the whole file, so the caller passes the full list and not just the new origin. The
// returned Status is that of the write.
Status store_allowed_origins(const std::filesystem::path& roaming, const std::vector<std::string>& origins) {
  std::error_code ec;
  std::filesystem::create_directories(roaming, ec);
  Json list = Json::array();
  for (const auto& o : origins) list.push_back(o);
  return write_file_atomic(roaming / kAllowedOriginsFile, to_json_text(list) + "\n");
}

bool connect_src_names(const SecurityConfig& security, std::string_view origin) {
  for (const auto& [name, sources] : parse_csp(security.csp))
    if (name == "connect-src") return std::find(sources.begin(), sources.end(), origin) != sources.end();
  return false;
}

// Works on its own copy and returns it. Origins join an existing "connect-src"; no such directive
// is created when the policy lacks one.
SecurityConfig with_allowed_origins(SecurityConfig security, const std::vector<std::string>& origins) {
  auto directives = parse_csp(security.csp);
  for (auto& [name, sources] : directives) {
    if (name != "connect-src") continue;
    for (const auto& origin : origins)
      if (std::find(sources.begin(), sources.end(), origin) == sources.end()) sources.push_back(origin);
  }
  security.csp = join_csp(directives);
  for (const auto& origin : origins) {
    std::string pattern = cors_pattern(origin);
    if (std::find(security.cors_allowlist.begin(), security.cors_allowlist.end(), pattern) ==
        security.cors_allowlist.end())
      security.cors_allowlist.push_back(std::move(pattern));
  }
  return security;
}

}  // namespace zem::context
