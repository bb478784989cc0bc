// The asset table end to end: the build-time generator packs a small front
// end, the run-time table finds and serves its files.
#include <gtest/gtest.h>

#include <fstream>

#include "context/asset_table.hpp"
#include "context/csp.hpp"
#include "context/script_hashes.hpp"
#include "support/test_env.hpp"

namespace asset_table_test {
namespace fs = std::filesystem;
using namespace zem;
using namespace zem::context;
using zem::test::TempDir;

namespace {

// Holds four script elements, of which two count as inline. It mixes CRLF with a lone CR, puts one
// script inside an HTML comment, writes one tag in capitals with a real src, and has an attribute
// whose value, not name, is "src".
const std::string kEntry =
    "<!doctype html><html><head>\r\n<script>window.a = 1;\r\nwindow.b = 2;\r</script>"
    "<!-- <script>commented()</script> -->"
    "<SCRIPT type=\"module\" src=\"./assets/app-1234abcd.js\"></SCRIPT>"
    "<script data-x='src'>\nconsole.log('two')\n</script></head><body></body></html>";

// Writes a small dist tree, runs the real generator on it, reads the blob back and opens it as a
// table. Each test builds its own, so none sees another's files. Members are destroyed in reverse
// order: the table goes before the blob, and the directory last.
struct Fixture {
  TempDir dir;
  std::string blob;
  AssetTable table;

  Fixture() {
    // Contents with NUL bytes are given explicit lengths (4 + 4 + 4 = 12 for the wav), since a
    // bare literal would be cut at its first NUL. Adding a file here changes the count of 13
    // expected by the round-trip test, and adding a script may change the global hash list.
    const std::map<std::string, std::string> files = {
        {"index.html", kEntry},
        {"terms.html", "<p>terms</p>"},
        {"reset-password/index.html", "<p>reset</p>"},
        {"assets/app-1234abcd.js", "export const x = 1;\n"},
        {"assets/style-0000ffff.css", "body{margin:0}"},
        {"sounds/pop.wav", std::string("RIFF\0\0\0\0WAVE", 12)},
        {"sounds/enter.mp3", "ID3"},
        {"brand-logo.svg", "<svg/>"},
        {"favicon.ico", std::string(300, '\x01')},
        {"tree-sitter/tree-sitter.wasm", std::string("\0asm\1\0\0\0", 8)},
        {"data/catalog.json", "{\"a\":1}"},
        {"promotion-videos/clip.mp4", std::string(70000, '\x7f')},
        {"weird name%.txt", "odd"},
    };
    for (const auto& [rel, content] : files) {
      // Several keys contain subdirectories, which must exist before the file can be written.
      fs::create_directories((dir.path() / "dist" / rel).parent_path());
      zem::test::write_file(dir.path() / "dist" / rel, content);
    }
    // The generator must have been built before this test runs, as it is started from the build
    // directory.
    auto gen = zem::test::build_dir() / "tools/asset-gen/asset-gen";
    auto out = zem::test::run_program(
        {gen.string(), (dir.path() / "dist").string(), (dir.path() / "assets.bin").string()}, {});
    // The ASSERT macros cannot be used in a constructor, so failures are only recorded here. The
    // check on t below then keeps a failed open from being dereferenced and leaves the table
    // default-constructed.
    EXPECT_EQ(out.exit_code, 0) << out.err;
    blob = zem::test::read_file(dir.path() / "assets.bin");
    auto t = AssetTable::open(blob);
    EXPECT_TRUE(t.ok()) << t.message();
    if (t) table = *t;
  }
};

// An independent digest: the system's openssl tool.
std::string openssl_hash_source(const std::string& text, const fs::path& scratch) {
  // The path reaches the shell script as $0, so it needs no quoting inside the command text. The
  // -A option keeps the base64 on one line without a trailing newline, which would otherwise end
  // up inside the source.
  zem::test::write_file(scratch, text);
  auto out = zem::test::run_program(
      {"/bin/sh", "-c", "openssl dgst -sha256 -binary \"$0\" | openssl base64 -A", scratch.string()},
      {{"PATH", "/usr/bin:/bin"}});
  return "'sha256-" + out.out + "'";
}

}  // namespace

// Names without an extension find their .html file or the index.html of their directory, with or
// without a trailing slash. Percent escapes are decoded and a backslash counts as a slash.
// Whatever matches nothing, a malformed escape included, gets the entry page rather than an error;
// "/sounds/enter.wav" does so because only an .mp3 of that name exists.
TEST(AssetTable, LookupFollowsTheCandidateOrder) {
  Fixture f;
  SecurityConfig sec;
  sec.csp = "default-src 'self'; script-src 'self'; style-src 'self'";
  sec.csp_exempt_directives = {"style-src"};
  struct Case {
    std::string request, key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/terms", "/terms.html"},
      {"/terms/", "/terms.html"},
      {"/reset-password", "/reset-password/index.html"},
      {"/reset-password/", "/reset-password/index.html"},
      {"/assets/missing-00000000.js", "/index.html"},
      {"/sounds/enter.wav", "/index.html"},
      {"/sounds/pop%2Ewav", "/sounds/pop.wav"},
      {"/weird%20name%25.txt", "/weird name%.txt"},
      {"/bad%zzescape", "/index.html"},
      {"/sounds\\pop.wav", "/sounds/pop.wav"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(f.table, c.request, sec);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
  }
}

// The policy goes out with text/html only. The type is that of the file found, so "/terms" is a
// page although the request has no extension.
TEST(AssetTable, ContentTypesAndPolicyOnPagesOnly) {
  Fixture f;
  SecurityConfig sec;
  sec.csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  sec.csp_exempt_directives = {"style-src"};
  struct Case {
    std::string request, type;
    bool has_policy;
  } cases[] = {
      {"/index.html", "text/html", true},
      {"/assets/app-1234abcd.js", "text/javascript", false},
      {"/assets/style-0000ffff.css", "text/css", false},
      {"/data/catalog.json", "application/json", false},
      {"/brand-logo.svg", "image/svg+xml", false},
      {"/favicon.ico", "image/vnd.microsoft.icon", false},
      {"/tree-sitter/tree-sitter.wasm", "application/wasm", false},
      {"/promotion-videos/clip.mp4", "video/mp4", false},
      {"/sounds/pop.wav", "audio/x-wav", false},
      {"/sounds/enter.mp3", "audio/mpeg", false},
      {"/terms", "text/html", true},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(f.table, c.request, sec);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
    EXPECT_EQ(served->content_security_policy.has_value(), c.has_policy) << c.request;
  }
  auto page = serve_asset(f.table, "/", sec);
  auto directives = parse_csp(*page->content_security_policy);
  // The positions read below exist only if all three directives came through.
  ASSERT_EQ(directives.size(), 3u);
  EXPECT_EQ(directives[1].first, "script-src");
  // 'self', one global script hash, two inline hashes of the entry page.
  EXPECT_EQ(directives[1].second.size(), 4u);
  // The exempt style-src gains no hash. Browsers ignore 'unsafe-inline' in a directive that also
  // holds a hash, so adding one would block inline styles.
  EXPECT_EQ(directives[2].second, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST(AssetTable, HashesMatchAnIndependentDigest) {
  Fixture f;
  auto scratch = f.dir / "scratch";
  auto global = f.table.global_script_hashes();
  // The front end has a single .js file, and its content gives the one global hash.
  ASSERT_EQ(global.size(), 1u);
  EXPECT_EQ(global[0], openssl_hash_source("export const x = 1;\n", scratch));

  auto page = f.table.script_hashes("/index.html");
  // The global hash comes first, then the two inline scripts in document order, hence the indexes
  // 1 and 2 below.
  ASSERT_EQ(page.size(), 3u);
  // Line ends normalised as the HTML parser does; the commented-out and the
  // external script are not hashed; attributes named like "src" in values are.
  EXPECT_EQ(page[1], openssl_hash_source("window.a = 1;\nwindow.b = 2;\n", scratch));
  EXPECT_EQ(page[2], openssl_hash_source("\nconsole.log('two')\n", scratch));
  // A SHA-256 digest is 32 bytes, or 44 base64 characters; with "sha256-" (7) and two quotes that
  // makes 53.
  EXPECT_EQ(page[1].size(), 53u);
  // A page without inline scripts still carries the global list.
  EXPECT_EQ(f.table.script_hashes("/terms.html"), global);
  EXPECT_EQ(f.table.script_hashes("/not-a-page.html"), global);
}

TEST(AssetTable, EveryFileRoundTripsAsAWholeBrotliStream) {
  Fixture f;
  std::size_t count = 0;
  f.table.for_each([&](std::string_view key, std::string_view stored) {
    ++count;
    auto decoded = brotli_decompress(stored);
    // A failed ASSERT leaves only this callback, so the remaining files are still visited and
    // counted.
    ASSERT_TRUE(decoded) << key;
    // The leading slash is cut off because joining a path with an absolute one would discard the
    // dist directory.
    EXPECT_EQ(*decoded, zem::test::read_file(f.dir.path() / "dist" / std::string(key.substr(1))))
        << key;
    EXPECT_EQ(f.table.get(key), *decoded);
    // A truncated stream is refused rather than served short.
    EXPECT_FALSE(brotli_decompress(stored.substr(0, stored.size() / 2)));
  });
  EXPECT_EQ(count, f.table.size());
  EXPECT_EQ(count, 13u);
  EXPECT_FALSE(f.table.get("/nope"));
  EXPECT_FALSE(f.table.get("index.html"));  // keys begin with "/"
}

TEST(AssetTable, RefusesBlobsThatAreNotTables) {
  Fixture f;
  // Three ways to be wrong: too little data, enough data with the wrong content, and the true
  // beginning of a table whose rest is missing.
  EXPECT_FALSE(AssetTable::open("short"));
  EXPECT_FALSE(AssetTable::open(std::string(200, 'Z')));
  EXPECT_FALSE(AssetTable::open(std::string_view(f.blob).substr(0, 150)));
}

TEST(AssetTable, GeneratorLeavesAnUnchangedBlobAlone) {
  Fixture f;
  auto out = f.dir / "assets.bin";
  auto before = fs::last_write_time(out);
  auto gen = zem::test::build_dir() / "tools/asset-gen/asset-gen";
  auto r = zem::test::run_program({gen.string(), (f.dir / "dist").string(), out.string()}, {});
  ASSERT_EQ(r.exit_code, 0);
  // An unchanged write time shows that the second run, over the same input, did not write the file
  // again, while still exiting with 0.
  EXPECT_EQ(fs::last_write_time(out), before);
}

TEST(ScriptHashes, InlineScriptExtraction) {
  // An unquoted src also marks a script as external, and a line break may stand inside the start
  // tag.
  EXPECT_EQ(inline_scripts("<script>a</script><script src=x></script><script\n>b</script>"),
            (std::vector<std::string>{"a", "b"}));
  // "<scripts>" is a different element. The lone CR and the CRLF after it become one line feed
  // each, so three characters give two.
  EXPECT_EQ(inline_scripts("<scripts>no</scripts><script>\r\r\n</script>"),
            (std::vector<std::string>{"\n\n"}));
  // Without an end tag nothing is extracted, not even the text up to the end of the input.
  EXPECT_TRUE(inline_scripts("<script>unterminated").empty());
}
}  // namespace asset_table_test
