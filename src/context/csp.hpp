// The page content security policy: twelve directives whose non-loopback
// hosts are settings (each keeps its place and kind), and the serve-time
// step that adds the script hashes of the asset table to "script-src".
// "script-src" names no host: 'self', 'wasm-unsafe-eval' and the served
// hashes are all that may run script beside the command bridge. The one
// exception is opt-in for a web deployment: the https address of the
// identity script it signs in with ("csp_google_identity_script", unset by
// default and never needed by the desktop windows).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.hpp"

namespace zem::context {

using CspDirective = std::pair<std::string, std::vector<std::string>>;

// The directives in order, hosts from `settings` ("csp_<role>" keys; a value
// that is not a single source falls back to the built-in host).
std::vector<CspDirective> csp_directives(const Settings& settings);

// The remote origins a page may fetch from, as "connect-src" lists them: the
// cloud services ("csp_<role>"; a value that is not one http(s) source
// falls back to the built-in host), the user's own providers
// ("provider_custom_origins", origins only; anything else is left out) and
// the local engines ("engine_loopback_ports", each as 127.0.0.1 and
// localhost).
std::vector<std::string> connect_origins(const Settings& settings);
// The same origins as patterns for the web view's CORS allow-list, in
// order, each once. The web view's patterns match a host on every port, so
// the port is left out here; for a remote host "connect-src" keeps it and
// stops a fetch to any other port of that host before it leaves the page
// (loopback it admits on every port).
std::string cors_pattern(std::string_view origin);
std::vector<std::string> cors_allowlist(const Settings& settings);
std::string build_csp(const Settings& settings);

// The policy of a generated page served at `origin` of the preview scheme:
// its own script, styles and media run; it fetches nothing, submits no form,
// and only the app's pages may frame it.
std::string preview_csp(std::string_view origin);

std::vector<CspDirective> parse_csp(std::string_view policy);
std::string join_csp(const std::vector<CspDirective>& directives);

// `policy` with `hashes` appended to "script-src" unless it is exempt;
// other directives stay exactly as written.
std::string csp_with_hashes(std::string_view policy, const std::vector<std::string>& exempt,
                            const std::vector<std::string>& hashes);

}  // namespace zem::context
