#include "core/json.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/json_stream.hpp"
#include "core/text_blocks.hpp"
#include "core/utf8.hpp"


namespace zem {

namespace {

// The JSON string form of a text: the library's escapes (\b \f \n \r \t
// \" \\ and \u00xx for other control characters); invalid UTF-8 is replaced
// by U+FFFD (each maximal invalid subpart) first. Whole file contents go
// through here, so the text is scanned sixteen bytes at a time: it is
// validated once, its escaped length measured where the output is reserved
// ahead, and then stored block by block.

// The bytes an escape adds to a byte: 1 for the two-character forms, 5 for \u00xx.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (int c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
  return t;
}();

struct Escape {
  char text[8];  // stored whole; `size` of it counts
  std::uint8_t size;
};

constexpr std::array<Escape, 0x60> kEscapes = [] {
  std::array<Escape, 0x60> t{};
  constexpr char kHex[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c)
    t[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0, 0}, 6};
  auto named = [&](int c, char letter) { t[c] = {{'\\', letter}, 2}; };
  named('\b', 'b');
  named('\f', 'f');
  named('\n', 'n');
  named('\r', 'r');
  named('\t', 't');
  named('"', '"');
  named('\\', '\\');
  return t;
}();

#if defined(__SSE2__)
using text_blocks::load16;
using text_blocks::mask16;
using text_blocks::store16;

inline __m128i control_bytes(__m128i v) {
  const __m128i limit = _mm_set1_epi8(0x1F);
  return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit);
}

// 0xFF for each control character without a two-character escape (\b \t
// \n \f \r are the bytes 8..13 but 11, the vertical tab).
inline __m128i long_escape_bytes(__m128i v, __m128i control) {
  const __m128i from8 = _mm_sub_epi8(v, _mm_set1_epi8(8));
  const __m128i in8to13 = _mm_cmpeq_epi8(_mm_min_epu8(from8, _mm_set1_epi8(5)), from8);
  const __m128i named = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(11)), in8to13);
  return _mm_andnot_si128(named, control);
}

// 0xFF for each byte that needs an escape.
inline __m128i special_bytes(__m128i v, __m128i control) {
  return _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
}
#endif

// The bytes the escapes of a text add; sixteen bytes at a time, each
// escape's extra bytes summed per lane (1 for the two-character forms, 5
// for \u00xx) and the lanes folded before they can overflow.
std::size_t escape_extra(const char* p, const char* end) {
  std::size_t extra = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i lanes = zero;
    for (int blocks = 0; blocks < 51 && end - p >= 16; ++blocks, p += 16) {  // 51 × 5 fits a byte
      const __m128i v = load16(p);
      const __m128i control = control_bytes(v);
      lanes = _mm_add_epi8(lanes, _mm_or_si128(_mm_and_si128(special_bytes(v, control), _mm_set1_epi8(1)),
                                               _mm_and_si128(long_escape_bytes(v, control), _mm_set1_epi8(5))));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    extra += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) extra += kEscapeExtra[static_cast<unsigned char>(*p)];
  return extra;
}

// Validated first, then measured.
std::optional<std::size_t> measure(std::string_view s) {
  if (!is_valid_utf8(s)) return std::nullopt;
  return s.size() + escape_extra(s.data(), s.data() + s.size());
}

}  // namespace

std::optional<std::size_t> json_escaped_length(std::string_view s) { return measure(s); }

namespace {

// Copies the run of bytes at `p` that need no escape to `d` and gives its
// length: eight bytes at a time while a word holds no byte below 0x20, no
// quote and no backslash.
inline std::size_t copy_run(char* d, const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  const char* const start = p;
  for (; end - p >= 8; p += 8, d += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if ((((w - 0x20 * kOnes) & ~w & kHigh) | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes))) != 0) break;
    std::memcpy(d, p, 8);
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x60 && kEscapeExtra[c] != 0) break;
    *d++ = static_cast<char>(c);
  }
  return static_cast<std::size_t>(p - start);
}

#if defined(__SSE2__)
// Bit i set for each byte i of the 64 at `p` that needs an escape, and for
// each that needs the long one.
inline void masks64(const char* p, std::uint64_t& special, std::uint64_t& long_escape) {
  special = long_escape = 0;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i v = load16(p + 16 * k);
    const __m128i control = control_bytes(v);
    special |= std::uint64_t{mask16(special_bytes(v, control))} << (16 * k);
    long_escape |= std::uint64_t{mask16(long_escape_bytes(v, control))} << (16 * k);
  }
}

// Copies a run of at most 64 bytes as 64, without a branch on its length
// (which the text decides, so it would often be guessed wrong); what lies
// past the run is overwritten by the caller's next stores.
inline void copy_run64(char* d, const char* s) {
  store16(d, load16(s));
  store16(d + 16, load16(s + 16));
  store16(d + 32, load16(s + 32));
  store16(d + 48, load16(s + 48));
}

// Writes the bytes from `p` to `end` one by one, escaped; may write two
// bytes past the end of the escaped form.
char* escape_bytes(char* d, const char* p, const char* end) {
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x60 && kEscapeExtra[c] != 0) {
      std::memcpy(d, kEscapes[c].text, sizeof(Escape::text));
      d += kEscapes[c].size;
    } else {
      *d++ = static_cast<char>(c);
    }
  }
  return d;
}

// For each set of escapes among eight bytes (bit i for byte i), where each
// of the up to sixteen bytes of their escaped form comes from: the byte's
// place among the eight, or 0x80 for the backslash before an escaped one
// (a shuffle gives 0 there). The rest of the sixteen are 0x80 too.
struct Spread {
  alignas(16) std::uint8_t from[16];
  std::uint8_t size;
};

constexpr std::array<Spread, 256> kSpreads = [] {
  std::array<Spread, 256> t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    Spread& s = t[mask];
    std::uint8_t n = 0;
    for (std::uint8_t i = 0; i < 8; ++i) {
      if ((mask >> i) & 1) s.from[n++] = 0x80;
      s.from[n++] = i;
    }
    s.size = n;
    while (n < 16) s.from[n++] = 0x80;
  }
  return t;
}();

// Escapes sixteen bytes at a time with SSSE3 while sixteen are left, and
// leaves `p` at the rest. Where each byte's escape is a backslash and one
// letter (quotes, backslashes, tabs, line ends: nearly every escape in
// real text), each half of the sixteen is spread out by one shuffle, the
// escaped bytes first turned into their letters, and stored whole: no
// branch on the text. Sixteen bytes holding another control character are
// written byte by byte. Writes up to eight bytes past the escaped form.
[[gnu::target("ssse3")]] char* spread_escapes(char* d, const char*& from, const char* end) {
  const char* p = from;  // kept apart: the stores through `d` could otherwise change it
  const __m128i control_letters = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
  const __m128i backslash_place = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16) {
    const __m128i v = load16(p);
    const __m128i control = control_bytes(v);
    if (mask16(long_escape_bytes(v, control)) != 0) {
      d = escape_bytes(d, p, p + 16);
      continue;
    }
    const unsigned special = mask16(special_bytes(v, control));
    // \b \t \n \f \r in place of the control characters; quotes and backslashes stand for themselves.
    const __m128i letters =
        _mm_or_si128(_mm_and_si128(control, _mm_shuffle_epi8(control_letters, v)), _mm_andnot_si128(control, v));
    const Spread& low = kSpreads[special & 0xFF];
    const Spread& high = kSpreads[special >> 8];
    const __m128i low_from = _mm_load_si128(reinterpret_cast<const __m128i*>(low.from));
    const __m128i high_from = _mm_load_si128(reinterpret_cast<const __m128i*>(high.from));
    store16(d, _mm_or_si128(_mm_shuffle_epi8(letters, low_from),
                            _mm_and_si128(_mm_cmpeq_epi8(low_from, backslash_place), backslash)));
    d += low.size;
    store16(d, _mm_or_si128(_mm_shuffle_epi8(letters, _mm_add_epi8(high_from, _mm_set1_epi8(8))),
                            _mm_and_si128(_mm_cmpeq_epi8(high_from, backslash_place), backslash)));
    d += high.size;
  }
  from = p;
  return d;
}
#endif

// Writes the escaped form of valid UTF-8 text at `d` and gives the end; `d`
// has room for it and 16 bytes more. With SSSE3 the text is spread sixteen
// bytes at a time, else it goes 64 bytes at a time: a chunk without
// escapes is four loads and four stores; in one with escapes, the run
// before each is stored in wide stores that later ones overwrite, so the
// only branch that depends on the text is the loop over the chunk's
// escapes (once per chunk, not once per escape or block). At least 64
// bytes of text follow every chunk (16 every block of the last ones), so no
// load or store passes the end of the text or of the output.
char* write_escaped(char* d, const char* p, const char* end) {
#if defined(__SSE2__)
  if (text_blocks::use_ssse3) d = spread_escapes(d, p, end);
  while (end - p >= 128) {
    std::uint64_t stops, long_escapes;
    masks64(p, stops, long_escapes);
    if (stops == 0) {
      copy_run64(d, p);
      p += 64;
      d += 64;
      continue;
    }
    unsigned from = 0;  // the chunk's first byte not yet in place; it goes to `d`
    do {
      const auto at = static_cast<unsigned>(std::countr_zero(stops));
      copy_run64(d, p + from);
      d += at - from;
      std::memcpy(d, kEscapes[static_cast<unsigned char>(p[at])].text, sizeof(Escape::text));
      d += 2 + 4 * ((long_escapes >> at) & 1);
      from = at + 1;
      stops &= stops - 1;
    } while (stops != 0);
    copy_run64(d, p + from);
    d += 64 - from;
    p += 64;
  }
  while (end - p >= 32) {  // the last chunks, sixteen bytes at a time
    const __m128i v = load16(p);
    const __m128i control = control_bytes(v);
    unsigned stops = mask16(special_bytes(v, control));
    store16(d, v);
    if (stops == 0) {
      p += 16;
      d += 16;
      continue;
    }
    const unsigned long_escapes = mask16(long_escape_bytes(v, control));
    unsigned from = 0;
    do {
      const auto at = static_cast<unsigned>(std::countr_zero(stops));
      store16(d, load16(p + from));
      d += at - from;
      std::memcpy(d, kEscapes[static_cast<unsigned char>(p[at])].text, sizeof(Escape::text));
      d += 2 + 4 * ((long_escapes >> at) & 1);
      from = at + 1;
      stops &= stops - 1;
    } while (stops != 0);
    store16(d, load16(p + from));
    d += 16 - from;
    p += 16;
  }
#endif
  for (;;) {  // the last bytes (all of them without SSE2), run by run
    const std::size_t run = copy_run(d, p, end);
    p += run;
    d += run;
    if (p == end) return d;
    const Escape& e = kEscapes[static_cast<unsigned char>(*p++)];
    std::memcpy(d, e.text, sizeof e.text);
    d += e.size;
  }
}

}  // namespace

// Each valid stretch is escaped as a whole, each maximal invalid subpart
// after one becomes U+FFFD.
char* write_json_escaped(char* d, std::string_view text) {
  while (!text.empty()) {
    const std::size_t valid = utf8_valid_prefix(text);
    d = write_escaped(d, text.data(), text.data() + valid);
    if (valid == text.size()) break;
    std::size_t bad = 0;
    utf8_sequence_at(text.data() + valid, text.data() + text.size(), bad);
    std::memcpy(d, kUtf8Replacement, 3);
    d += 3;
    text.remove_prefix(valid + bad);
  }
  return d;
}

void append_json_escaped_valid(std::string& out, std::string_view s, std::size_t length) {
  const std::size_t at = out.size();
  out.resize(at + length + 16);
  char* end = write_escaped(out.data() + at, s.data(), s.data() + s.size());
  out.resize(static_cast<std::size_t>(end - out.data()));
}

namespace {

// The quoted form of text known to be valid UTF-8 whose escaped length is `length`.
void append_measured(std::string& out, std::string_view text, std::size_t length) {
  out.reserve(out.size() + length + 18);
  out += '"';
  append_json_escaped_valid(out, text, length);
  out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
  if (auto length = json_escaped_length(text)) return append_measured(out, text, *length);
  const std::string fixed = utf8_lossy(text);
  append_measured(out, fixed, *json_escaped_length(fixed));
}

void append_number(std::string& out, std::int64_t v) {
  const fmt::format_int text(v);
  out.append(text.data(), text.size());
}

void append_number(std::string& out, std::uint64_t v) {
  const fmt::format_int text(v);
  out.append(text.data(), text.size());
}

template <typename J>
void write_value(std::string& out, const J& v) {
  switch (v.type()) {
    case J::value_t::null: out += "null"; return;
    case J::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case J::value_t::number_integer: append_number(out, v.template get<std::int64_t>()); return;
    case J::value_t::number_unsigned: append_number(out, v.template get<std::uint64_t>()); return;
    case J::value_t::string: append_json_string(out, v.template get_ref<const std::string&>()); return;
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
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
        write_value(out, it.value());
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
  write_value(out, value);
  return out;
}

std::string to_json_text(const JsonMap& value) {
  std::string out;
  write_value(out, value);
  return out;
}

void append_json(std::string& out, const Json& value) { write_value(out, value); }
void append_json(std::string& out, const JsonMap& value) { write_value(out, value); }

void append_json_quoted(std::string& out, std::string_view text) { append_json_string(out, text); }

bool append_json_quoted_if_valid(std::string& out, std::string_view text) {
  auto length = json_escaped_length(text);
  if (!length) return false;
  append_measured(out, text, *length);
  return true;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t v) {
  separate();
  append_number(out_, v);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t v) {
  separate();
  append_number(out_, v);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(const Json& v) {
  separate();
  write_value(out_, v);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_ += ':';
  need_comma_ = false;
  return *this;
}

std::string json_quote(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

namespace {

// --- long string literals ---
// The library's reader takes a string one character at a time, and keeps
// each character twice (the value and the text its errors quote): most of
// the time of a request that carries a file's text. So in a large text each
// long literal is decoded here in runs, sixteen bytes at a time, and the
// library reads the rest with "" in its place; the builder then puts the
// decoded text back by the literal's place in document order (every string
// token, key or value, reaches the builder in that order). A literal this
// decoder does not accept exactly as the library would, or a text the
// library then refuses, goes the library's way whole, so what is accepted
// and the wording of every error stay the library's.

constexpr std::size_t kLongLiteralBytes = 4096;
constexpr std::size_t kSplitTextsFrom = 64 * 1024;

}  // namespace

// The first quote with an even number of backslashes before it: an
// escape's characters hold no quote or backslash but the escaped ones.
//
// A file's text quotes often (each \" of it is a quote to look behind), so
// with SSE2 the text goes sixty-four bytes at a time with no branch per
// quote: one subtraction marks, in each run of backslashes, the ones that
// escape (those at an even distance from the run's start) and the bytes
// they escape; the first quote left unescaped ends the literal.
std::size_t json_string_end(std::string_view t, std::size_t i) {
  std::size_t at = i + 1;
  bool escaped_first = false;  // the next byte is escaped by the bytes before it
#if defined(__SSE2__)
  constexpr std::uint64_t kOdd = 0xAAAAAAAAAAAAAAAAULL;  // bits 1, 3, 5, ...
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  auto mask64 = [](const char* p, __m128i c) {
    return static_cast<std::uint64_t>(mask16(_mm_cmpeq_epi8(load16(p), c))) |
           static_cast<std::uint64_t>(mask16(_mm_cmpeq_epi8(load16(p + 16), c))) << 16 |
           static_cast<std::uint64_t>(mask16(_mm_cmpeq_epi8(load16(p + 32), c))) << 32 |
           static_cast<std::uint64_t>(mask16(_mm_cmpeq_epi8(load16(p + 48), c))) << 48;
  };
  for (std::uint64_t carried = 0; at + 64 <= t.size(); at += 64) {
    const char* p = t.data() + at;
    const std::uint64_t slashes = mask64(p, backslash);
    // Backslashes that may escape: all but one the last block escaped.
    const std::uint64_t may_escape = slashes & ~carried;
    // Subtracting each run from the odd bits above its start leaves, within
    // the run and one past it, the bits of the escaping backslashes and of
    // the bytes they escape.
    const std::uint64_t codes = (((may_escape << 1) | kOdd) - may_escape) ^ kOdd;
    const std::uint64_t escaped = codes ^ (slashes | carried);
    const std::uint64_t open_quotes = mask64(p, quote) & ~escaped;
    if (open_quotes != 0) return at + static_cast<std::size_t>(std::countr_zero(open_quotes)) + 1;
    carried = (codes & slashes) >> 63;
    escaped_first = carried != 0;
  }
#endif
  for (bool escaped = escaped_first; at < t.size(); ++at) {
    if (escaped) {
      escaped = false;
    } else if (t[at] == '\\') {
      escaped = true;
    } else if (t[at] == '"') {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` (room for them checked by the caller), or -1.
long hex4(const char* p) {
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

char* put_utf8(char* d, std::uint32_t cp) {
  if (cp < 0x80) {
    *d++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *d++ = static_cast<char>(0xC0 | (cp >> 6));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *d++ = static_cast<char>(0xE0 | (cp >> 12));
    *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *d++ = static_cast<char>(0xF0 | (cp >> 18));
    *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return d;
}

// The character each one-letter escape stands for, 0 for other letters: a
// table rather than a switch, so a text that mixes \n, \t and \" costs no
// mispredicted jump per escape.
constexpr auto kOneLetterEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// The escape at `p` (a backslash) decoded at `d`; false for one the library
// refuses (an unknown letter, bad hex, a lone or unpaired surrogate).
bool decode_escape(const char*& p, const char* end, char*& d) {
  if (end - p < 2) return false;
  if (const char simple = kOneLetterEscapes[static_cast<unsigned char>(p[1])]) {
    *d++ = simple;
    p += 2;
    return true;
  }
  if (p[1] != 'u' || end - p < 6) return false;
  long cp = hex4(p + 2);
  if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
  p += 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
    const long low = hex4(p + 2);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    p += 6;
  }
  d = put_utf8(d, static_cast<std::uint32_t>(cp));
  return true;
}

#if defined(__SSE2__)
// For each set of bytes kept among eight (bit i for byte i): where each
// kept byte comes from, packed to the front (0x80, which a shuffle turns
// into 0, after them), and how many there are.
struct Pack {
  alignas(8) std::uint8_t from[8];
  std::uint8_t size;
};

constexpr std::array<Pack, 256> kPacks = [] {
  std::array<Pack, 256> t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    Pack& k = t[mask];
    std::uint8_t n = 0;
    for (std::uint8_t i = 0; i < 8; ++i)
      if ((mask >> i) & 1) k.from[n++] = i;
    k.size = n;
    while (n < 8) k.from[n++] = 0x80;
  }
  return t;
}();

// Decodes sixteen bytes at a time while each block is ASCII without
// control characters and its escapes are one-letter ones: the escaped
// letters become their characters in place, then the escaping backslashes
// are packed out, eight bytes at a time, with no branch per escape. Stops
// at the first block that needs the byte-by-byte steps (and leaves it to
// them). The output never runs ahead of the input, so the stores fit.
[[gnu::target("ssse3")]] void unescape_blocks(char*& to, const char*& from, const char* end) {
  char* d = to;
  const char* p = from;
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i halves = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m128i bit_of_byte = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  while (end - p >= 16) {
    const __m128i v = load16(p);
    const unsigned slashes = mask16(_mm_cmpeq_epi8(v, backslash));
    if (mask16(_mm_or_si128(control_bytes(v), v)) != 0) break;
    if (slashes == 0) {
      store16(d, v);
      p += 16;
      d += 16;
      continue;
    }
    // As in json_string_end: the escaping backslashes of each run, and the
    // bytes they escape (bit 16 for the byte past the block).
    const unsigned codes = (((slashes << 1) | 0xAAAAu) - slashes) ^ 0xAAAAu;
    unsigned escaping = codes & slashes;
    unsigned escaped = (codes ^ slashes) & 0x1FFFFu;
    // A last backslash that escapes the next block's first byte is left to
    // that block (without a branch: most blocks hold escapes, at any place).
    const unsigned cut = escaped >> 16;
    const unsigned size = 16 - cut;
    escaping &= ~(cut << 15);
    escaped &= 0xFFFFu & ~(cut << 15);
    const __m128i n = _mm_cmpeq_epi8(v, _mm_set1_epi8('n')), t = _mm_cmpeq_epi8(v, _mm_set1_epi8('t')),
                  r = _mm_cmpeq_epi8(v, _mm_set1_epi8('r')), b = _mm_cmpeq_epi8(v, _mm_set1_epi8('b')),
                  f = _mm_cmpeq_epi8(v, _mm_set1_epi8('f'));
    const __m128i named = _mm_or_si128(_mm_or_si128(n, t), _mm_or_si128(_mm_or_si128(r, b), f));
    const __m128i as_is = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
    if (escaped & ~mask16(_mm_or_si128(named, as_is))) break;  // \u or a letter the library refuses
    const __m128i escaped_bytes = _mm_cmpeq_epi8(
        _mm_and_si128(_mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(escaped)), halves), bit_of_byte),
        bit_of_byte);
    const __m128i characters = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(n, _mm_set1_epi8('\n')), _mm_and_si128(t, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_or_si128(_mm_and_si128(r, _mm_set1_epi8('\r')), _mm_and_si128(b, _mm_set1_epi8('\b'))),
                     _mm_and_si128(f, _mm_set1_epi8('\f'))));
    const __m128i swap = _mm_and_si128(escaped_bytes, named);
    const __m128i w = _mm_or_si128(_mm_and_si128(swap, characters), _mm_andnot_si128(swap, v));
    const unsigned keep = ~escaping & ((1u << size) - 1);
    const Pack& low = kPacks[keep & 0xFF];
    const Pack& high = kPacks[keep >> 8];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(w, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(low.from))));
    d += low.size;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(w, _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(high.from)),
                                                      _mm_set1_epi8(8))));
    d += high.size;
    p += size;
  }
  to = d;
  from = p;
}
#endif

// The text of a literal's body (between its quotes) into `out`; false when
// the library would refuse it (a control character, a bad escape, invalid
// UTF-8). Decoded text is never longer than its literal, so `out` is sized
// once and written in place.
bool decode_literal(std::string_view body, std::string& out) {
  out.resize(body.size());
  char* d = out.data();
  const char* p = body.data();
  const char* const end = p + body.size();
  while (p < end) {
#if defined(__SSE2__)
    if (text_blocks::use_ssse3) {
      unescape_blocks(d, p, end);
      if (p >= end) break;
    }
#endif
#if defined(__SSE2__)
    // Sixteen bytes at a time up to the next backslash, control character
    // or byte other than ASCII (d never runs ahead of p, so the stores fit).
    while (end - p >= 16) {
      const __m128i v = load16(p);
      const auto stop = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(control_bytes(v), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), v)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      if (stop == 0) {
        p += 16;
        d += 16;
        continue;
      }
      const auto k = static_cast<unsigned>(std::countr_zero(stop));
      p += k;
      d += k;
      // A one-letter escape is decoded here and the run goes on; anything
      // else is left to the byte-by-byte steps below.
      if (*p != '\\' || end - p < 2) break;
      const char simple = kOneLetterEscapes[static_cast<unsigned char>(p[1])];
      if (!simple) break;
      *d++ = simple;
      p += 2;
    }
    if (p >= end) break;
#endif
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      if (!decode_escape(p, end, d)) return false;
    } else if (c < 0x20) {
      return false;
    } else if (c >= 0x80) {
      std::size_t bad;
      const char* valid_end = utf8_skip_non_ascii(p, end, bad);
      if (bad != 0) return false;
      std::memcpy(d, p, static_cast<std::size_t>(valid_end - p));
      d += valid_end - p;
      p = valid_end;
    } else {
      *d++ = static_cast<char>(c);
      ++p;
    }
  }
  out.resize(static_cast<std::size_t>(d - out.data()));
  return true;
}

// A text with its long literals taken out: `rest` holds "" in their places;
// `literals` holds each one's decoded text with its place among all the
// string tokens of the text.
struct SplitText {
  std::string rest;
  std::vector<std::pair<std::size_t, std::string>> literals;
};

// Nothing when the text is small, has no long literal, or has one the
// library would refuse (its wording of the error is wanted).
std::optional<SplitText> take_long_literals(std::string_view t) {
  if (t.size() < kSplitTextsFrom) return std::nullopt;
  SplitText out;
  std::size_t ordinal = 0, copied = 0, at = 0;
  while (const void* q = std::memchr(t.data() + at, '"', t.size() - at)) {
    const auto start = static_cast<std::size_t>(static_cast<const char*>(q) - t.data());
    const std::size_t stop = json_string_end(t, start);
    if (stop == std::string_view::npos) return std::nullopt;
    if (stop - start - 2 >= kLongLiteralBytes) {
      std::string decoded;
      if (!decode_literal(t.substr(start + 1, stop - start - 2), decoded)) return std::nullopt;
      out.rest.append(t, copied, start - copied).append("\"\"");
      copied = stop;
      out.literals.emplace_back(ordinal, std::move(decoded));
    }
    ++ordinal;
    at = stop;
  }
  if (out.literals.empty()) return std::nullopt;
  out.rest.append(t, copied);
  return out;
}

// Builds an ordered Json from SAX events, enforcing the depth limit and
// (optionally) unique keys per object.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedBuilder(JsonParseOptions options,
                          std::vector<std::pair<std::size_t, std::string>> literals = {})
      : options_(options), literals_(std::move(literals)) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override {
    restore_literal(v);
    return put(Json(std::move(v)));
  }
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
    restore_literal(k);
    pending_key_is_new_ = is_new_key(k);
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
  // The decoded text of a long literal taken out of the text, in its place.
  void restore_literal(string_t& s) {
    if (next_literal_ < literals_.size() && literals_[next_literal_].first == string_tokens_) {
      s = std::move(literals_[next_literal_].second);
      ++next_literal_;
    }
    ++string_tokens_;
  }
  bool enter() {
    if (stack_.size() >= options_.max_depth) {
      error_ = fmt::format("nesting deeper than {} levels", options_.max_depth);
      return false;
    }
    return true;
  }
  // Whether the open object lacks `k`. Most objects are small: their
  // members are looked through (no allocation per object); a large one gets
  // a set of its keys, so an object from outside costs linear time.
  bool is_new_key(const std::string& k) {
    static constexpr std::size_t kSmallObject = 16;
    auto& members = static_cast<Json::object_t::Container&>(stack_.back()->get_ref<Json::object_t&>());
    auto& seen = keys_.back();
    if (!seen) {
      if (members.size() < kSmallObject) {
        for (const auto& m : members)
          if (m.first == k) return false;
        return true;
      }
      seen = std::make_unique<std::unordered_set<std::string>>();
      for (const auto& m : members) seen->insert(m.first);
    }
    return seen->insert(k).second;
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
    if (members.size() == members.capacity()) {
      // Growing in place would copy every member whole (their keys are
      // const, so the vector cannot move them): a file's text read before a
      // later key was copied once more. The values move instead; only the
      // keys are copied.
      Json::object_t::Container grown;
      grown.reserve(std::max<std::size_t>(4, members.size() * 2));
      for (auto& m : members) grown.emplace_back(m.first, std::move(m.second));
      members.swap(grown);
    }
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
  // Per open container: the keys of an object once it is large, else null.
  std::vector<std::unique_ptr<std::unordered_set<std::string>>> keys_;
  std::string pending_key_;
  bool pending_key_is_new_ = true;
  std::vector<std::pair<std::size_t, std::string>> literals_;
  std::size_t next_literal_ = 0, string_tokens_ = 0;
  std::string error_;
  ErrorKind error_kind_ = ErrorKind::kGeneral;
};

}  // namespace

namespace {

Result<Json> parse_with(std::string_view text, BoundedBuilder& builder) {
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  if (!ok) return Error(builder.error_kind(), builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take();
}

}  // namespace

Result<Json> parse_json(std::string_view text, JsonParseOptions options) {
  if (auto split = take_long_literals(text)) {
    BoundedBuilder builder(options, std::move(split->literals));
    auto parsed = parse_with(split->rest, builder);
    // A refusal is worded from the text as it was given.
    if (parsed) return parsed;
  }
  BoundedBuilder builder(options);
  return parse_with(text, builder);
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
