#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace zem {

namespace {

// The JSON string form of a text: the library's escapes (\b \f \n \r \t
// \" \\ and \u00xx for other control characters), copying unescaped runs
// whole; invalid UTF-8 is replaced first. Large file contents go through
// here, so it must not work byte by byte.
void append_json_string(std::string& out, std::string_view text) {
  std::string fixed;
  if (!is_valid_utf8(text)) {
    fixed = utf8_lossy(text);
    text = fixed;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

template <typename J>
void append_json(std::string& out, const J& v) {
  switch (v.type()) {
    case J::value_t::null: out += "null"; return;
    case J::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case J::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", v.template get<std::int64_t>());
      return;
    case J::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", v.template get<std::uint64_t>());
      return;
    case J::value_t::string: append_json_string(out, v.template get_ref<const std::string&>()); return;
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case J::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_json(out, it.value());
      }
      out += '}';
      return;
    }
    default:  // floating point, binary: the library's own form
      out += v.dump(-1, ' ', false, J::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string to_json_text(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string to_json_text(const JsonMap& value) {
  std::string out;
  append_json(out, value);
  return out;
}

void append_json_quoted(std::string& out, std::string_view text) { append_json_string(out, text); }

std::string json_quote(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

namespace {

// Builds an ordered Json from SAX events, enforcing the depth limit and
// (optionally) unique keys per object.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedBuilder(JsonParseOptions options) : options_(options) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (!enter()) return false;
    Json* obj = put_container(Json::object());
    if (!obj) return false;
    stack_.push_back(obj);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    pending_key_is_new_ = keys_.back().insert(k).second;
    if (options_.reject_duplicate_keys && !pending_key_is_new_) {
      error_ = fmt::format("duplicate key `{}`", k);
      error_kind_ = ErrorKind::kJsonDuplicateKey;
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    Json* arr = put_container(Json::array());
    if (!arr) return false;
    stack_.push_back(arr);
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 &&
                                      close != std::string::npos) {
      what.erase(0, close + 2);
    }
    error_ = std::move(what);
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  ErrorKind error_kind() const { return error_kind_; }

 private:
  bool enter() {
    if (stack_.size() >= options_.max_depth) {
      error_ = fmt::format("nesting deeper than {} levels", options_.max_depth);
      return false;
    }
    return true;
  }
  bool put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(v));
    } else {
      member_slot() = std::move(v);
    }
    return true;
  }
  // The slot of the pending key. The ordered object searches linearly on
  // insert, so a key known to be new is appended directly: a large object
  // from outside costs linear, not quadratic, time.
  Json& member_slot() {
    Json& obj = *stack_.back();
    if (!pending_key_is_new_) return obj[pending_key_];
    auto& members = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
    members.emplace_back(std::move(pending_key_), Json());
    return members.back().second;
  }
  Json* put_container(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = member_slot();
    slot = std::move(v);
    return &slot;
  }

  JsonParseOptions options_;
  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
  bool pending_key_is_new_ = true;
  std::string error_;
  ErrorKind error_kind_ = ErrorKind::kGeneral;
};

}  // namespace

Result<Json> parse_json(std::string_view text, JsonParseOptions options) {
  BoundedBuilder builder(options);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  if (!ok) return Error(builder.error_kind(), builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take();
}

std::string format_float_shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // "-1.2345e+07"
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string valid = utf8_lossy(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size();) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence_length(c);
    char32_t cp = utf8_decode_at(valid, i);
    if (cp >= 0x80 && cp < 0xa0) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
    } else {
      out.append(valid, i, len);
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float_shortest(value.get<double>()));
    case Json::value_t::string: return "string " + debug_quote(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
  }
  return "value";
}

}  // namespace zem
