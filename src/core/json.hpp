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
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zem {

using Json = nlohmann::ordered_json;
using JsonMap = nlohmann::json;

std::string to_json_text(const Json& value);
std::string to_json_text(const JsonMap& value);
// The same text, appended to `out` (a reply written after its frame's head).
void append_json(std::string& out, const Json& value);
void append_json(std::string& out, const JsonMap& value);

// A JSON string literal (with quotes) for `text`; invalid UTF-8 replaced.
std::string json_quote(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);
// Appends the literal only when `text` is valid UTF-8 (false, `out`
// untouched, otherwise): validating and escaping in one go.
bool append_json_quoted_if_valid(std::string& out, std::string_view text);

// Writes one JSON text straight into a string, for large records where a
// Json tree would be built only to be written out: members come in the order
// they are written, the writer places the commas. Keys and strings get the
// same escapes and U+FFFD replacement as to_json_text.
//
//   JsonWriter w(out);
//   w.begin_object().key("entries").begin_array();
//   ... w.begin_object().key("name").string(name).end_object(); ...
//   w.end_array().key("path").string(path).end_object();
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& boolean(bool v) { return literal(v ? "true" : "false"); }
  JsonWriter& null() { return literal("null"); }
  JsonWriter& number(std::uint64_t v);
  JsonWriter& number(std::int64_t v);
  JsonWriter& value(const Json& v);
  // A value already written as JSON text.
  JsonWriter& raw(std::string_view json_text) { return literal(json_text); }

  std::string& text() { return out_; }

 private:
  void separate() {
    if (need_comma_) out_ += ',';
  }
  JsonWriter& open(char c) {
    separate();
    out_ += c;
    need_comma_ = false;
    return *this;
  }
  JsonWriter& close(char c) {
    out_ += c;
    need_comma_ = true;
    return *this;
  }
  JsonWriter& literal(std::string_view text) {
    separate();
    out_ += text;
    need_comma_ = true;
    return *this;
  }

  std::string& out_;
  bool need_comma_ = false;
};

struct JsonParseOptions {
  std::size_t max_depth = 128;
  bool reject_duplicate_keys = false;
};

// Parses one JSON text. Errors read like "syntax error at line 1, column 3:
// ...", "nesting deeper than 128 levels" or "duplicate key `a`".
Result<Json> parse_json(std::string_view text, JsonParseOptions options = {});

// One past the closing quote of the string literal whose opening quote is
// at `i` of a JSON text, or npos when it is not closed; found by memchr, not
// character by character, for texts that carry a file.
std::size_t json_string_end(std::string_view text, std::size_t i);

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
