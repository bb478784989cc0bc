// Network addresses the user allowed from the app (a provider of their own,
// a service a workflow step calls): each joins the origins the page policy's
// "connect-src" and the web view's CORS allow-list admit, without a restart.
// They are kept in "allowed-origins.json" in the roaming folder, a JSON array
// of origins; only the host's own confirmation adds to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_config.hpp"
#include "core/result.hpp"

namespace zem::context {

inline constexpr char kAllowedOriginsFile[] = "allowed-origins.json";

// The origin a text names, as the policy writes it ("https://host" or
// "https://host:port", scheme and host in lower case), or nothing: only
// http and https, a host name or IPv4 address, an optional port, no user
// name, path, query, wildcard or white space (a trailing "/" is allowed).
std::optional<std::string> page_origin(std::string_view text);

// The stored origins; a missing or unreadable file, or an entry that is not
// an origin, gives nothing for it.
std::vector<std::string> load_allowed_origins(const std::filesystem::path& roaming);
Status store_allowed_origins(const std::filesystem::path& roaming, const std::vector<std::string>& origins);

// `security` with `origins` added to "connect-src" and to the CORS
// allow-list (each once; what was there stays as it was).
SecurityConfig with_allowed_origins(SecurityConfig security, const std::vector<std::string>& origins);

// Whether "connect-src" of `security` already names `origin` exactly.
bool connect_src_names(const SecurityConfig& security, std::string_view origin);

}  // namespace zem::context
