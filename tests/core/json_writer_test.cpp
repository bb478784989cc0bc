// The JSON writer against the JSON library's own escapes, with strings laid
// out so that escapes, multi-byte characters and invalid bytes fall on every
// position of the writer's blocks and chunks, and its streamed forms against
// the whole.
#include <gtest/gtest.h>

#include <random>

#include "core/json.hpp"
#include "core/json_stream.hpp"
#include "core/utf8.hpp"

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

TEST(JsonWriter, StringsMatchTheLibrarysEscapes) {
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
