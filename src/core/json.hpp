// JSON helpers shared by every subsystem.
//
//  * `Json` (ordered) for records: members stay in field order.
//  * `JsonMap` (sorted) for objects assembled at run time: members come in
//    ascending byte order of their keys.
//  * Output is always compact; invalid UTF-8 in a string is replaced by U+FFFD
//    instead of failing the whole answer.
//  * Input from outside is parsed with a depth limit, optionally refusing
//    duplicate keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zem {

using Json = nlohmann::ordered_json;
using JsonMap = nlohmann::json;

std::string to_json_text(const Json& value);
std::string to_json_text(const JsonMap& value);

// A JSON string literal (with quotes) for `text`; invalid UTF-8 replaced.
std::string json_quote(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);

struct JsonParseOptions {
  std::size_t max_depth = 128;
  bool reject_duplicate_keys = false;
};

// Parses one JSON text. Errors read like "syntax error at line 1, column 3:
// ...", "nesting deeper than 128 levels" or "duplicate key `a`".
Result<Json> parse_json(std::string_view text, JsonParseOptions options = {});

// The description of a value that did not have the expected type, in the
// form of the JSON reader's messages: null, boolean `true`, integer `5`,
// floating point `1.5`, string "abc", sequence, map.
std::string describe_json_value(const Json& value);

// Shortest round-trip decimal form of a double: 1.0, 1.5, 1e20, 1.25e-7.
std::string format_float_shortest(double value);

// The quoted, escaped form of a text as diagnostics show it:
// "a \"b\"\n" (backslash escapes, \u{..} for other control characters).
std::string debug_quote(std::string_view text);

}  // namespace zem
