// What the preview scheme serves from a workspace folder: the folder's own
// files and nothing a path or a link reaches beyond it.
#include <gtest/gtest.h>

#include "platform/linux/download_names.hpp"
#include "platform/linux/preview_scheme.hpp"
#include "support/test_env.hpp"

namespace preview_files_test {
namespace fs = std::filesystem;
using namespace zem;
using namespace zem::platform::linux_host;
using namespace zem::test;

namespace {

// Checks a preview registry and two download-name helpers against real files in a temporary
// directory. Site builds a workspace holding a servable folder, a sibling folder with private
// text, and links that lead out of the servable folder. The registry tests register a folder or an
// HTML string for an owner, take the id from the answer, and then ask for paths under that id.
// Each test makes its own files, so no state passes between them.
struct Site {
  TempDir dir;
  // Members are initialised in declaration order: the temporary directory must exist for
  // canonical, and the workspace path must be ready before state and registry use it.
  fs::path workspace = fs::canonical(dir.path()) / "w";
  std::shared_ptr<guard::ActiveWorkspaceState> state = std::make_shared<guard::ActiveWorkspaceState>(workspace);
  // The callback keeps a pointer to this Site, so a Site must not be copied or moved. It gives
  // every window label the same workspace.
  PreviewRegistry registry{[this](const std::string&) { return state; }};
  Site() {
    fs::create_directories(workspace / "site" / "css");
    // The name starts with "site" too, so a check that only compares path text by prefix would let
    // this folder through.
    fs::create_directories(workspace / "site-secrets");
    write_file(workspace / "site" / "index.html", "<p>home</p>");
    write_file(workspace / "site" / "css" / "a.css", "p{}");
    write_file(workspace / "site-secrets" / "key.txt", "secret");
    write_file(dir.path() / "outside.txt", "outside");
    // One link leaves the workspace; the next stays inside it but leaves the served folder.
    fs::create_symlink(dir.path() / "outside.txt", workspace / "site" / "out.txt");
    fs::create_symlink(workspace / "site-secrets", workspace / "site" / "linked");
  }
  std::string id(const Json& answer) { return answer["id"].get<std::string>(); }
};

}  // namespace

TEST(PreviewFiles, ServesTheFolderAndNothingBeyondIt) {
  Site s;
  auto added = s.registry.add(Json{{"folder", (s.workspace / "site").string()}}, "main");
  ASSERT_TRUE(added) << added.message();
  const std::string id = s.id(*added);
  EXPECT_EQ((*added)["url"], "zemora-preview://" + id + "/");
  // A null body means that only the status and the headers are checked. In "/css/%61.css" the
  // escape decodes to "a", so it must reach the same file as "/css/a.css".
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/", 200, "<p>home</p>"},
      {"/index.html", 200, "<p>home</p>"},
      {"/css/a.css", 200, "p{}"},
      {"/css/%61.css", 200, "p{}"},
      {"/missing.html", 404, nullptr},
      {"/../site-secrets/key.txt", 403, nullptr},
      {"/%2e%2e/site-secrets/key.txt", 403, nullptr},
      {"/css/../../site-secrets/key.txt", 403, nullptr},
      {"/out.txt", 403, nullptr},            // a link out of the workspace
      {"/linked/key.txt", 403, nullptr},     // a link to a sibling folder
  };
  for (const auto& c : cases) {
    auto r = s.registry.serve(id, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.body) EXPECT_EQ(r.body, c.body) << c.path;
    // This runs for refusals too. An error text that repeated the path "/../site-secrets/key.txt"
    // would also fail here.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.path;
    EXPECT_NE(r.policy.find("connect-src 'none'"), std::string::npos);
    EXPECT_NE(r.policy.find("frame-ancestors zemora://app"), std::string::npos);
  }
  EXPECT_EQ(s.registry.serve(id, "/css/a.css").content_type, "text/css; charset=utf-8");
  EXPECT_EQ(s.registry.serve(std::string(32, '0'), "/").status, 404);
}

TEST(PreviewFiles, RegistrationIsGuardedAndOwned) {
  Site s;
  EXPECT_FALSE(s.registry.add(Json{{"folder", s.dir.path().string()}}, "main"));          // holds the workspace
  EXPECT_FALSE(s.registry.add(Json{{"folder", "/etc"}}, "main"));
  // Resolves to the parent of the workspace, the same folder as in the first case but reached
  // through a dot-dot.
  EXPECT_FALSE(s.registry.add(Json{{"folder", (s.workspace / "..").string()}}, "main"));
  EXPECT_FALSE(s.registry.add(Json{{"folder", (s.workspace / "site" / "index.html").string()}}, "main"));
  EXPECT_FALSE(s.registry.add(Json{{"html", 7}}, "main"));
  EXPECT_FALSE(s.registry.add(Json::object(), "main"));

  auto doc = s.registry.add(Json{{"html", "<b>x</b>"}}, "main");
  ASSERT_TRUE(doc);
  const std::string id = s.id(*doc);
  EXPECT_EQ(s.registry.serve(id, "/").body, "<b>x</b>");
  EXPECT_EQ(s.registry.serve(id, "/other").status, 404);
  // Another window cannot drop it; the page that made it going away does.
  EXPECT_FALSE(s.registry.remove(Json{{"id", id}}, "elvy-timer"));
  s.registry.drop_owner("main");
  EXPECT_EQ(s.registry.serve(id, "/").status, 404);
  // Ids are not reused or guessable from one another.
  auto a = s.registry.add(Json{{"html", ""}}, "main"), b = s.registry.add(Json{{"html", ""}}, "main");
  // Equal content and an equal owner still give two separate registrations.
  EXPECT_NE(s.id(*a), s.id(*b));
  EXPECT_EQ(s.id(*a).size(), 32u);
}

TEST(DownloadNames, PlainNamesAndNoOverwrite) {
  const std::pair<const char*, const char*> names[] = {
      {"report.txt", "report.txt"},  {"../../etc/passwd", "passwd"}, {".bashrc", "bashrc"},
      {"..", "download"},            {"", "download"},               {"a\nb\x01.txt", "ab.txt"},
      {"dir/", "download"},          {"name. ", "name"},
  };
  // A path keeps only its last part, so "dir/" has nothing left and falls back to "download".
  for (const auto& [in, out] : names) EXPECT_EQ(safe_download_name(in), out) << in;
  TempDir dir;
  EXPECT_EQ(unique_download_path(dir.path(), "a.tar.gz").filename(), "a.tar.gz");
  write_file(dir.path() / "a.tar.gz", "1");
  // The counter goes before the last extension only: "a.tar.gz" splits into "a.tar" and ".gz".
  write_file(dir.path() / "a.tar (1).gz", "2");
  // A dangling link takes the name as well, although a plain existence check follows it and
  // reports nothing there. With the plain name, (1) and (2) taken, the next free number is 3.
  fs::create_symlink("/nonexistent", dir.path() / "a.tar (2).gz");
  EXPECT_EQ(unique_download_path(dir.path(), "a.tar.gz").filename(), "a.tar (3).gz");
  write_file(dir.path() / "noext", "1");
  EXPECT_EQ(unique_download_path(dir.path(), "noext").filename(), "noext (1)");
}
}  // namespace preview_files_test
