/*
 * Finds the inline scripts of an HTML page and turns a script's text into the hash source a
 * content security policy lists. The scan walks forward from one "<" to the next, steps over
 * comments, reads a script tag's attributes and takes the text up to the closing tag. The text
 * must match what the browser hashes byte for byte, or the script is refused.
 */
#include "context/script_hashes.hpp"

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"

namespace zem::context {

namespace {

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  return iequals_ascii(text.substr(at, word.size()), word);
}

std::size_t find_ci(std::string_view text, std::size_t from, std::string_view word) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i)
    if (starts_with_ci(text, i, word)) return i;
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The HTML parser turns CRLF and lone CR into LF before the browser hashes a script, so
// "a\r\nb\rc" must be hashed as "a\nb\nc".
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Scans the attributes of a start tag from `pos` (just after the tag name);
// returns the position after '>' and whether a src attribute was seen.
std::size_t scan_attributes(std::string_view html, std::size_t pos, bool& has_src) {
  has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) return pos;
    if (html[pos] == '>') return pos + 1;
    std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/')
      ++pos;
    // The whole name is compared, so "data-src" does not count as a source.
    if (iequals_ascii(html.substr(name_start, pos - name_start), "src")) has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      // A quoted value may hold ">" or spaces; it runs to its own quote, so data-x="a>b" does not
      // end the tag early.
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        char q = html[pos++];
        while (pos < html.size() && html[pos] != q) ++pos;
        if (pos < html.size()) ++pos;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return pos;
}

}  // namespace

// The 32-byte digest gives 44 base64 characters, so the result is 8 + 44 + 1 = 53 long, the fixed
// `kHashSourceLen` of the asset table.
std::string script_hash_source(std::string_view script_text) {
  auto digest = sha256(script_text);
  return "'sha256-" +
         base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
         "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    // "<script" is 7 characters, and the next one must end the name: "<scripts>" is passed over as
    // ordinary markup.
    if (!starts_with_ci(html, lt + 1, "script") || lt + 7 >= html.size() ||
        !(is_space(html[lt + 7]) || html[lt + 7] == '>' || html[lt + 7] == '/')) {
      pos = lt + 1;
      continue;
    }
    bool has_src = false;
    std::size_t body = scan_attributes(html, lt + 7, has_src);
    std::size_t close = find_ci(html, body, "</script");
    // An unclosed script ends the scan and adds nothing.
    if (close == std::string_view::npos) break;
    // A script with src is skipped, but its body is still stepped over, so markup inside it is not
    // scanned.
    if (!has_src) out.push_back(normalise_newlines(html.substr(body, close - body)));
    pos = close + 8;
  }
  return out;
}

}  // namespace zem::context
