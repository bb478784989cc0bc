// The JSON writer against the JSON library's own escapes, with strings laid
// out so that escapes, multi-byte characters and invalid bytes fall on every
// position of the writer's blocks and chunks, and its streamed forms against
// the whole.
#include <gtest/gtest.h>

#include <random>

#include "core/json.hpp"
#include "core/json_stream.hpp"
#include "core/utf8.hpp"
#include "support/text_scan_paths.hpp"

namespace zem {
namespace json_writer_test {
namespace {

// Pieces a text is made of: the escapes, characters of every length and
// the kinds of invalid UTF-8.
const std::vector<std::string>& tokens() {
  static const std::vector<std::string> t = {
      "a", " ", "\"", "\\", "\n", "\t", "\r", "\b", "\f", "\x01", "\x0b", "\x1f", "\x7f", "/",
      "\xc3\xa9",          // é
      "\xe2\x82\xac",      // €
      "\xf0\x9f\x98\x80",  // emoji
      "\xff",              // never valid
      "\xe2\x82",          // truncated
      "\xed\xa0\x80",      // surrogate
      "\xc0\xaf",          // overlong
      "\x80",              // stray continuation
      "\xf4\x90\x80\x80",  // above U+10FFFF
  };
  return t;
}

// Every token at every offset of a run of plain text, then mixed texts.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  // 150 bytes: past the writer's 64-byte chunks and the sixteen-byte blocks
  // of its last part.
  for (const auto& t : tokens())
    for (std::size_t at = 0; at <= 150; ++at) out.push_back(std::string(at, 'x') + t + std::string(150 - at, 'y'));
  std::mt19937 rng(18);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) s += rng() % 3 == 0 ? std::string("abcdefgh") : tokens()[rng() % tokens().size()];
    out.push_back(std::move(s));
  }
  return out;
}

// The library's form, which the writer's output has always equalled: its
// escapes for valid text, after each maximal invalid subpart became U+FFFD.
std::string library_form(const std::string& s) { return Json(utf8_lossy(s)).dump(); }

// Texts and the escaped forms the writer gave for them before its scan was
// rewritten, kept as they were so that a new scan is held to the old text
// byte for byte: quotes and backslashes, every control character, DEL,
// characters of every length, and each kind of invalid UTF-8 (a lone
// continuation, overlong forms, surrogates, a sequence cut short at the end
// and in the middle, code points above U+10FFFF, bytes never valid).
struct Recorded {
  std::string text;
  std::string escaped;  // without the quotes
  bool valid;
};

const std::vector<Recorded>& recorded() {
  static const std::vector<Recorded> rows = {
      {"plain text",
       "plain text", true},
      {"",
       "", true},
      {"say \"hi\"",
       "say \\\"hi\\\"", true},
      {"C:\\dir\\file",
       "C:\\\\dir\\\\file", true},
      {"\\\"\\\\\"",
       "\\\\\\\"\\\\\\\\\\\"", true},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16),
       "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f", true},
      {"\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
       "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f", true},
      {"del \x7f / slash",
       "del \x7f / slash", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xdf\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf \xc2\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xdf\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf \xc2\x80", true},
      {"\x80",
       "\xef\xbf\xbd", false},
      {"a\xbf\x80\x80z",
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz", false},
      {"\xc0\xaf \xc1\xbf \xe0\x80\xaf \xe0\x9f\xbf \xf0\x80\x80\xaf \xf0\x8f\xbf\xbf",
       "\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
      {"\xed\xa0\x80 \xed\xbf\xbf \xed\xa0\x80\xed\xb0\x80",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
      {"end \xc3",
       "end \xef\xbf\xbd", false},
      {"end \xe2\x82",
       "end \xef\xbf\xbd", false},
      {"end \xf0\x9f\x98",
       "end \xef\xbf\xbd", false},
      {"mid \xe2\x82z \xf0\x9fz \xc3\"",
       "mid \xef\xbf\xbdz \xef\xbf\xbdz \xef\xbf\xbd\\\"", false},
      {"\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xf8\x88\x80\x80\x80 \xfe\xff",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd", false},
      {"\xe2\x82\xe2\x82\xac\xc3\xc3\xa9",
       "\xef\xbf\xbd\xe2\x82\xac\xef\xbf\xbd\xc3\xa9", false},
      {"\t\"\xc3\xa9\\\n\xe2\x82\"\x01\xf0\x9f\x98\x80\x7f\xed\xa0\x80\r",
       "\\t\\\"\xc3\xa9\\\\\\n\xef\xbf\xbd\\\"\\u0001\xf0\x9f\x98\x80\x7f\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\r", false},
  };
  return rows;
}

// The form written through pieces split at `cut`, as a streamed reply is.
std::string streamed(std::string_view s, std::size_t cut) {
  std::string out;
  const JsonSink collect = [&](std::string_view piece) {
    out.append(piece);
    return true;
  };
  JsonStringPieces pieces(collect);
  pieces.begin();
  pieces.add(s.substr(0, cut));
  pieces.add(s.substr(cut));
  pieces.finish();
  return out;
}

TEST(JsonWriter, EscapedFormsEqualTheRecordedOnes) {
  std::vector<Recorded> rows = recorded();
  // The mixed row many times over: long enough for the writer's widest
  // chunks, with an escape, a character or an invalid byte in each.
  Recorded mixed{"", "", false};
  for (int i = 0; i < 40; ++i) {
    mixed.text += rows.back().text;
    mixed.escaped += rows.back().escaped;
  }
  rows.push_back(mixed);
  test::on_each_scan_path([&] {
    for (const Recorded& row : rows) {
      // Plain text around the row puts each of its bytes on every position of
      // the writer's 16- and 64-byte blocks.
      for (std::size_t pad = 0; pad <= 130; ++pad) {
        const std::string s = std::string(pad, 'x') + row.text + std::string(131 - pad, 'y');
        const std::string inner = std::string(pad, 'x') + row.escaped + std::string(131 - pad, 'y');
        const std::string quoted = "\"" + inner + "\"";
        ASSERT_EQ(json_quote(s), quoted) << debug_quote(s);
        std::string room(6 * s.size() + 64, '\0');
        ASSERT_EQ(std::string(room.data(), write_json_escaped(room.data(), s)), inner) << debug_quote(s);
        std::string appended = "head:";
        append_json_escaped(appended, s);
        ASSERT_EQ(appended, "head:" + inner) << debug_quote(s);
        ASSERT_EQ(is_valid_utf8(s), row.valid) << debug_quote(s);
        ASSERT_EQ(json_escaped_length(s), row.valid ? std::optional(inner.size()) : std::nullopt) << debug_quote(s);
        if (pad % 61 != 0) continue;
        for (std::size_t cut = 0; cut <= s.size(); ++cut)
          ASSERT_EQ(streamed(s, cut), quoted) << debug_quote(s) << " cut at " << cut;
      }
    }
  });
}

TEST(JsonWriter, StringsMatchTheLibrarysEscapes) {
  test::on_each_scan_path([&] {
    for (const std::string& s : texts()) {
      const std::string expected = library_form(s);
      ASSERT_EQ(json_quote(s), expected) << debug_quote(s);
      ASSERT_EQ(to_json_text(Json(s)), expected) << debug_quote(s);
      auto length = json_escaped_length(s);
      ASSERT_EQ(length.has_value(), is_valid_utf8(s)) << debug_quote(s);
      if (length) ASSERT_EQ(*length + 2, expected.size()) << debug_quote(s);

      // The one-pass writer of streamed strings, which replaces as it goes.
      std::string room(6 * s.size() + 64, '\0');
      char* written_end = write_json_escaped(room.data(), s);
      ASSERT_EQ("\"" + std::string(room.data(), written_end) + "\"", expected) << debug_quote(s);

      std::string out = "head:";
      ASSERT_EQ(append_json_quoted_if_valid(out, s), is_valid_utf8(s));
      ASSERT_EQ(out, is_valid_utf8(s) ? "head:" + expected : "head:") << debug_quote(s);
    }
  });
}

TEST(JsonWriter, PiecesGiveTheWholesForm) {
  std::vector<std::string> samples;
  for (const auto& t : tokens()) samples.push_back("ab" + t + t + "\xe2\x82\xac" + t + "z");
  samples.push_back("\xf0\x9f\x98");  // ends inside a sequence
  samples.push_back("");
  for (const std::string& s : samples) {
    const std::string whole = json_quote(s);
    for (std::size_t i = 0; i <= s.size(); ++i) {
      for (std::size_t j = i; j <= s.size(); ++j) {
        const std::string_view v(s);
        const std::string_view parts[] = {v.substr(0, i), v.substr(i, j - i), v.substr(j)};
        std::string out;
        const JsonSink collect = [&](std::string_view piece) {
          out.append(piece);
          return true;
        };
        JsonStringPieces pieces(collect);
        Utf8JsonMeasure measure, check(false);
        pieces.begin();
        bool valid = true, checked = true;
        for (auto p : parts) {
          pieces.add(p);
          valid = measure.add(p) && valid;
          checked = check.add(p) && checked;
        }
        pieces.finish();
        valid = measure.finish() && valid;
        checked = check.finish() && checked;
        ASSERT_EQ(checked, valid);
        ASSERT_EQ(out, whole) << debug_quote(s) << " split at " << i << "," << j;
        ASSERT_EQ(valid, is_valid_utf8(s)) << debug_quote(s) << " split at " << i << "," << j;
        if (valid) ASSERT_EQ(measure.quoted_length(), whole.size());
      }
    }
  }
}

TEST(JsonWriter, StreamedTextSpanningBlocksEqualsTheWhole) {
  // A multi-byte character across each block boundary, and escapes on them.
  std::string text;
  while (text.size() < 3 * JsonBlockBuffer::kBlock) {
    text.append(JsonBlockBuffer::kBlock - 1 - text.size() % JsonBlockBuffer::kBlock, 'q');
    text += "\xe2\x82\xac\"\\\t";
  }
  text += "\xff";
  const std::string expected = json_quote(text);
  JsonStringStream stream(text);
  std::string collected;
  std::size_t pieces = 0;
  ASSERT_TRUE(stream.write_to([&](std::string_view piece) {
    collected.append(piece);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(collected, expected);
  EXPECT_GT(pieces, 2u);
  std::string appended = "{\"value\":";
  ASSERT_TRUE(append_stream(appended, stream));
  EXPECT_EQ(appended, "{\"value\":" + expected);

  // Characters across the writer's steps inside one block (every 16 KiB):
  // each comes out whole, not as replacement characters for its halves.
  std::string steps;
  while (steps.size() < JsonBlockBuffer::kBlock) {
    steps.append((16u << 10) - 2 - steps.size() % (16u << 10), 'w');
    steps += "\xf0\x9f\x98\x80";
  }
  JsonStringStream stepped(steps);
  std::string stepped_text;
  ASSERT_TRUE(append_stream(stepped_text, stepped));
  EXPECT_EQ(stepped_text, json_quote(steps));
  EXPECT_EQ(stepped_text.find("\xef\xbf\xbd"), std::string::npos);

  // A sink that goes away stops the stream with the reason.
  auto refused = stream.write_to([](std::string_view) { return false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), kJsonSinkClosed);
}

TEST(JsonWriter, RecordsEqualTheTreesText) {
  Json tree = Json::object();
  tree["entries"] = Json::array({Json{{"name", "a\"b"}, {"size", 5}, {"dir", false}},
                                 Json{{"name", "c\xff"}, {"size", -2}, {"dir", true}}});
  tree["empty"] = Json::array();
  tree["nothing"] = nullptr;
  tree["nested"] = Json{{"k", {1, 2}}};
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("entries").begin_array();
  w.begin_object().key("name").string("a\"b").key("size").number(std::uint64_t{5}).key("dir").boolean(false).end_object();
  w.begin_object().key("name").string("c\xff").key("size").number(std::int64_t{-2}).key("dir").boolean(true).end_object();
  w.end_array();
  w.key("empty").begin_array().end_array();
  w.key("nothing").null();
  w.key("nested").raw(R"({"k":[1,2]})");
  w.end_object();
  EXPECT_EQ(out, to_json_text(tree));

  std::string appended = "[";
  append_json(appended, tree);
  EXPECT_EQ(appended, "[" + to_json_text(tree));
}

}  // namespace
}  // namespace json_writer_test
}  // namespace zem
