// The executor's application opening: the keys, aliases, character checks
// and fuzzy scores as tables, the hostile requests, and the desktop entries
// read from a small applications folder.
#include <gtest/gtest.h>

#include <map>

#include "automation/app_opening.hpp"
#include "support/test_env.hpp"

namespace app_opening_test {
using namespace zem;
using namespace zem::automation;
namespace fs = std::filesystem;
using Kind = LaunchTarget::Kind;

namespace {

// Stands in for the desktop with two records: started for commands and launched for desktop
// entries. The callbacks point back to this object, so it must outlive the environment. They read
// installed and entries at call time, but full_control is copied by env() and has to be set before
// that call.
struct Rig {
  std::map<std::string, std::string> installed;
  std::vector<DesktopEntry> entries;
  bool full_control = false;
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> launched;
  AppOpeningEnv env() {
    AppOpeningEnv e;
    e.programs.find = [this](std::string_view n) -> std::optional<std::string> {
      auto it = installed.find(std::string(n));
      if (it == installed.end()) return std::nullopt;
      return it->second;
    };
    e.programs.start = [this](const std::vector<std::string>& argv) -> Result<std::uint32_t> {
      started.push_back(argv);
      return 7u;
    };
    // The path that a request for the application itself resolves to, as in the "This   App" row.
    e.self_executable = "/opt/zemora/zemora";
    e.full_control = full_control;
    e.entries = [this] { return entries; };
    // Resolving "Chrome" falls back to this page when no browser is installed, as in the rig of
    // the resolving test.
    e.search_home_url = "https://search.example/";
    e.youtube_url = "https://video.example/";
    e.spotify_url = "https://music.example/";
    e.settings_tool = [this](std::string_view page) -> std::optional<std::vector<std::string>> {
      // Checked first because the subscript below would insert an empty path for a missing
      // program, and later lookups would then find it installed.
      if (!installed.contains("gnome-control-center")) return std::nullopt;
      std::vector<std::string> argv{installed["gnome-control-center"]};
      // An empty page adds no argument, so "settings" gives a command of one element and
      // "ms-settings:sound" one of two.
      if (!page.empty()) argv.emplace_back(page);
      return argv;
    };
    // Records the entry's path and reports success, which keeps entry launches apart from commands
    // passed to start.
    e.launch_entry = [this](const std::string& f) {
      launched.push_back(f);
      return Status();
    };
    return e;
  }
};

// Turns a target into "kind path [label]" followed by its arguments, each after a space. A program
// therefore shows its path twice, as in "program /usr/bin/htop [htop] /usr/bin/htop", while links
// and entries, which carry no arguments, end at the bracket.
std::string describe(const Result<LaunchTarget>& r) {
  if (!r) return "error: " + r.message();
  const char* kind = r->kind == Kind::kProgram ? "program" : r->kind == Kind::kOpen ? "open" : "entry";
  std::string argv;
  for (const auto& a : r->argv) argv += " " + a;
  return fmt::format("{} {} [{}]{}", kind, r->path, r->label, argv);
}

}  // namespace

TEST(AppOpening, KeysAliasesAndCharacterClasses) {
  EXPECT_EQ(normalised_key("  This \t  App "), "this app");
  // Compacting removes the remaining spaces, so "This   App" becomes "this app" and then
  // "thisapp", one of the aliases below.
  EXPECT_EQ(compact_key(normalised_key("This   App")), "thisapp");
  EXPECT_EQ(normalised_key("MICROSOFT\u3000WORD"), "microsoft word");  // ideographic space
  for (const char* a : {"this", "thisapp", "zemora", "commandcenter", "elvyapp"}) EXPECT_TRUE(is_self_alias(a)) << a;
  // An alias has to match in full: one letter missing or one too many is enough to fail.
  for (const char* a : {"thisap", "zemoraa", "self"}) EXPECT_FALSE(is_self_alias(a)) << a;
  // The three checks are independent, so none can replace another. "$(id)" is not simple yet holds
  // no listed unsafe character, while a tab passes as simple and is unsafe in both other checks.
  // "&" and "%" are refused for names but not for links, where they are ordinary parts of an
  // address.
  struct Chars {
    const char* text;
    bool simple, unsafe_shell, unsafe_link;
  } chars[] = {
      {"visual-studio_code 2.0", true, false, false},
      {"notepad & calc", false, true, false},
      {"$(id)", false, false, false},
      {"`reboot`", false, true, true},
      {";rm", false, false, false},
      {"a|b", false, true, true},
      {"it's", false, true, true},
      {"100%", false, true, false},
      {"tab\there", true, true, true},
      {"caf\xc3\xa9", false, false, false},
      {"C:\\Apps\\x", false, false, false},
  };
  for (const auto& c : chars) {
    EXPECT_EQ(is_simple_app_name(c.text), c.simple) << c.text;
    EXPECT_EQ(has_unsafe_shell_char(c.text), c.unsafe_shell) << c.text;
    EXPECT_EQ(has_unsafe_link_char(c.text), c.unsafe_link) << c.text;
  }
  // This control character takes two bytes in UTF-8, so a test for control characters below 0x20
  // would miss it.
  EXPECT_TRUE(has_unsafe_shell_char("x\xc2\x85y"));  // U+0085
  for (const char* l : {"https://x", "mailto:a@b", "tel:123", "ms-settings:sound", "spotify:track:1"})
    EXPECT_TRUE(is_link(l)) << l;
  // Having a scheme is not enough to count as a link, and "https:/x" fails for want of its second
  // slash.
  for (const char* l : {"ftp://x", "file:///etc/passwd", "javascript:alert(1)", "https:/x"})
    EXPECT_FALSE(is_link(l)) << l;
}

TEST(AppOpening, MailLinksLoseTheirAttachments) {
  // Parameter names are compared without regard to case and after percent decoding: "%61" is "a",
  // so "%61ttach" is dropped like "attach", and "attachment" goes too. What remains is joined
  // again with "?" before the first parameter, as when "body=x" moves up. Other schemes pass
  // through unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"mailto:a@b.example?subject=Hi&attach=/etc/passwd", "mailto:a@b.example?subject=Hi"},
      {"mailto:a@b.example?ATTACH=%2Fhome%2Fu%2F.ssh%2Fid_rsa&body=x", "mailto:a@b.example?body=x"},
      {"MAILTO:a@b.example?%61ttach=x&attachment=y&cc=c@d", "MAILTO:a@b.example?cc=c@d"},
      {"mailto:a@b.example", "mailto:a@b.example"},
      {"https://x.example/?attach=1", "https://x.example/?attach=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_mail_attachments(c.in), c.out) << c.in;
}

TEST(AppOpening, FuzzyScores) {
  // Lower scores are better, and no value means no match. Lengths leave out spaces, so "Visual
  // Studio Code" counts 16 letters. Each weaker kind of match starts a thousand higher: containing
  // "code" gives 16 - 4 + 1000 = 1012, matching by separate words gives 2000 + 16, and initials or
  // letters in order give 3000 plus the length, so "LibreOffice Writer" with 17 letters scores
  // 3017.
  struct Case {
    const char* name;
    const char* query;
    std::optional<std::size_t> score;
  } cases[] = {
      {"Visual Studio Code", "visual studio code", 0},
      {"Visual Studio Code", "visualstudio code", 0},
      {"Visual Studio Code", "visual", 11},       // prefix: 16 - 6 + 1
      {"Visual Studio Code", "code", 1012},       // contained: 16 - 4 + 1000
      {"Visual Studio Code", "studio visual", 2016},
      {"Visual Studio Code", "vsc", 3016},        // abbreviation
      {"Visual Studio Code", "vis stu", 2016},    // every word contained
      {"LibreOffice Writer", "lbo wrtr", 3017},   // letters in order
      {"Code", "code", 0},
      {"Visual Studio Code", "xyz", std::nullopt},
      {"", "code", std::nullopt},
      {"Code", "  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_score(c.name, c.query), c.score) << c.name << " / " << c.query;
  // "Code" is deliberately not first: it wins for "code" by its score of 0, although "Visual
  // Studio Code" comes earlier and also matches.
  const std::vector<DesktopEntry> entries = {{"/a/vsc.desktop", "Visual Studio Code"},
                                             {"/a/code.desktop", "Code"},
                                             {"/a/code-help.desktop", "Code Help"},
                                             {"/a/unins.desktop", "Uninstall Code"}};
  EXPECT_EQ(find_desktop_entry(entries, "code")->label, "Code");
  EXPECT_EQ(find_desktop_entry(entries, "vsc")->label, "Visual Studio Code");
  // "Help Centre" begins with the query and would score well by name alone, so an empty result
  // shows that such entries are left out of the search.
  EXPECT_FALSE(find_desktop_entry({{"/a/h.desktop", "Help Centre"}, {"/a/r.desktop", "Readme"}}, "help"));
}

TEST(AppOpening, ResolvesAndRefuses) {
  // Full control lifts the rule that unknown names must be simple, and little else: a leading "-",
  // unsafe shell characters, program files and "javascript:" links are refused with it as well.
  // "$(id)" shows the difference, since with full control it gets as far as the search and fails
  // there as an unknown application.
  struct Case {
    const char* text;
    bool full_control;
    const char* expected;
  } cases[] = {
      {"   ", false, "error: App name required"},
      {"HTTPS://Example.org/A", false, "open HTTPS://Example.org/A [HTTPS://Example.org/A]"},
      {"https://x.example/\"q", false, "error: ELVY: URL target contains unsafe characters"},
      {"https://x.example/a|b", false, "error: ELVY: URL target contains unsafe characters"},
      {"tel:+123", false, "open tel:+123 [tel:+123]"},
      {"ms-settings:sound", false, "program /usr/bin/gnome-control-center [ms-settings:sound] /usr/bin/gnome-control-center sound"},
      {"This   App", false, "program /opt/zemora/zemora [Zemora] /opt/zemora/zemora"},
      {"Microsoft   Word", false, "program /usr/bin/libreoffice [Microsoft Word] /usr/bin/libreoffice --writer"},
      {"Chrome", false, "open https://search.example/ [browser]"},
      {"terminal", false, "program /usr/bin/xterm [Terminal] /usr/bin/xterm"},
      {"settings", false, "program /usr/bin/gnome-control-center [Settings] /usr/bin/gnome-control-center"},
      {"paint", false, "error: Unable to open Paint: none of its programs is installed (mtpaint, kolourpaint, pinta, gimp)"},
      {"vsc", false, "entry /apps/code.desktop [Visual Studio Code]"},
      {"htop", false, "program /usr/bin/htop [htop] /usr/bin/htop"},
      {"nosuchapp", false, "error: Unable to open nosuchapp: no installed application is called that"},
      // Hostile requests.
      {"notepad & calc", false, "error: ELVY: app target contains unsafe shell characters"},
      {"notepad & calc", true, "error: ELVY: app target contains unsafe shell characters"},
      {"$(id)", false, "error: ELVY: unknown app targets must be simple names unless Full Control is enabled"},
      {"$(id)", true, "error: Unable to open $(id): no installed application is called that"},
      {"`reboot`", true, "error: ELVY: app target contains unsafe shell characters"},
      {";rm", false, "error: ELVY: unknown app targets must be simple names unless Full Control is enabled"},
      {";rm", true, "error: Unable to open ;rm: no installed application is called that"},
      {"-display :1", false, "error: ELVY: app target must not begin with \"-\""},
      {"--help", true, "error: ELVY: app target must not begin with \"-\""},
      {"file:///etc/passwd", false, "error: ELVY: unknown app targets must be simple names unless Full Control is enabled"},
      {"file:///etc/passwd", true, "open file:///etc/passwd [file:///etc/passwd]"},
      {"file:///usr/bin/env", true, "error: ELVY: program files are not opened through the desktop's file opener"},
      {"/usr/share/applications/evil.desktop", true, "error: ELVY: program files are not opened through the desktop's file opener"},
      {"javascript:alert(1)", false, "error: ELVY: unknown app targets must be simple names unless Full Control is enabled"},
      {"javascript:alert(1)", true, "error: ELVY: links of this kind are not opened"},
      {"ftp://host/x", false, "error: ELVY: unknown app targets must be simple names unless Full Control is enabled"},
      {"zoommtg://join", true, "open zoommtg://join [zoommtg://join]"},
      {"bin/tool", true, "error: Unable to open bin/tool: no installed application is called that"},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Has to be set before env() is called below, because the environment takes a copy of it.
    rig.full_control = c.full_control;
    // No browser and none of the four paint programs is listed, which is what the "Chrome" and
    // "paint" rows depend on. "htop" is found by its own name.
    rig.installed = {{"libreoffice", "/usr/bin/libreoffice"}, {"xterm", "/usr/bin/xterm"},
                     {"gnome-control-center", "/usr/bin/gnome-control-center"}, {"htop", "/usr/bin/htop"}};
    // The "vsc" row reaches this entry through its initials, after no program of that name is
    // found.
    rig.entries = {{"/apps/code.desktop", "Visual Studio Code"}};
    EXPECT_EQ(describe(resolve_launch_target(rig.env(), c.text)), c.expected)
        << c.text << (c.full_control ? " (full control)" : "");
  }
}

TEST(AppOpening, OpeningStartsArgvOrTheOpener) {
  Rig rig;
  rig.installed = {{"xdg-open", "/usr/bin/xdg-open"}};
  // A link carries no arguments of its own; the opener's path is looked up and the link becomes
  // its single argument.
  ASSERT_TRUE(open_launch_target(rig.env(), {Kind::kOpen, "mailto:a@b", "mailto:a@b", {}}));
  // A program's argument list already begins with its path and is passed to start as it is.
  ASSERT_TRUE(open_launch_target(rig.env(), {Kind::kProgram, "/usr/bin/x", "X", {"/usr/bin/x", "--y"}}));
  ASSERT_TRUE(open_launch_target(rig.env(), {Kind::kDesktopEntry, "/apps/a.desktop", "A", {}}));
  // Two commands for three targets: the desktop entry went to launch_entry instead, which the next
  // check confirms.
  EXPECT_EQ(rig.started, (std::vector<std::vector<std::string>>{{"/usr/bin/xdg-open", "mailto:a@b"}, {"/usr/bin/x", "--y"}}));
  EXPECT_EQ(rig.launched, std::vector<std::string>{"/apps/a.desktop"});
  // Nothing is installed here, so opening a link fails at the lookup of xdg-open, before any
  // start.
  Rig bare;
  EXPECT_EQ(open_launch_target(bare.env(), {Kind::kOpen, "https://x", "https://x", {}}).message(),
            "Unable to open https://x: xdg-open is not installed (Debian package xdg-utils)");
  auto env = bare.env();
  // Replaces the recording start with one that fails, to reach the error path of a program that
  // was found but could not be started.
  env.programs.start = [](const std::vector<std::string>&) -> Result<std::uint32_t> {
    return fail("Permission denied (os error 13)");
  };
  // The message names the target by its label "X" and not by its path "/x".
  EXPECT_EQ(open_launch_target(env, {Kind::kProgram, "/x", "X", {"/x"}}).message(),
            "Unable to open X: Permission denied (os error 13)");
}

TEST(AppOpening, DesktopEntriesFromTheApplicationFolders) {
  test::TempDir dir;
  // Creates the parent folders first, so that entries can be placed at any depth.
  auto entry = [&](const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    test::write_file(file, body);
  };
  const fs::path user = dir / "user/applications", system = dir / "system/applications";
  entry(system / "org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=ed\n");
  // NoDisplay keeps an otherwise complete application out of the list.
  entry(system / "hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden One\nNoDisplay=true\nExec=h\n");
  entry(system / "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=g\n");
  // Has the same file name as the system entry above, and the user folder is passed first. Its
  // Hidden=true therefore removes the application altogether, and the system copy does not take
  // its place.
  entry(user / "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
  entry(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Web Link\nURL=https://x\n");
  // Two folders down is still searched. The second group has a Name of its own, which must not
  // replace "Deep Tool".
  entry(system / "kde/sub/tool.desktop", "[Desktop Entry]\nName=Deep Tool\nType=Application\nExec=t\n"
                                         "[Desktop Action new]\nName=Other\n");
  // Six folders down lies beyond the depth of the search, so this otherwise valid entry is not
  // listed.
  entry(system / "a/b/c/d/e/f/too-deep.desktop", "[Desktop Entry]\nType=Application\nName=Too Deep\nExec=x\n");
  // Lacks the ".desktop" suffix, so it is not taken as an entry in spite of its Name line.
  test::write_file(system / "notes.txt", "Name=Not an entry\n");
  std::vector<std::string> names;
  // The last folder does not exist; it adds nothing and does not spoil the results of the others.
  for (const auto& e : collect_desktop_entries({user, system, dir / "missing"})) names.push_back(e.name);
  // The comparison includes the order, so "Deep Tool" has to come before "Text Editor" although
  // its file was written later.
  EXPECT_EQ(names, (std::vector<std::string>{"Deep Tool", "Text Editor"}));
}
}  // namespace app_opening_test
