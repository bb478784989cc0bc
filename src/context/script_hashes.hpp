// CSP hash sources for scripts: "'sha256-<base64 of the digest>'".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem::context {

std::string script_hash_source(std::string_view script_text);

// The text of every script element of `html` that has no src attribute, in
// document order, with CRLF and lone CR turned into LF (as the HTML parser
// hands it to the policy check). Comments are skipped.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace zem::context
