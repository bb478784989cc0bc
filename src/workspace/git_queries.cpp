#include "workspace/git_queries.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "core/utf8.hpp"
#include "workspace/git_runner.hpp"

namespace zem::workspace {

namespace {

constexpr std::array<std::string_view, 7> kConflictCodes = {"UU", "AA", "DD", "DU", "UD", "UA", "AU"};

// Global options of every query, ahead of the subcommand.
std::vector<std::string> query_args(std::initializer_list<std::string> args) {
  std::vector<std::string> out = {"-c", "core.fsmonitor=false"};
  out.insert(out.end(), args);
  return out;
}

// Words separated by runs of Unicode white space (valid UTF-8 expected).
std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t len = std::min(utf8_sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    bool blank = is_unicode_white_space(utf8_decode_at(text, i));
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The branch named by a "## " header line (the text after "## ").
std::string header_branch(std::string_view text) {
  // A repository without commits reports its branch in a sentence.
  for (std::string_view unborn : {"No commits yet on ", "Initial commit on "}) {
    if (text.starts_with(unborn)) {
      auto words = unicode_words(text.substr(unborn.size()));
      if (!words.empty()) return std::string(words.front());
    }
  }
  std::string_view head = text.substr(0, text.find("..."));
  auto words = unicode_words(head);
  return words.empty() ? std::string(text) : std::string(words.front());
}

}  // namespace

Json GitStatus::to_json() const {
  auto entries = [](const std::vector<GitStatusEntry>& list) {
    Json a = Json::array();
    for (const auto& e : list) {
      Json j = Json::object();
      j["path"] = e.path;
      j["status"] = e.status;
      a.push_back(std::move(j));
    }
    return a;
  };
  Json j = Json::object();
  j["branch"] = branch;
  j["staged"] = entries(staged);
  j["unstaged"] = entries(unstaged);
  j["untracked"] = entries(untracked);
  j["conflicts"] = entries(conflicts);
  j["clean"] = clean;
  j["raw"] = raw;
  return j;
}

std::string GitStatus::to_json_text() const {
  std::string out;
  std::size_t size = branch.size() + raw.size() + 128;
  for (const auto* list : {&staged, &unstaged, &untracked, &conflicts})
    for (const auto& e : *list) size += e.path.size() + e.status.size() + 24;
  out.reserve(size);
  JsonWriter w(out);
  auto entries = [&](std::string_view key, const std::vector<GitStatusEntry>& list) {
    w.key(key).begin_array();
    for (const auto& e : list) w.begin_object().key("path").string(e.path).key("status").string(e.status).end_object();
    w.end_array();
  };
  w.begin_object().key("branch").string(branch);
  entries("staged", staged);
  entries("unstaged", unstaged);
  entries("untracked", untracked);
  entries("conflicts", conflicts);
  w.key("clean").boolean(clean).key("raw").string(raw).end_object();
  return out;
}

Json to_json(const std::vector<GitBranchEntry>& branches) {
  Json a = Json::array();
  for (const auto& b : branches) {
    Json j = Json::object();
    j["name"] = b.name;
    j["is_current"] = b.is_current;
    j["is_remote"] = b.is_remote;
    a.push_back(std::move(j));
  }
  return a;
}

Json to_json(const std::vector<GitRemoteEntry>& remotes) {
  Json a = Json::array();
  for (const auto& r : remotes) {
    Json j = Json::object();
    j["name"] = r.name;
    j["url"] = r.url;
    a.push_back(std::move(j));
  }
  return a;
}

std::vector<std::string_view> git_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

GitStatus parse_git_status(std::string_view output) {
  GitStatus s;
  for (std::string_view line : git_output_lines(output)) {
    if (line.size() < 3) continue;
    if (line.starts_with("## ")) {
      s.branch = header_branch(line.substr(3));
      continue;
    }
    auto char_len = [&](std::size_t at) {
      return at < line.size()
                 ? std::min(utf8_sequence_length(static_cast<unsigned char>(line[at])), line.size() - at)
                 : 0;
    };
    const std::size_t x_len = char_len(0), y_len = char_len(x_len);
    std::string x(line.substr(0, x_len)), y(line.substr(x_len, y_len));
    std::string_view path = line.substr(3);
    if (path.empty() || is_continuation_byte(path.front())) continue;
    if (x == "?" && y == "?") {
      s.untracked.push_back({std::string(path), "U"});
      continue;
    }
    const std::string xy = x + y;
    if (std::find(kConflictCodes.begin(), kConflictCodes.end(), xy) != kConflictCodes.end()) {
      s.conflicts.push_back({std::string(path), xy});
      continue;
    }
    if (x != " ") s.staged.push_back({std::string(path), x});
    if (y != " ") s.unstaged.push_back({std::string(path), y});
  }
  s.clean = s.staged.empty() && s.unstaged.empty() && s.untracked.empty() && s.conflicts.empty();
  s.raw = std::string(output);
  return s;
}

std::vector<GitBranchEntry> parse_git_branches(std::string_view output) {
  std::vector<GitBranchEntry> out;
  for (std::string_view line : git_output_lines(output)) {
    std::string_view t = trim_unicode(line);
    if (t.empty() || t.find("->") != std::string_view::npos) continue;
    GitBranchEntry e;
    if (line.starts_with("*")) {
      e.is_current = true;
      t.remove_prefix(std::min(t.find_first_not_of('*'), t.size()));
      t = trim_unicode(t);
    } else if (t.starts_with("+ ")) {
      // A branch checked out in another worktree; no branch name holds a blank.
      t = trim_unicode(t.substr(1));
    }
    e.name = std::string(t);
    e.is_remote = e.name.starts_with("remotes/");
    out.push_back(std::move(e));
  }
  return out;
}

std::string hide_url_password(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t start = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, authority_end == std::string_view::npos
                                                     ? std::string_view::npos
                                                     : authority_end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "***" + std::string(url.substr(start + at));
}

std::vector<GitRemoteEntry> parse_git_remotes(std::string_view output) {
  // A std::string key orders names byte by byte; a later line of the same
  // remote (its push URL) replaces the earlier one.
  std::map<std::string, std::string> by_name;
  for (std::string_view line : git_output_lines(output)) {
    auto words = unicode_words(line);
    if (words.size() < 2) continue;
    by_name[std::string(words[0])] = std::string(words[1]);
  }
  std::vector<GitRemoteEntry> out;
  for (auto& [name, url] : by_name) out.push_back({name, hide_url_password(url)});
  return out;
}

Result<GitStatus> git_status(const guard::ActiveWorkspaceState& state, std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "read git status"));
  auto text = ZEM_TRY(run_git(folder, query_args({"status", "--porcelain=v1", "--branch"})));
  return parse_git_status(text);
}

Result<std::vector<std::string>> git_log(const guard::ActiveWorkspaceState& state, std::string_view root,
                                         std::uint64_t max) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "read git log"));
  const std::uint64_t count = std::clamp<std::uint64_t>(max, 1, kGitLogMaxCommits);
  auto text = ZEM_TRY(run_git(folder, query_args({"log", "--oneline", "-n", std::to_string(count)})));
  std::vector<std::string> lines;
  for (std::string_view line : git_output_lines(text)) lines.emplace_back(line);
  return lines;
}

Result<std::string> git_diff(const guard::ActiveWorkspaceState& state, std::string_view root,
                             std::string_view path, bool full_context) {
  constexpr std::string_view kWords = "read git diff";
  auto folder = ZEM_TRY(guard_git_root(state, root, kWords));
  ZEM_CHECK(check_git_path_arg(state, root, path, kWords));
  std::vector<std::string> args = {"--literal-pathspecs", "-c",           "core.fsmonitor=false",
                                   "diff",                "--no-ext-diff", "--no-textconv"};
  if (full_context) args.push_back("-U100000");
  args.push_back("--");
  args.emplace_back(trim_unicode(path));
  return run_git(folder, args);
}

Result<std::vector<GitBranchEntry>> git_branches(const guard::ActiveWorkspaceState& state,
                                                 std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "read git branches"));
  auto text = ZEM_TRY(run_git(folder, query_args({"branch", "-a", "--no-color"})));
  return parse_git_branches(text);
}

Result<std::vector<GitRemoteEntry>> git_get_remotes(const guard::ActiveWorkspaceState& state,
                                                    std::string_view root) {
  auto folder = ZEM_TRY(guard_git_root(state, root, "read git remotes"));
  auto text = ZEM_TRY(run_git(folder, query_args({"remote", "-v"})));
  return parse_git_remotes(text);
}

}  // namespace zem::workspace
