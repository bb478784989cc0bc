// The page content security policy: twelve directives whose non-loopback
// hosts are settings (each keeps its place and kind), and the serve-time
// step that adds the script hashes of the asset table to "script-src".
// "script-src" itself names no host: 'self', 'wasm-unsafe-eval' and the
// served hashes are all that may run script beside the command bridge.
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
std::string build_csp(const Settings& settings);

std::vector<CspDirective> parse_csp(std::string_view policy);
std::string join_csp(const std::vector<CspDirective>& directives);

// `policy` with `hashes` appended to "script-src" unless it is exempt;
// other directives stay exactly as written.
std::string csp_with_hashes(std::string_view policy, const std::vector<std::string>& exempt,
                            const std::vector<std::string>& hashes);

}  // namespace zem::context
