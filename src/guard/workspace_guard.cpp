/*
 * Decides which file system paths an action may use and hands back the path to work on.
 * resolve_guarded_path folds a text, walks it from an open folder and splices links in; the guards
 * then compare the outcome, name by name, with the active root and the other workspace folders.
 * guard_workspace_path judges where a path leads, guard_workspace_entry where the entry itself
 * lies. full_control_enabled switches off the workspace and protected-folder tests, but not the
 * refusal to remove or move a workspace folder. The functions at the end open or create folders
 * along an already resolved path and follow no link on the way.
 */
#include "guard/workspace_guard.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <vector>

#include "core/process_flags.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"

namespace zem::guard {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkspaceFolderName = ".zemra";
// Links followed while resolving one path before it counts as a loop (the
// kernel's own limit).
constexpr int kMaxLinkHops = 40;

// Names of a path text; a leading "/" is reported through `absolute`.
std::vector<std::string_view> split_components(std::string_view text, bool& absolute) {
  absolute = is_absolute_path_text(text);
  // The parts are views into `text`, so the caller has to keep that text alive as long as it uses
  // them.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = text.substr(i, j - i);
    // Empty names and "." go, ".." stays for the caller to deal with: "/a//./b/../" gives a, b and
    // "..".
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

// Follows links, so a link to a folder counts as that folder and a dangling link as nothing.
bool stat_follow(const fs::path& p, struct stat& st) {
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

bool is_existing_folder(const fs::path& p) {
  struct stat st;
  return stat_follow(p, st) && S_ISDIR(st.st_mode);
}

Result<fs::path> canonicalize(const fs::path& p) {
  // Every name on the way has to exist, or realpath fails. Given no buffer it allocates the result
  // itself, which is why it is freed below once copied.
  char* resolved = ::realpath(p.empty() ? "." : p.c_str(), nullptr);
  if (!resolved) return Error(last_os_error_text());
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// The final name of a folded path; none for "", "/" and "..".
std::optional<std::string> final_name(const fs::path& folded) {
  const std::string& s = folded.native();
  if (s.empty() || s == "/") return std::nullopt;
  // Folding leaves no slash at the end, so what follows the last slash is a whole name.
  std::size_t slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name == "..") return std::nullopt;
  return name;
}

// The parent of a folded path: "/a" -> "/", "a" -> "", none for "" and "/".
std::optional<fs::path> parent_of(const fs::path& folded) {
  const std::string& s = folded.native();
  if (s.empty() || s == "/") return std::nullopt;
  std::size_t slash = s.rfind('/');
  if (slash == std::string::npos) return fs::path();
  // Cutting at index 0 would leave "", which stands for the parent of a relative name, not for the
  // root.
  if (slash == 0) return fs::path("/");
  return fs::path(s.substr(0, slash));
}

// A root or extra folder named ".zemra" stands for its parent.
fs::path workspace_base(const fs::path& folder) {
  // Folded first so that a trailing slash or "." does not hide the name: "/w/p/.Zemra/" gives
  // "/w/p", as ASCII case does not count. A bare relative ".zemra" has an empty parent and is
  // returned as it came.
  auto name = final_name(normalize_path_lexically(folder.native()));
  if (!name || !iequals_ascii(*name, kWorkspaceFolderName)) return folder;
  auto parent = parent_of(normalize_path_lexically(folder.native()));
  return parent && !parent->empty() ? *parent : folder;
}

// Compares names only and asks the file system nothing, so `resolved` must come with the links
// above its last name already followed. Without a root the other folders can still admit it.
bool admitted_by_workspace(const ActiveWorkspaceState& state, const fs::path& resolved,
                           const std::optional<fs::path>& root) {
  if (root && path_lies_under(resolved, workspace_base(*root))) return true;
  for (const fs::path& folder : state.folders())
    if (path_lies_under(resolved, workspace_base(folder))) return true;
  return false;
}

Error blocked(std::string_view action_words, const fs::path& resolved,
              const std::optional<fs::path>& root) {
  return fail("Blocked {}: {} is outside active workspace {}", action_words,
              path_to_text(resolved), root ? path_to_text(*root) : std::string("none"));
}

// A system call ends the path at the first NUL, so the kernel would act on a shorter path than the
// one that was judged.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Folders where tool commands may not run: "/" itself, and each of these
// with everything below it. /usr/local is the administrator's own and stays
// allowed.
constexpr std::array<std::string_view, 13> kProtectedCommandFolders = {
    "/bin", "/boot", "/dev",  "/etc", "/lib", "/lib32",   "/lib64",
    "/libx32", "/proc", "/sbin", "/sys", "/usr", "/var/lib"};

// The byte after the folder's text must be a slash: "/usr" covers "/usr/bin" but not "/usrdata".
// `folder` therefore has to come without a trailing slash.
bool equals_or_below(std::string_view text, std::string_view folder) {
  return text == folder ||
         (text.size() > folder.size() && text.substr(0, folder.size()) == folder &&
          text[folder.size()] == '/');
}

bool is_protected_command_folder(std::string_view text) {
  if (text == "/") return true;
  // Has to come before the table, whose "/usr" entry would match as well: "/usr/local/src" passes,
  // "/usr/lib" does not.
  if (equals_or_below(text, "/usr/local")) return false;
  for (std::string_view folder : kProtectedCommandFolders)
    if (equals_or_below(text, folder)) return true;
  return false;
}

}  // namespace

// Works on the text alone, so ".." removes the name before it even where that name is a link.
// "/a/./b/../c" gives "/a/c", "a/../../b" gives "../b", and "a/.." gives ".".
fs::path normalize_path_lexically(std::string_view text) {
  if (text.empty()) return {};
  bool absolute = false;
  std::vector<std::string_view> parts = split_components(text, absolute);
  std::vector<std::string_view> folded;
  for (std::string_view part : parts) {
    if (part != "..") {
      folded.push_back(part);
    } else if (!folded.empty() && folded.back() != "..") {
      folded.pop_back();
    } else if (!absolute) {
      folded.push_back(part);  // a relative path keeps its leading ".."
    }                          // "/.." is "/"
  }
  if (folded.empty()) return fs::path(absolute ? "/" : ".");
  // Each name is counted with one slash, and the one too many is taken off below: "/a/bc" counts 1
  // + 2 + 3 = 6 and gets 5 bytes. The text starts as all slashes and the names are written over
  // it, at 1 and 3 here, which leaves the separators standing.
  std::size_t length = absolute ? 1 : 0;
  for (std::string_view part : folded) length += part.size() + 1;
  std::string out(length - 1, '/');
  std::size_t at = absolute ? 1 : 0;
  for (std::string_view part : folded) {
    out.replace(at, part.size(), part);
    at += part.size() + 1;
  }
  return fs::path(std::move(out));
}

// Whole names are compared, so "/a/bc" does not lie under "/a/b", while a path does lie under
// itself. ".." is compared like any other name; fold both paths first.
bool path_lies_under(const fs::path& path, const fs::path& base) {
  bool path_absolute = false, base_absolute = false;
  auto p = split_components(path.native(), path_absolute);
  auto b = split_components(base.native(), base_absolute);
  if (path_absolute != base_absolute || b.size() > p.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (p[i] != b[i]) return false;
  return true;
}

// Bytes that are not valid UTF-8 become U+FFFD, so the result is for messages and may not open the
// file again.
std::string path_to_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::optional<fs::path> active_workspace_root(const ActiveWorkspaceState& state) {
  return state.root();
}

fs::path strip_verbatim_prefix(const fs::path& path) { return path; }

namespace {

// Paths longer than the kernel accepts, or made of more names than any real
// tree holds, are refused before any walk.
constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;
constexpr std::size_t kMaxPathComponents = 2048;
// How much of a refused path a message repeats.
constexpr std::size_t kShownPathBytes = 256;

std::string shown_path(std::string_view text) {
  if (text.size() <= kShownPathBytes) return std::string(text);
  // The text is longer than this, so text[cut] exists. Stepping back over continuation bytes keeps
  // a character whole: one of three bytes that starts at 255 moves the cut from 256 to 255.
  std::size_t cut = kShownPathBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return utf8_lossy(text.substr(0, cut)) + "\u2026";
}

// The result is absolute whatever the names are, and no names at all mean the root.
std::string join_components(const std::vector<std::string>& names) {
  if (names.empty()) return "/";
  std::size_t length = 0;
  for (const auto& n : names) length += n.size() + 1;
  std::string out;
  out.reserve(length);
  for (const auto& n : names) {
    out += '/';
    out += n;
  }
  return out;
}

// O_PATH needs no read permission on the folder. With O_NOFOLLOW and O_DIRECTORY the call fails on
// a link, so a folder replaced by a link after it was looked at is not walked through.
UniqueFd open_walk_folder(int dir, const char* name) {
  return UniqueFd(::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

// One pass from the start folder down, one open folder at a time: each name
// costs a constant number of system calls, whatever the depth, and links are
// spliced in where they are met, as the kernel's own walk does.
Result<fs::path> resolve_guarded_path(std::string_view text) {
  if (has_nul(text))
    return fail("Unable to resolve path {}: {}", shown_path(text), os_error_text(EINVAL));
  // PATH_MAX counts the closing NUL: where it is 4096, as on Linux, 4095 bytes still pass.
  if (text.size() > kMaxPathBytes)
    return fail("Unable to resolve path {}: {}", shown_path(text), os_error_text(ENAMETOOLONG));
  bool absolute = false;
  std::vector<std::string_view> names = split_components(text, absolute);
  if (names.size() > kMaxPathComponents)
    return fail("Unable to resolve path {}: {}", shown_path(text), os_error_text(ENAMETOOLONG));
  // Only "" is refused here; "." has no names either but resolves to the current folder.
  if (!absolute && names.empty() && text.empty())
    return fail("Unable to resolve path parent: {}", text);
  // The typed ".." are folded before any link is looked at: "link/../x" is walked as "x". The ".."
  // met in the walk are the leading ones of a relative path or come from link targets.
  fs::path folded = normalize_path_lexically(text);
  bool folded_absolute = false;
  // Owns its names, because those of a link target are views into a buffer that lasts for one
  // round of the loop.
  std::deque<std::string> pending;
  for (std::string_view n : split_components(folded.native(), folded_absolute))
    pending.emplace_back(n);

  // Throughout the walk `dir` is the open folder that `resolved` names; a step that changes one
  // has to change the other.
  std::vector<std::string> resolved;
  UniqueFd dir;
  if (absolute) {
    dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  } else {
    // The current folder's own names, free of links, go in front so that a relative path comes out
    // absolute.
    auto cwd = canonicalize(fs::path("."));
    if (!cwd) return fail("Unable to resolve path parent .: {}", cwd.message());
    bool ignored = false;
    for (std::string_view n : split_components(cwd->native(), ignored)) resolved.emplace_back(n);
    dir.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir) return fail("Unable to resolve path {}: {}", shown_path(text), last_os_error_text());

  // A relative path of which not even the first name exists has no
  // ancestor to stand on.
  bool first_name = !absolute;
  // Counted over the whole path, not per name, so links that lead to each other come to an end.
  int hops = 0;
  auto too_long = [&]() {
    return fail("Unable to resolve path {}: {}", shown_path(text), os_error_text(ENAMETOOLONG));
  };
  auto finish = [&](std::vector<std::string> names_out) -> Result<fs::path> {
    std::string out = join_components(names_out);
    if (out.size() > kMaxPathBytes) return too_long();
    return strip_verbatim_prefix(fs::path(std::move(out)));
  };
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      // The kernel gives the real parent of the open folder. At "/" that is "/" again, and
      // `resolved` is empty there, so nothing is popped.
      UniqueFd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) return fail("Unable to resolve path {}: {}", shown_path(text), last_os_error_text());
      dir = std::move(up);
      if (!resolved.empty()) resolved.pop_back();
      first_name = false;
      continue;
    }
    struct stat st;
    const bool exists = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && first_name) return fail("Unable to resolve path parent: {}", text);
    first_name = false;
    if (exists && S_ISLNK(st.st_mode)) {
      // Forty links are followed; the next one is refused.
      if (++hops > kMaxLinkHops)
        return fail("Unable to resolve path {}: {}", shown_path(text), os_error_text(ELOOP));
      std::string target(PATH_MAX, '\0');
      // readlinkat adds no closing NUL and returns the length, to which the buffer is then cut.
      ssize_t n = ::readlinkat(dir.get(), name.c_str(), target.data(), target.size());
      if (n < 0) return fail("Unable to resolve path {}: {}", shown_path(text), last_os_error_text());
      target.resize(static_cast<std::size_t>(n));
      bool target_absolute = false;
      std::vector<std::string_view> parts = split_components(target, target_absolute);
      // Each target can add names beyond those of the typed text, so the limit is taken again over
      // all that is resolved, waiting or new.
      if (parts.size() + pending.size() + resolved.size() > kMaxPathComponents) return too_long();
      // An absolute target starts over from the root. A relative one goes on from the folder that
      // holds the link, whose own name never entered `resolved`.
      if (target_absolute) {
        dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return fail("Unable to resolve path {}: {}", shown_path(text), last_os_error_text());
        resolved.clear();
      }
      // Put in front from last to first to keep their order: target "x/y" with "z" waiting gives
      // x, y, z.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
      continue;
    }
    if (exists && S_ISDIR(st.st_mode)) {
      UniqueFd next = open_walk_folder(dir.get(), name.c_str());
      if (next) {
        dir = std::move(next);
        resolved.push_back(std::move(name));
        continue;
      }
    }
    // The last name may be a file, or a folder that could not be opened; it exists, so it is kept
    // as it is.
    if (exists && pending.empty()) {
      resolved.push_back(std::move(name));
      break;
    }
    // Missing (or not a folder to walk into): this name and the rest are
    // new names under the canonical ancestor, folded as spelled.
    std::string rest = join_components(resolved);
    // With nothing resolved `rest` is already "/", and a second slash would be one too many.
    if (rest.size() > 1) rest += '/';
    rest += name;
    for (const auto& p : pending) {
      rest += '/';
      rest += p;
    }
    if (rest.size() > kMaxPathBytes) return too_long();
    // A link target may have left ".." among the waiting names. With no folder there to open they
    // fold as text: "/a/gone/../x" becomes "/a/x".
    return strip_verbatim_prefix(normalize_path_lexically(rest));
  }
  return finish(std::move(resolved));
}

Result<fs::path> guard_workspace_path(const ActiveWorkspaceState& state, std::string_view text,
                                      std::string_view action_words) {
  // Full control skips the workspace test only; the path is still resolved and can still fail to.
  if (full_control_enabled.load()) return resolve_guarded_path(text);
  fs::path resolved = ZEM_TRY(resolve_guarded_path(text));
  std::optional<fs::path> root = active_workspace_root(state);
  // The resolved path is what counts, so a link inside the workspace that leads out of it is
  // refused, and the message names the place it leads to.
  if (admitted_by_workspace(state, resolved, root)) return resolved;
  return blocked(action_words, resolved, root);
}

namespace {

// Removing or moving a workspace folder (or a folder holding one) would take
// the user's project with it, whatever else the guard admits.
Status refuse_workspace_folder(const ActiveWorkspaceState& state, const fs::path& entry,
                               std::string_view action_words) {
  // Refuses an entry that is the folder or lies above it. For "/w/p" that is "/w/p" and "/w",
  // while "/w/p/src" passes. A folder "/w/p/.zemra" protects itself and its parent "/w/p".
  auto check = [&](const fs::path& folder, const char* what) -> Status {
    for (const fs::path& f : {folder, workspace_base(folder)}) {
      if (!path_lies_under(f, entry)) continue;
      if (path_lies_under(entry, f))
        return fail("Blocked {}: {} is {}", action_words, path_to_text(entry),
                    std::string_view(what) == "root" ? "the workspace root" : "a workspace folder");
      return fail("Blocked {}: {} holds the workspace {} {}", action_words, path_to_text(entry),
                  what, path_to_text(folder));
    }
    return {};
  };
  if (auto root = active_workspace_root(state)) ZEM_CHECK(check(*root, "root"));
  for (const fs::path& folder : state.folders()) ZEM_CHECK(check(folder, "folder"));
  return {};
}

}  // namespace

Result<fs::path> guard_workspace_entry(const ActiveWorkspaceState& state, std::string_view text,
                                       std::string_view action_words) {
  // An existing entry is judged by where it lies: a link is renamed or
  // removed itself, so where it points does not matter.
  std::optional<fs::path> entry;
  fs::path folded = normalize_path_lexically(text);
  auto name = final_name(folded);
  auto parent = parent_of(folded);
  if (name && parent && !has_nul(text) && text.size() <= kMaxPathBytes) {
    // Links above the last name are followed, the last name is not. With "/w/p/l" pointing to
    // "/etc" the entry is "/w/p/l", where guard_workspace_path would judge "/etc". A single
    // relative name has an empty parent, hence ".".
    auto folder = resolve_guarded_path(parent->empty() ? std::string(".") : parent->native());
    struct stat st;
    // lstat looks at the link itself, so a dangling link is an existing entry too.
    if (folder && ::lstat((*folder / *name).c_str(), &st) == 0) entry = *folder / *name;
  }
  if (!entry) {
    // A new name (or one that cannot be resolved) is judged as any path.
    entry = ZEM_TRY(guard_workspace_path(state, text, action_words));
  } else if (!full_control_enabled.load()) {
    std::optional<fs::path> root = active_workspace_root(state);
    if (!admitted_by_workspace(state, *entry, root)) return blocked(action_words, *entry, root);
  }
  // Runs under full control as well, and for both ways of finding the entry.
  ZEM_CHECK(refuse_workspace_folder(state, *entry, action_words));
  return *entry;
}

Result<fs::path> resolve_run_folder(const ActiveWorkspaceState& state,
                                    std::string_view folder_text,
                                    std::string_view action_words) {
  std::string_view folder = trim_unicode(folder_text);
  std::optional<fs::path> root = active_workspace_root(state);
  std::string candidate;
  // An absolute folder needs no root; a relative or empty one does. With root "/w/p" the text
  // "../x" is joined, folds to "/w/x" and is judged there.
  if (!folder.empty() && is_absolute_path_text(folder)) {
    candidate = std::string(folder);
  } else if (!folder.empty() && root) {
    candidate = (*root / fs::path(std::string(folder))).native();
  } else if (folder.empty() && root) {
    candidate = root->native();
  } else {
    return fail("Open a project folder before you {}.", action_words);
  }
  // Guarded before its existence is tested, so a folder outside the workspace is refused and does
  // not quietly turn into the root.
  fs::path guarded = ZEM_TRY(guard_workspace_path(state, candidate, action_words));
  if (is_existing_folder(guarded)) return guarded;
  // An admitted folder that is gone falls back to the root, returned as the state holds it.
  if (root && is_existing_folder(*root)) return *root;
  return fail(
      "Working folder \"{}\" does not exist any more. Open the project folder again, then {}.",
      path_to_text(guarded), action_words);
}

Result<fs::path> guard_command_root(std::string_view folder_text) {
  if (has_nul(folder_text) || !is_existing_folder(fs::path(std::string(folder_text))))
    return fail("Command root is not a directory: {}", folder_text);
  // Made canonical before the protected folders are compared, so a link to "/etc" is judged as
  // "/etc". The workspace plays no part in this test.
  auto canonical = canonicalize(fs::path(std::string(folder_text)));
  if (!canonical) return fail("Unable to resolve command root: {}", canonical.message());
  fs::path folder = strip_verbatim_prefix(*canonical);
  if (full_control_enabled.load()) return folder;
  if (is_protected_command_folder(folder.native()))
    return fail("Refusing to execute commands in protected path: {}", path_to_text(folder));
  return folder;
}

namespace {

// Opens `name` inside `dir` as a folder without following a link there.
UniqueFd open_folder_at(int dir, const std::string& name, int access) {
  return UniqueFd(::openat(dir, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

// Returns the open parent and the last name, for calls that work relative to a folder. The last
// name is not looked at and may be missing. A link on the way makes the walk fail, so `resolved`
// has to be a path whose links are already followed.
Result<ParentFolder> open_parent_no_follow(const fs::path& resolved, bool create_missing) {
  bool absolute = false;
  std::vector<std::string_view> parts = split_components(resolved.native(), absolute);
  if (!absolute || has_nul(resolved.native())) return Error(os_error_text(EINVAL));
  // "/" has no last name to hand back.
  if (parts.empty()) return Error(os_error_text(EBUSY));
  for (std::string_view part : parts)
    if (part == "..") return Error(os_error_text(EINVAL));

  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error(last_os_error_text());
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    // The folder that holds the final name is opened for reading so that
    // callers can list it and flush it; the others only for the walk.
    const bool last = i + 2 == parts.size();
    auto open_next = [&]() {
      UniqueFd next = open_folder_at(dir.get(), name, last ? O_RDONLY : O_PATH);
      // A folder that may be entered but not read still serves as a parent, though the caller can
      // then neither list nor flush it through this descriptor.
      if (!next && last && errno == EACCES) next = open_folder_at(dir.get(), name, O_PATH);
      return next;
    };
    UniqueFd next = open_next();
    if (!next && errno == ENOENT && create_missing) {
      // EEXIST means something else made the name in between. Opening it again decides: a folder
      // is taken, a link or a file fails.
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return Error(last_os_error_text());
      next = open_next();
    }
    if (!next) return Error(last_os_error_text());
    dir = std::move(next);
  }
  // With a single name the loop does not run and `dir` is still the O_PATH one; it is exchanged
  // for a readable one where that can be had.
  if (parts.size() == 1) {
    UniqueFd top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top) dir = std::move(top);
  }
  return ParentFolder{std::move(dir), std::string(parts.back())};
}

Status create_directories_no_follow(const fs::path& resolved) {
  // The root is there already, and open_parent_no_follow would answer EBUSY for it.
  if (resolved.native() == "/") return {};
  ParentFolder parent = ZEM_TRY(open_parent_no_follow(resolved, true));
  if (::mkdirat(parent.fd.get(), parent.name.c_str(), 0777) == 0) return {};
  // Kept at once, because the fstatat below may overwrite errno.
  int err = errno;
  struct stat st;
  // A folder already there is a success. A link to a folder is not: it is looked at itself and the
  // EEXIST is reported.
  if (err == EEXIST &&
      ::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return {};
  return Error(os_error_text(err));
}

}  // namespace zem::guard
