#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "support/text_scan_paths.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zem {
namespace json_test {
namespace {

TEST(Json, RecordsKeepFieldOrderMapsSortKeys) {
  Json record;
  record["zeta"] = 1;
  record["alpha"] = 2;
  record["mid"] = Json::array({1, 2});
  EXPECT_EQ(to_json_text(record), R"({"zeta":1,"alpha":2,"mid":[1,2]})");

  JsonMap map;
  map["zeta"] = 1;
  map["alpha"] = 2;
  map["Zed"] = 3;  // capitals sort before lower case (byte order)
  map["\xc3\xa9"] = 4;  // non-ASCII after ASCII
  EXPECT_EQ(to_json_text(map), "{\"Zed\":3,\"alpha\":2,\"zeta\":1,\"\xc3\xa9\":4}");

  // A map nested in a record keeps its sorted order.
  Json outer;
  outer["b"] = Json(map);
  outer["a"] = true;
  EXPECT_EQ(to_json_text(outer).substr(0, 12), R"({"b":{"Zed":)");
}

TEST(Json, OutputReplacesInvalidUtf8AndEscapesControls) {
  Json v = std::string("ok\xff\xfe-\n\x01");
  EXPECT_EQ(to_json_text(v), "\"ok\xEF\xBF\xBD\xEF\xBF\xBD-\\n\\u0001\"");
  EXPECT_EQ(json_quote("a\"b\\"), R"("a\"b\\")");
}

TEST(Json, ParseLimitsDepthAndCanRefuseDuplicates) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "nesting deeper than 128 levels");
  EXPECT_TRUE(parse_json(deep, {256, false}));

  auto dup = parse_json(R"({"a":1,"b":{"a":2},"a":3})", {128, true});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.message(), "duplicate key `a`");
  EXPECT_EQ(dup.error().kind, ErrorKind::kJsonDuplicateKey);
  EXPECT_EQ(parse_json("{").error().kind, ErrorKind::kGeneral);
  auto last_wins = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(last_wins);
  EXPECT_EQ(to_json_text(*last_wins), R"({"a":3,"b":2})");

  // Large objects are checked through a set of their keys, small ones by
  // looking through their members: both find a repeat.
  for (int size : {3, 15, 16, 17, 40}) {
    std::string text = "{";
    for (int i = 0; i < size; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k1\":\"again\"}";
    auto repeated = parse_json(text, {128, true});
    ASSERT_FALSE(repeated) << size;
    EXPECT_EQ(repeated.message(), "duplicate key `k1`");
    auto kept = parse_json(text);
    ASSERT_TRUE(kept) << size;
    EXPECT_EQ(kept->size(), static_cast<std::size_t>(size));
    EXPECT_EQ((*kept)["k1"], "again");
  }

  auto bad = parse_json("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message().rfind("parse error", 0), 0u) << bad.message();
  EXPECT_FALSE(parse_json("\"\xff\""));  // invalid UTF-8 in input is refused
}

// Long string literals of a large text are decoded apart from the rest:
// each case is read short (the library's reader alone) and padded long
// enough to take the other path; both must agree on what is accepted and
// on the text read, as a value and as a key, beside short strings.
TEST(Json, LongLiteralsReadAsTheLibraryReadsThem) {
  const char* bodies[] = {
      R"(plain)", R"(quote \" backslash \\ slash \/ \b\f\n\r\t)", R"(\u0000 \u001f \u00e9 \u20AC)",
      R"(\ud83d\ude00 pair)", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f", R"(ends in a backslash \\)",
      // refused: a lone or unpaired surrogate, bad escapes, raw control
      // characters, invalid UTF-8 (overlong, a surrogate, past U+10FFFF, cut short)
      R"(\ud83d alone)", R"(\ude00 alone)", R"(\ud83d\u0041)", R"(\x41)", R"(\u12g4)", R"(\u12)",
      "tab\there", "nul\x01", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82",
  };
  const std::string pad(70000, 'a');
  auto as_value = [](const std::string& body) { return "[\"x\",\"" + body + "\",\"y\"]"; };
  auto as_key = [](const std::string& body) { return "{\"k\":1,\"" + body + "\":2,\"z\":\"\"}"; };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto short_value = parse_json(as_value(body));
    auto long_value = parse_json(as_value(pad + body));
    ASSERT_EQ(bool(long_value), bool(short_value)) << (long_value ? "" : long_value.message());
    auto short_key = parse_json(as_key(body));
    auto long_key = parse_json(as_key(pad + body));
    ASSERT_EQ(bool(long_key), bool(short_key)) << (long_key ? "" : long_key.message());
    if (!short_value) continue;
    EXPECT_EQ((*long_value)[1].get<std::string>(), pad + (*short_value)[1].get<std::string>());
    EXPECT_EQ((*long_value)[0], "x");
    EXPECT_EQ((*long_value)[2], "y");
    EXPECT_EQ(std::next(long_key->begin()).key(), pad + std::next(short_key->begin()).key());
    EXPECT_EQ(to_json_text(*long_key).substr(0, 7), "{\"k\":1,");
    EXPECT_EQ((*long_key)["z"], "");
  }

  // A refusal elsewhere in such a text reads as the library's own, with
  // the place counted in the text as given.
  const std::string literal = "\"" + pad + "\"";
  auto trailing_comma = parse_json("[" + literal + ",]");
  ASSERT_FALSE(trailing_comma);
  EXPECT_NE(trailing_comma.message().find("column " + std::to_string(literal.size() + 3)), std::string::npos)
      << trailing_comma.message();
  EXPECT_FALSE(parse_json("[" + literal + "," + literal));
  auto repeated = parse_json("{" + literal + ":1," + literal + ":2}", {128, true});
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().kind, ErrorKind::kJsonDuplicateKey);
  auto deep = parse_json(std::string(200, '[') + literal + std::string(200, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.message(), "nesting deeper than 128 levels");
}

// Long literals thick with escapes of every kind, characters beyond ASCII
// and now and then one the library refuses, read as the library reads
// them, on each scan path: the escapes fall on every place of the sixteen-
// byte blocks, a backslash on a block's last byte among them.
TEST(Json, EscapeThickLiteralsReadAsTheLibraryReadsThem) {
  static const char* pieces[] = {"\\n", "\\t", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\r", "\\u00e9",
                                 "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac", "plain", "a", " "};
  static const char* refused[] = {"\\x", "\\u12g4", "\x01", "\xff", "\\ud83d"};
  std::mt19937 rng(9);
  test::on_each_scan_path([&] {
    for (int round = 0; round < 300; ++round) {
      std::string body(4096 + rng() % 64, 'x');
      while (body.size() < 9000) body += pieces[rng() % std::size(pieces)];
      if (round % 10 == 9) body.insert(4096 + rng() % 4000, refused[rng() % std::size(refused)]);
      const std::string text = "[\"" + body + "\"," + std::string(70000, ' ') + "1]";
      SCOPED_TRACE(round);
      auto ours = parse_json(text);
      Json theirs;
      bool accepted = true;
      try {
        theirs = Json::parse(text);
      } catch (const std::exception&) {
        accepted = false;
      }
      ASSERT_EQ(bool(ours), accepted) << (ours ? "" : ours.message());
      if (accepted) ASSERT_EQ((*ours)[0].get<std::string>(), theirs[0].get<std::string>());
    }
  });
}

// The end of a literal against the rule itself (the first quote with an
// even number of backslashes before it, after the opening one), on texts
// thick with quotes and runs of backslashes of every length, so that runs
// and quotes fall on every place of the sixty-four-byte blocks and across
// their edges.
TEST(Json, StringEndIsTheFirstQuoteNotEscaped) {
  auto by_rule = [](std::string_view t, std::size_t i) {
    for (std::size_t pos = i + 1; pos < t.size(); ++pos) {
      if (t[pos] != '"') continue;
      std::size_t slashes = 0;
      while (pos - slashes > i + 1 && t[pos - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return pos + 1;
    }
    return std::string_view::npos;
  };
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::string t;
    const std::size_t size = rng() % 400;
    while (t.size() < size) {
      const unsigned pick = rng() % 16;
      if (pick < 2) t += '"';
      else if (pick < 6) t.append(1 + rng() % (pick == 5 ? 70 : 4), '\\');
      else t.append(1 + rng() % 30, static_cast<char>('a' + pick));
    }
    for (std::size_t i = 0; i < t.size(); i += 1 + rng() % 40) {
      ASSERT_EQ(json_string_end(t, i), by_rule(t, i)) << "at " << i << " of " << t;
    }
  }
}

TEST(Json, DescribesValuesLikeTheReader) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-7", "integer `-7`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"1e20", "floating point `1e20`"},
      {"0.0001", "floating point `0.0001`"},
      {"1.25e-7", "floating point `1.25e-7`"},
      {"123456789012.5", "floating point `123456789012.5`"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(describe_json_value(*v), c.text) << c.json;
  }
}

TEST(JsonDecode, MismatchWording) {
  struct Case {
    const char* json;
    std::string (*decode)(const Json&);
    const char* error;
  };
  auto as_string = [](const Json& v) { auto r = decode_json<std::string>(v); return r ? std::string() : r.message(); };
  auto as_u16 = [](const Json& v) { auto r = decode_json<std::uint16_t>(v); return r ? std::string() : r.message(); };
  auto as_u32 = [](const Json& v) { auto r = decode_json<std::uint32_t>(v); return r ? std::string() : r.message(); };
  auto as_i32 = [](const Json& v) { auto r = decode_json<std::int32_t>(v); return r ? std::string() : r.message(); };
  auto as_bool = [](const Json& v) { auto r = decode_json<bool>(v); return r ? std::string() : r.message(); };
  auto as_list = [](const Json& v) { auto r = decode_json<std::vector<std::string>>(v); return r ? std::string() : r.message(); };
  Case cases[] = {
      {"5", as_string, "invalid type: integer `5`, expected a string"},
      {"null", as_string, "invalid type: null, expected a string"},
      {"\"x\"", as_string, ""},
      {"70000", as_u16, "invalid value: integer `70000`, expected u16"},
      {"-1", as_u32, "invalid value: integer `-1`, expected u32"},
      {"1.5", as_u32, "invalid type: floating point `1.5`, expected u32"},
      {"4294967295", as_u32, ""},
      {"-2147483648", as_i32, ""},
      {"2147483648", as_i32, "invalid value: integer `2147483648`, expected i32"},
      {"\"true\"", as_bool, "invalid type: string \"true\", expected a boolean"},
      {"\"a\"", as_list, "invalid type: string \"a\", expected a sequence"},
      {"[\"a\",1]", as_list, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(parse_json(c.json).value()), c.error) << c.json;
}

struct Pair {
  std::string name;
  std::optional<std::uint16_t> port;
};

}  // namespace
}  // namespace json_test

template <>
struct JsonDecode<json_test::Pair> {
  static std::string expected() { return "struct Pair"; }
  static Result<json_test::Pair> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    json_test::Pair p;
    p.name = ZEM_TRY(r.field<std::string>("name"));
    p.port = ZEM_TRY(r.optional_field<std::uint16_t>("port"));
    return p;
  }
};

namespace json_test {
namespace {

TEST(JsonDecode, Records) {
  auto ok = decode_json<Pair>(parse_json(R"({"name":"a","extra":1})").value());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "a");
  EXPECT_FALSE(ok->port);
  EXPECT_EQ(decode_json<Pair>(parse_json(R"({"port":1})").value()).message(), "missing field `name`");
  EXPECT_EQ(decode_json<Pair>(parse_json(R"("x")").value()).message(),
            "invalid type: string \"x\", expected struct Pair");
  EXPECT_EQ(decode_json<Pair>(parse_json(R"({"name":"a","port":-3})").value()).message(),
            "invalid value: integer `-3`, expected u16");
}

}  // namespace
}  // namespace json_test
}  // namespace zem
