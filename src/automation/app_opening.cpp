/*
 * Turns the text of a request into a LaunchTarget and then carries that target out. Resolution
 * runs from the narrowest reading to the widest: link, this program, table row, installed
 * application, program on the search path, and last the extra forms of full control. The first
 * reading that fits decides, even when it ends in an error. Names are compared in the normalised
 * form, while paths and links keep the spelling of the request. Resolving starts nothing itself;
 * the caller passes the result to open_launch_target. The desktop entry scan and the scoring feed
 * the installed application step.
 */
#include "automation/app_opening.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>

#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::automation {

namespace fs = std::filesystem;

namespace {

// Compared with the compact key, so the entries must be lower case and free of blanks: "This App"
// becomes "thisapp" and is found.
constexpr std::array<std::string_view, 11> kSelfAliases = {
    "this", "thisapp", "current", "currentapp", "zemra", "zemora", "zemoraapp", "zemraapp", "elvy", "elvyapp",
    "commandcenter"};

// Matched against lower-cased text, so a new prefix must be lower case. The colon belongs to the
// prefix: without it "telegram" would count as a "tel" link and never reach the application
// lookup.
constexpr std::array<std::string_view, 11> kLinkPrefixes = {
    "https://", "http://", "ms-settings:", "microsoft-edge:", "whatsapp:", "spotify:", "slack:", "discord:",
    "msteams:", "mailto:", "tel:"};

// Schemes that run code or carry a whole document in the link itself.
constexpr std::array<std::string_view, 3> kRefusedSchemes = {"javascript:", "data:", "vbscript:"};

bool control_char(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Tests whole code points rather than bytes. A byte test would take the second byte of "É" (C3 89)
// for the control U+0089 and refuse an ordinary name.
template <typename Pred>
bool any_char(std::string_view text, Pred pred) {
  // The stepping below trusts the lead byte for the length of each sequence, so malformed input is
  // made valid first.
  const std::string valid = utf8_lossy(text);
  for (std::size_t i = 0; i < valid.size(); i += utf8_sequence_length(static_cast<unsigned char>(valid[i])))
    if (pred(utf8_decode_at(valid, i))) return true;
  return false;
}

// Splits at Unicode white space. Leading, trailing and repeated blanks yield no empty words, so
// callers may take front() of any word.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  const std::string valid = utf8_lossy(text);
  std::string cur;
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t n = utf8_sequence_length(static_cast<unsigned char>(valid[i]));
    if (is_unicode_white_space(utf8_decode_at(valid, i))) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value; clearing it makes it fit for the next word.
      cur.clear();
    } else {
      cur.append(valid, i, n);
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Tells whether the characters of needle appear in hay in the same order, gaps allowed: "cd" is in
// "iscord", "dc" is not. An empty needle matches.
bool in_order(std::string_view needle, std::string_view hay) {
  std::size_t at = 0;
  for (char c : needle) {
    at = hay.find(c, at);
    if (at == std::string_view::npos) return false;
    // Stepping past the match keeps one character of hay from serving two of needle.
    ++at;
  }
  return true;
}

// A row of the well-known table: the Linux programs that stand for it, in
// order of preference, or a web address, or the settings window.
struct KnownApp {
  // Compared for equality with normalised_key's result, so a key must be lower case with single
  // blanks between words.
  std::vector<std::string_view> keys;
  std::string_view label;
  // Each inner list is an argv: the program name to look up, then fixed arguments that survive the
  // lookup.
  std::vector<std::vector<std::string>> programs;
  enum class Web { kNone, kSearch, kYouTube, kSpotify } web = Web::kNone;
  bool settings = false;
  bool terminal = false;
};

const std::vector<KnownApp>& known_apps() {
  using W = KnownApp::Web;
  // Built on the first call and kept for the life of the program, so the references handed out
  // stay valid.
  static const std::vector<KnownApp> table = {
      {{"edge", "microsoft edge"}, "Microsoft Edge", {{"microsoft-edge"}, {"microsoft-edge-stable"}}},
      {{"calc", "calculator"},
       "Calculator",
       {{"gnome-calculator"}, {"kcalc"}, {"mate-calc"}, {"galculator"}, {"qalculate-gtk"}, {"xcalc"}}},
      {{"word", "microsoft word"}, "Microsoft Word", {{"libreoffice", "--writer"}, {"lowriter"}, {"abiword"}}},
      {{"files", "explorer", "file manager"},
       "File manager",
       {{"nautilus"}, {"dolphin"}, {"thunar"}, {"nemo"}, {"caja"}, {"pcmanfm"}, {"pcmanfm-qt"}}},
      {{"paint", "mspaint"}, "Paint", {{"mtpaint"}, {"kolourpaint"}, {"pinta"}, {"gimp"}}},
      {{"excel", "microsoft excel"}, "Microsoft Excel", {{"libreoffice", "--calc"}, {"localc"}, {"gnumeric"}}},
      {{"powerpoint", "microsoft powerpoint"}, "Microsoft PowerPoint", {{"libreoffice", "--impress"}, {"loimpress"}}},
      {{"notepad"},
       "Notepad",
       {{"gnome-text-editor"}, {"gedit"}, {"kate"}, {"kwrite"}, {"mousepad"}, {"pluma"}, {"xed"}, {"featherpad"},
        {"leafpad"}}},
      {{"taskmgr", "task manager"},
       "Task Manager",
       {{"gnome-system-monitor"}, {"plasma-systemmonitor"}, {"ksysguard"}, {"xfce4-taskmanager"}, {"mate-system-monitor"},
        {"lxtask"}}},
      {{"terminal"}, "Terminal", {}, W::kNone, false, true},
      {{"settings"}, "Settings", {}, W::kNone, true},
      {{"chrome", "google", "browser", "google chrome"}, "browser", {}, W::kSearch},
      {{"youtube"}, "YouTube", {}, W::kYouTube},
      {{"spotify"}, "Spotify", {}, W::kSpotify},
  };
  return table;
}

// Terminals that open a window of their own, the user's choice first.
std::vector<std::string> terminal_names() {
  std::vector<std::string> names;
  // A value holding a slash is passed over, since these names go through the program search. The
  // value is one name and is not split into arguments.
  if (const char* t = std::getenv("TERMINAL"); t && *t && std::string_view(t).find('/') == std::string_view::npos)
    names.emplace_back(t);
  for (const char* n : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal",
                        "lxterminal", "qterminal", "tilix", "alacritty", "kitty", "xterm"})
    names.emplace_back(n);
  return names;
}

// Fills the target from a row. The web and settings flags are looked at before the program list,
// so a row with either flag set has its programs ignored.
Result<LaunchTarget> known_target(const AppOpeningEnv& env, const KnownApp& row) {
  LaunchTarget t;
  t.label = std::string(row.label);
  if (row.web != KnownApp::Web::kNone) {
    t.kind = LaunchTarget::Kind::kOpen;
    t.path = row.web == KnownApp::Web::kSearch    ? env.search_home_url
             : row.web == KnownApp::Web::kYouTube ? env.youtube_url
                                                  : env.spotify_url;
    return t;
  }
  t.kind = LaunchTarget::Kind::kProgram;
  if (row.settings) {
    // Calling an empty std::function throws, so a missing callback is treated like a missing tool.
    // The tool's argv must not be empty, because its front() is read below.
    auto tool = env.settings_tool ? env.settings_tool("") : std::nullopt;
    if (!tool) return fail("Unable to open Settings: no settings program of a desktop is installed");
    t.argv = *tool;
    t.path = t.argv.front();
    return t;
  }
  // A copy, because the terminal names are added to it and the shared table must stay as it is.
  std::vector<std::vector<std::string>> rows = row.programs;
  if (row.terminal)
    for (const auto& n : terminal_names()) rows.push_back({n});
  std::string names;
  for (const auto& argv : rows) {
    if (auto path = env.programs.find(argv.front())) {
      t.argv = argv;
      // Only the program name gives way to the path found. For the word row, {"libreoffice",
      // "--writer"} keeps "--writer" behind the full path.
      t.argv.front() = *path;
      t.path = *path;
      return t;
    }
    if (!names.empty()) names += ", ";
    names += argv.front();
  }
  return fail("Unable to open {}: none of its programs is installed ({})", row.label, names);
}

// The settings page a ms-settings: link names ("ms-settings:sound" gives
// "sound").
std::string settings_page_of(std::string_view link) {
  // Cut from the text as typed, so the page keeps its letter case: "MS-Settings:Sound" gives
  // "Sound". The caller has already matched the prefix on the lower-cased text.
  std::string page(link.substr(std::string_view("ms-settings:").size()));
  return page;
}

bool is_program_file(const fs::path& p) {
  std::error_code ec;
  // Judged by the extension alone, before the disk is asked, so a name ending in ".desktop" counts
  // even when no such file exists.
  if (to_lower_ascii(p.extension().string()) == ".desktop") return true;
  // The overload with an error code does not throw: a missing or unreadable path simply counts as
  // no program file here.
  if (!fs::is_regular_file(p, ec)) return false;
  return toolenv::is_executable_file(p.string());
}

// Only for full control: something that is neither a table row nor an
// installed application's name.
Result<LaunchTarget> full_control_target(const AppOpeningEnv& env, const std::string& text,
                                         const std::string& lowered) {
  // Must come before the general scheme test further down, which would accept "data:" as a
  // well-formed scheme.
  for (auto s : kRefusedSchemes)
    if (lowered.starts_with(s)) return fail(kSchemeRefused);
  LaunchTarget t;
  t.kind = LaunchTarget::Kind::kOpen;
  t.path = text;
  t.label = text;
  if (lowered.starts_with("file:")) {
    std::string_view rest = std::string_view(text).substr(5);
    while (rest.starts_with("//")) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '/') return fail("Unable to open {}: only local files can be opened", text);
    if (is_program_file(fs::path(rest))) return fail(kProgramFileRefused);
    return t;
  }
  if (text.front() == '/') {
    if (is_program_file(fs::path(text))) return fail(kProgramFileRefused);
    return t;
  }
  // Another scheme ("zoommtg:..."): its handler decides.
  const auto colon = text.find(':');
  // At least two characters must stand before the colon, so "c:/x" (colon at 1) is no scheme,
  // while "zoommtg:" (colon at 7) is.
  if (colon != std::string::npos && colon > 1 &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
      }))
    return t;
  // A relative name would be read against the opener's current folder.
  return fail("Unable to open {}: no installed application is called that", text);
}

}  // namespace

// Rebuilds the text from its words, so tabs and other Unicode blanks also end up as one plain
// blank: "  Google \t Chrome " gives "google chrome". Text of blanks only gives an empty key.
std::string normalised_key(std::string_view text) {
  std::string out;
  for (const auto& w : words(to_lower_unicode(trim_unicode(text)))) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Drops the plain blank only, so the input must have been through normalised_key, which leaves no
// other white space.
std::string compact_key(std::string_view normalised) {
  std::string out;
  for (char c : normalised)
    if (c != ' ') out += c;
  return out;
}

bool is_self_alias(std::string_view compact) {
  return std::find(kSelfAliases.begin(), kSelfAliases.end(), compact) != kSelfAliases.end();
}

// Works on bytes, so a name with any letter outside ASCII, such as "Café", is not simple. Empty
// text passes; resolve_launch_target refuses it beforehand.
bool is_simple_app_name(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\t' ||
           c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '-' || c == '.' || c == '_';
  });
}

bool is_link(std::string_view lowered) {
  return std::any_of(kLinkPrefixes.begin(), kLinkPrefixes.end(), [&](auto p) { return lowered.starts_with(p); });
}

// Lets "&", "%", "!" and "^" through, unlike has_unsafe_shell_char, because query strings and
// percent-encoding need them.
bool has_unsafe_link_char(std::string_view text) {
  return any_char(text, [](char32_t c) {
    return control_char(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == '|';
  });
}

bool has_unsafe_shell_char(std::string_view text) {
  return any_char(text, [](char32_t c) {
    return control_char(c) || c == '!' || c == '"' || c == '%' || c == '&' || c == '\'' || c == '<' || c == '>' ||
           c == '^' || c == '`' || c == '|';
  });
}

// Rebuilds the query from the fields that stay: "mailto:x?attach=f&subject=Hi" gives
// "mailto:x?subject=Hi". Links of other schemes come back unchanged.
std::string without_mail_attachments(std::string_view link) {
  if (!to_lower_ascii(link.substr(0, 7)).starts_with("mailto:")) return std::string(link);
  const auto q = link.find('?');
  if (q == std::string_view::npos) return std::string(link);
  std::string out(link.substr(0, q));
  std::string_view query = link.substr(q + 1);
  // Fragments are no part of a mail link's fields.
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  // The first field kept gets "?", later ones "&". When no field is kept, no lone "?" is left
  // behind.
  char sep = '?';
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::string name = to_lower_ascii(field.substr(0, field.find('=')));
    // Percent-encoded names count too ("%61ttach").
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Both hex digits must lie inside the name and be valid, which also keeps std::stoi below
      // from throwing. An incomplete escape is copied as it stands.
      if (name[i] == '%' && i + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
        decoded += static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += name[i];
      }
    }
    // Decoding can bring capitals back: "%41ttach" becomes "Attach", which has to be lowered again
    // before the comparison.
    decoded = to_lower_ascii(decoded);
    if (field.empty() || decoded == "attach" || decoded == "attachment") continue;
    out += sep;
    // The field goes out in its original encoding; the decoded name serves the comparison only.
    out += field;
    sep = '&';
  }
  return out;
}

std::string strip_name_separators(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '-' && c != '_' && c != '.') out += c;
  return out;
}

// Matches the query's words from the left, each using up one or more words of the name. No word of
// the name may be skipped, but words left over at its end are fine. An empty query matches, so
// shortcut_score rules that out first.
bool words_match(std::string_view name, std::string_view query) {
  const auto nw = words(name);
  const auto qw = words(query);
  std::size_t pos = 0;
  for (const auto& w : qw) {
    const std::size_t len = w.size();
    if (pos >= nw.size()) return false;
    bool matched = false;
    const std::size_t left = nw.size() - pos;
    // Tries the query word as initials of the next words. For "vsc" against "visual studio code",
    // two words give "vs", which differs, and three give "vsc", which uses up all three.
    for (std::size_t j = 2; j <= std::min(len, left); ++j) {
      std::string initials;
      for (std::size_t k = 0; k < j; ++k) initials += nw[pos + k].front();
      if (initials == w) {
        pos += j;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    const std::string& v = nw[pos];
    // Otherwise the query word must begin the next word, or share its first letter and have the
    // rest in order: "ff" fits "firefox" because another "f" follows later.
    if (v.starts_with(w) ||
        (len >= 2 && len < v.size() && w.front() == v.front() &&
         in_order(std::string_view(w).substr(1), std::string_view(v).substr(1)))) {
      ++pos;
      continue;
    }
    return false;
  }
  return true;
}

// Scores fall into tiers: 0 for equal names, then prefix, substring from 1000, all words present
// from 2000, and words_match from 3000. Within a tier a shorter name wins. For "Firefox", "fire"
// scores 7 - 4 + 1 = 4 and "fox" scores 7 - 3 + 1000 = 1004.
std::optional<std::size_t> shortcut_score(std::string_view raw_name, std::string_view raw_query) {
  const std::string name = to_lower_unicode(trim_unicode(raw_name));
  const std::string q = to_lower_unicode(trim_unicode(raw_query));
  if (name.empty() || q.empty()) return std::nullopt;
  if (name == q) return 0;
  const std::string n = strip_name_separators(name), s = strip_name_separators(q);
  if (n == s) return 0;
  // A query of separators only is empty by now and would be a prefix of every name.
  if (s.empty()) return std::nullopt;
  if (n.starts_with(s)) return n.size() - s.size() + 1;
  if (n.find(s) != std::string::npos) return n.size() - s.size() + 1000;
  const auto qw = words(q);
  // Word order does not matter here: "code visual" finds both words in "visualstudiocode", 16
  // bytes long, and scores 2016.
  if (std::all_of(qw.begin(), qw.end(),
                  [&](const std::string& w) { return n.find(strip_name_separators(w)) != std::string::npos; }))
    return n.size() + 2000;
  if (words_match(name, q)) return n.size() + 3000;
  return std::nullopt;
}

namespace {

struct EntryFacts {
  std::string name;
  bool shown = false;
};

// Reads the name and visibility of one desktop entry. A file that cannot be opened yields no lines
// and so is not shown. The first Name counts; translated keys such as "Name[de]" differ from
// "Name" and are passed over.
EntryFacts read_entry(const fs::path& file) {
  EntryFacts f;
  std::ifstream in(file);
  std::string line, type;
  bool in_entry = false, hidden = false;
  for (int lines = 0; std::getline(in, line) && lines < 2000; ++lines) {
    std::string_view l = trim_unicode(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      // Later groups, such as those of additional actions, have a Name of their own, so reading
      // ends at the next group header.
      if (in_entry) break;
      in_entry = l == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_unicode(l.substr(0, eq)), value = trim_unicode(l.substr(eq + 1));
    if (key == "Name" && f.name.empty()) f.name = std::string(value);
    else if (key == "Type") type = std::string(value);
    else if ((key == "NoDisplay" || key == "Hidden") && value == "true") hidden = true;
  }
  f.shown = type == "Application" && !hidden && !f.name.empty();
  return f;
}

// Collects the entries below one folder. Links to folders are followed, and the depth limit is
// what ends a loop among them. The file count is tested on entering a folder, so a folder already
// begun is read to its end.
void walk(const fs::path& root, const fs::path& folder, int depth, std::set<std::string>& seen,
          std::vector<DesktopEntry>& out, std::size_t& files) {
  if (depth > 4 || files > 4000) return;
  std::error_code ec;
  std::vector<fs::directory_entry> listing;
  // With the error code, a missing or unreadable folder gives an empty or shortened listing
  // instead of an exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) listing.push_back(*it);
  // The file system gives no fixed order. Sorting makes it repeatable which file claims an id and
  // which entry wins a tied score.
  std::sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& e : listing) {
    std::error_code kind;
    if (e.is_directory(kind)) {
      walk(root, e.path(), depth + 1, seen, out, files);
      continue;
    }
    if (to_lower_ascii(e.path().extension().string()) != ".desktop" || !e.is_regular_file(kind)) continue;
    ++files;
    // The same id further down the search path is hidden by this one, a
    // hidden entry included: that is how a user removes an application.
    std::string id = e.path().lexically_relative(root).generic_string();
    // The id joins subfolders with dashes, so "kde/foo.desktop" and "kde-foo.desktop" are the same
    // application.
    std::replace(id.begin(), id.end(), '/', '-');
    if (!seen.insert(id).second) continue;
    auto facts = read_entry(e.path());
    if (facts.shown) out.push_back(DesktopEntry{e.path(), facts.name});
  }
}

}  // namespace

std::vector<DesktopEntry> collect_desktop_entries(const std::vector<fs::path>& roots) {
  std::vector<DesktopEntry> out;
  std::set<std::string> seen;
  // The ids seen and the file count span all roots, so an earlier root hides entries of later
  // ones, and the limit holds for the whole scan.
  std::size_t files = 0;
  for (const auto& root : roots) walk(root, root, 0, seen, out, files);
  return out;
}

std::vector<fs::path> application_roots() {
  std::vector<fs::path> roots;
  auto env = [](const char* n) -> std::string {
    const char* v = std::getenv(n);
    return v ? v : "";
  };
  std::string home = env("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored in favour of the folder below HOME. With HOME empty too,
  // the list has no user folder.
  if (home.empty() || home.front() != '/') home = env("HOME").empty() ? "" : env("HOME") + "/.local/share";
  if (!home.empty()) roots.push_back(fs::path(home) / "applications");
  std::string dirs = env("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // Equality is allowed so that a trailing colon leaves one last empty piece, which is skipped
  // like any relative one. "/a:/b" yields "/a", then "/b", and ends there.
  while (start <= dirs.size()) {
    const auto colon = dirs.find(':', start);
    const std::string d = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!d.empty() && d.front() == '/') roots.push_back(fs::path(d) / "applications");
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return roots;
}

// Returns the entry with the lowest score, or nullopt when no name is a candidate.
std::optional<LaunchTarget> find_desktop_entry(const std::vector<DesktopEntry>& entries, std::string_view query) {
  const DesktopEntry* best = nullptr;
  std::size_t best_score = 0;
  for (const auto& e : entries) {
    const std::string lower = to_lower_unicode(e.name);
    // Menu entries for removal or documentation would otherwise compete with the application they
    // belong to. They are skipped even when the query names them.
    if (lower.find("uninstall") != std::string::npos || lower.find("readme") != std::string::npos ||
        lower.find("help") != std::string::npos)
      continue;
    auto score = shortcut_score(e.name, query);
    if (!score) continue;
    // The strict comparison leaves a tie with the earlier entry, so the order of the list matters.
    if (!best || *score < best_score) {
      best = &e;
      best_score = *score;
    }
  }
  if (!best) return std::nullopt;
  LaunchTarget t;
  t.kind = LaunchTarget::Kind::kDesktopEntry;
  t.path = best->file.string();
  t.label = best->name;
  return t;
}

// The order of the steps is part of the result. A table row that matches is final: if its programs
// are missing, the error is returned and no installed application is tried.
Result<LaunchTarget> resolve_launch_target(const AppOpeningEnv& env, std::string_view requested) {
  const std::string text(trim_unicode(requested));
  if (text.empty()) return fail(kAppNameRequired);
  const std::string lowered = to_lower_unicode(text);
  // Links go first because ordinary ones hold "&" or "%", which the check on application names
  // below would refuse.
  if (is_link(lowered)) {
    if (has_unsafe_link_char(text)) return fail(kUnsafeUrl);
    if (lowered.starts_with("ms-settings:")) {
      auto tool = env.settings_tool ? env.settings_tool(settings_page_of(text)) : std::nullopt;
      if (!tool) return fail("Unable to open {}: no settings program of a desktop is installed", text);
      LaunchTarget t{LaunchTarget::Kind::kProgram, tool->front(), text, *tool};
      return t;
    }
    // Only the path loses the attachment fields; the label keeps the link as requested.
    return LaunchTarget{LaunchTarget::Kind::kOpen, without_mail_attachments(text), text, {}};
  }
  // A leading dash could be read as an option by a program that receives the text.
  if (text.front() == '-') return fail(kLeadingDash);
  if (has_unsafe_shell_char(text)) return fail(kUnsafeShellChars);
  const std::string key = normalised_key(text);
  if (is_self_alias(compact_key(key))) {
    LaunchTarget t{LaunchTarget::Kind::kProgram, env.self_executable, "Zemora", {env.self_executable}};
    return t;
  }
  for (const auto& row : known_apps())
    if (std::find(row.keys.begin(), row.keys.end(), key) != row.keys.end()) return known_target(env, row);
  const bool simple = is_simple_app_name(text);
  if (!env.full_control && !simple) return fail(kSimpleNamesOnly);
  // The entries are fetched only once the cheaper steps have failed, since producing them may mean
  // a scan of the disk.
  if (env.entries)
    if (auto hit = find_desktop_entry(env.entries(), key)) return *hit;
  // A simple name ends here even under full control: it can hold neither "/" nor ":", so no form
  // accepted by full_control_target would fit it.
  if (simple) {
    // A program of exactly that name on the search path, never a file in
    // the current folder.
    if (text.find(' ') == std::string::npos && text.find('/') == std::string::npos)
      if (auto path = env.programs.find(text))
        return LaunchTarget{LaunchTarget::Kind::kProgram, *path, text, {*path}};
    return fail("Unable to open {}: no installed application is called that", text);
  }
  // Reached only with full control on, and with text that is not empty, as the callee's front()
  // requires.
  return full_control_target(env, text, lowered);
}

// Carries out a resolved target without checking it again, so targets should come from
// resolve_launch_target. Failures are reported under the label, not the path.
Status open_launch_target(const AppOpeningEnv& env, const LaunchTarget& target) {
  switch (target.kind) {
    case LaunchTarget::Kind::kProgram: {
      auto started = env.programs.start(target.argv);
      if (!started) return fail("Unable to open {}: {}", target.label, started.error().message);
      return {};
    }
    case LaunchTarget::Kind::kDesktopEntry: {
      if (!env.launch_entry) return fail("Unable to open {}: applications cannot be started here", target.label);
      if (auto s = env.launch_entry(target.path); !s) return fail("Unable to open {}: {}", target.label, s.message());
      return {};
    }
    case LaunchTarget::Kind::kOpen: {
      auto opener = env.programs.find("xdg-open");
      if (!opener) return fail("Unable to open {}: xdg-open is not installed (Debian package xdg-utils)", target.label);
      auto started = env.programs.start({*opener, target.path});
      if (!started) return fail("Unable to open {}: {}", target.label, started.error().message);
      return {};
    }
  }
  return {};
}

// Reads the link the Linux kernel keeps to the running program's file, so the answer does not
// depend on argv or the current folder.
std::string current_executable_text(std::string_view fallback) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::string(fallback);
  // The headless harness stands in for the desktop program beside it.
  if (exe.filename() == "zemora-cli") {
    // The neighbour is used only if it is there and executable; otherwise the harness's own path
    // is returned.
    const fs::path app = exe.parent_path() / "zemora";
    if (toolenv::is_executable_file(app.string())) return app.string();
  }
  return utf8_lossy(exe.string());
}

}  // namespace zem::automation
