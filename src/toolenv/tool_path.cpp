/*
 * Assembles the PATH text for child processes and keeps it until something it was built from
 * changes. rebuild_tool_path gathers entries from several sources, passes them through one accept
 * step and, when given a ToolPathReads, notes what it looked at. ToolPathCache turns those notes
 * into inotify watches and remembered variable values, and current() checks both before it hands
 * out the kept text. The cache's public calls share one mutex. A single process-wide cache serves
 * the free functions at the end.
 */
#include "toolenv/tool_path.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/child_process.hpp"
#include "core/folders.hpp"
#include "core/utf8.hpp"

namespace zem::toolenv {

namespace fs = std::filesystem;

namespace {

// A variable counts as set only when it has a value that is valid UTF-8.
std::optional<std::string> var(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// Follows links, so a dangling link counts as missing; so does a path that stat cannot reach, for
// instance for lack of permission.
bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound is <= so that text ending in ":" still runs a last, empty piece. After the final
  // piece start becomes size + 1, which ends the loop; empty text yields nothing.
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_unicode(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Sorts by the numbers in each name, not by its text: as text "v9.0.0" would come before
// "v18.19.0", but {18,19,0} is greater than {9,0,0}. A name without digits has an empty key and
// goes last; equal keys fall back to the name, ascending. A listing error ends the loop and keeps
// what was gathered.
std::vector<fs::path> version_subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) out.push_back(it->path());
  }
  auto key = [](const fs::path& p) {
    std::vector<long> parts;
    std::string name = p.filename().string();
    // -1 means "not inside a number", which keeps a real 0 apart from no digits: "v18.19.0" gives
    // 18, 19 and 0.
    long cur = -1;
    for (char c : name) {
      if (c >= '0' && c <= '9') {
        cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
      } else if (cur >= 0) {
        parts.push_back(cur);
        cur = -1;
      }
    }
    // A number that runs to the end of the name has no following character to close it.
    if (cur >= 0) parts.push_back(cur);
    return parts;
  };
  std::sort(out.begin(), out.end(), [&](const fs::path& a, const fs::path& b) {
    auto ka = key(a), kb = key(b);
    if (ka != kb) return ka > kb;
    return a.filename().string() < b.filename().string();
  });
  return out;
}

namespace {

// One "NAME=value" line of an environment file; comments and blanks give nothing.
std::optional<std::pair<std::string, std::string>> assignment(std::string_view line) {
  line = trim_unicode(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Shell-style lines are accepted too: export PATH="/a:/b" gives the name PATH and the value
  // /a:/b.
  if (line.rfind("export ", 0) == 0) line = trim_unicode(line.substr(7));
  auto eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  std::string name(trim_unicode(line.substr(0, eq)));
  std::string value(trim_unicode(line.substr(eq + 1)));
  // Only a matching pair around the whole value is removed; the size test keeps a lone quote from
  // being taken for both ends.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::make_pair(std::move(name), std::move(value));
}

// $NAME, ${NAME}, ${NAME:-word} and ${NAME:+word} of environment.d files.
// References to PATH itself stand for what came before and expand to
// nothing: the stored entries are what the file adds.
std::string expand(std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    // A backslash makes the next character literal, so \$HOME yields $HOME unexpanded; a backslash
    // at the very end is copied as it is.
    if (c == '\\' && i + 1 < text.size()) {
      out.push_back(text[i + 1]);
      i += 2;
      continue;
    }
    if (c != '$' || i + 1 >= text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::string name, word;
    char op = 0;
    std::size_t j = i + 1;
    if (text[j] == '{') {
      auto close = text.find('}', j);
      if (close == std::string_view::npos) {
        // Without a closing brace there is no reference to resolve, so the rest of the text is
        // copied unchanged.
        out.append(text.substr(i));
        break;
      }
      std::string_view inner = text.substr(j + 1, close - j - 1);
      auto colon = inner.find(':');
      if (colon != std::string_view::npos && colon + 1 < inner.size() &&
          (inner[colon + 1] == '-' || inner[colon + 1] == '+')) {
        op = inner[colon + 1];
        word = std::string(inner.substr(colon + 2));
        inner = inner.substr(0, colon);
      }
      name = std::string(inner);
      j = close + 1;
    } else {
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
        name.push_back(text[j++]);
      // A "$" that no name follows stands for itself.
      if (name.empty()) {
        out.push_back('$');
        ++i;
        continue;
      }
    }
    // With X unset, "${X:-/opt}/bin" becomes "/opt/bin" and "${X:+/opt}/bin" becomes "/bin".
    // Inserted values are not scanned again, so a "$" inside a value stays literal.
    std::optional<std::string> value = name == "PATH" ? std::nullopt : lookup(name);
    if (op == '-') out.append(value ? *value : (name == "PATH" ? std::string() : word));
    else if (op == '+') out.append(value ? word : std::string());
    else if (value) out.append(*value);
    i = j;
  }
  return out;
}

// Directory order is unspecified, so the names are sorted: later files may refer to variables that
// earlier ones define, and the order also decides which PATH entries come first.
std::vector<fs::path> conf_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".conf") files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

// A file that cannot be opened reads as empty text, so callers need no separate case for a missing
// one.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

struct StoredPath {
  std::vector<std::string> raw;       // the PATH pieces as written
  std::vector<std::string> expanded;  // the same, references expanded
  bool any = false;                   // a PATH assignment was found
};

// PATH assignments of environment.d-style files, in file order.
void read_environment_files(const std::vector<fs::path>& files, const EnvLookup& env, bool expand_refs,
                            StoredPath& out) {
  // Shared by the files of one call only: a later file sees what an earlier one defined, but the
  // user's definitions do not reach the machine's files.
  std::map<std::string, std::string> defined;
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    // Definitions from the files win over the environment's variable of the same name.
    if (auto it = defined.find(std::string(name)); it != defined.end()) return it->second;
    return var(env, name);
  };
  for (const auto& file : files) {
    std::string text = read_text(file);
    if (!is_valid_utf8(text)) continue;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      auto a = assignment(line);
      if (!a) continue;
      if (a->first != "PATH") {
        // Expanded when it is defined, so a value sees only the assignments before it.
        defined[a->first] = expand_refs ? expand(a->second, lookup) : a->second;
        continue;
      }
      out.any = true;
      // The pieces of repeated PATH assignments add up; a later one does not replace an earlier
      // one. A piece that expands to nothing, such as ${PATH}, stays in raw but is left out of
      // expanded.
      for (auto& piece : split_path(a->second)) {
        out.raw.push_back(piece);
        std::string e = expand_refs ? expand(piece, lookup) : piece;
        if (!std::string_view(trim_unicode(e)).empty()) out.expanded.emplace_back(trim_unicode(e));
      }
    }
  }
}

// A relative HOME is treated as no home at all, so the folders derived from it are absolute.
std::optional<fs::path> home_folder(const EnvLookup& env) {
  if (auto h = var(env, "HOME"); h && !h->empty() && h->front() == '/') return fs::path(*h);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> user_environment_dir(const EnvLookup& env) {
  if (auto x = var(env, "XDG_CONFIG_HOME"); x && x->front() == '/') return fs::path(*x) / "environment.d";
  if (auto h = home_folder(env)) return *h / ".config" / "environment.d";
  return std::nullopt;
}

std::optional<fs::path> npm_user_bin_folder(const EnvLookup& env) {
  // The upper-case name is asked first, and a relative value is passed over in favour of the next
  // source.
  for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"})
    if (auto p = var(env, name); p && p->front() == '/') return fs::path(*p) / "bin";
  auto home = home_folder(env);
  if (!home) return std::nullopt;
  std::istringstream rc(read_text(*home / ".npmrc"));
  std::string line;
  while (std::getline(rc, line)) {
    auto a = assignment(line);
    if (!a || a->first != "prefix" || a->second.empty()) continue;
    std::string prefix = a->second;
    // Dropping only the "~" keeps the slash: "~/npm" with home /home/u becomes /home/u/npm.
    if (prefix.rfind("~/", 0) == 0) prefix = home->string() + prefix.substr(1);
    prefix = expand(prefix, [&](std::string_view n) { return var(env, n); });
    // A prefix that is not absolute after expansion is skipped and the search goes on; the first
    // usable line wins.
    if (!prefix.empty() && prefix.front() == '/') return fs::path(prefix) / "bin";
  }
  return *home / ".npm-global" / "bin";
}

// The order here is the search priority, so of several nvm Node versions the newest is found
// first. Nothing but the nvm folders is checked for existence; rebuild_tool_path does that for the
// whole list.
std::vector<fs::path> known_tool_folders(const EnvLookup& env) {
  std::vector<fs::path> out;
  if (auto npm = npm_user_bin_folder(env)) out.push_back(*npm);
  if (auto pnpm = var(env, "PNPM_HOME"); pnpm && pnpm->front() == '/') out.emplace_back(*pnpm);
  if (auto home = home_folder(env)) {
    out.push_back(*home / ".local/bin");
    out.push_back(*home / ".local/share/pnpm");
    out.push_back(*home / ".yarn/bin");
    out.push_back(*home / ".config/yarn/global/node_modules/.bin");
    out.push_back(*home / ".volta/bin");
    for (const auto& v : version_subfolders(*home / ".nvm/versions/node")) out.push_back(v / "bin");
    out.push_back(*home / ".cargo/bin");
  }
  return out;
}

std::string rebuild_tool_path(const ToolPathSources& sources, ToolPathReads* reads) {
  ToolPathSources src = sources;
  if (reads) {
    // Captures a copy of the caller's lookup, because src.env is being replaced by this very
    // wrapper. For each name the first value seen is kept, and unset names are noted as well, so
    // that setting one later counts as a change.
    src.env = [reads, env = sources.env](std::string_view name) {
      auto v = env(name);
      auto& seen = reads->variables;
      if (std::none_of(seen.begin(), seen.end(), [&](const auto& e) { return e.first == name; }))
        seen.emplace_back(std::string(name), v);
      return v;
    };
  }
  // The folder is noted even when it is missing or empty, so a first .conf file appearing there
  // makes the cache stale.
  auto listed = [&](const fs::path& dir) {
    auto files = conf_files(dir);
    if (reads) {
      reads->folders.push_back(dir);
      reads->files.insert(reads->files.end(), files.begin(), files.end());
    }
    return files;
  };

  std::vector<std::string> candidates;
  for (const auto& f : known_tool_folders(src.env)) candidates.push_back(f.string());
  // known_tool_folders reads .npmrc and lists the nvm folder without noting them, so they are
  // added here. A new file or listing in that function needs an entry here too, or the cache would
  // miss its changes.
  if (reads) {
    if (auto home = home_folder(src.env)) {
      reads->files.push_back(*home / ".npmrc");
      reads->folders.push_back(*home / ".nvm/versions/node");
    }
  }

  StoredPath user;
  auto user_dir = user_environment_dir(src.env);
  if (user_dir) read_environment_files(listed(*user_dir), src.env, true, user);
  candidates.insert(candidates.end(), user.expanded.begin(), user.expanded.end());

  StoredPath machine;
  read_environment_files(listed(src.machine_root / "etc/environment.d"), src.env, true, machine);
  // /etc/environment is read by pam_env, which expands nothing.
  read_environment_files({src.machine_root / "etc/environment"}, src.env, false, machine);
  if (reads) reads->files.push_back(src.machine_root / "etc/environment");
  candidates.insert(candidates.end(), machine.expanded.begin(), machine.expanded.end());

  std::vector<std::string> accepted;
  std::set<std::string> seen;
  auto exists = [&](const fs::path& p) {
    if (reads) reads->existence.push_back(p);
    return path_exists(p);
  };
  // The existence test comes before the duplicate test, and a missing entry is not put into seen.
  // The same text in the inherited PATH can therefore still be accepted later, at its lower place.
  auto accept = [&](const std::string& entry, bool must_exist) {
    if (entry.empty() || entry.front() != '/') return;  // relative: never the current folder
    if (must_exist && !exists(entry)) return;
    if (seen.insert(entry).second) accepted.push_back(entry);
  };
  // Sources are taken in priority order; since the first copy of an entry stays, moving one of
  // these loops changes which program is found.
  for (const auto& c : candidates) accept(c, true);
  if (auto inherited = var(src.env, "PATH"))
    for (const auto& piece : split_path(*inherited)) accept(piece, false);
  // dir + 1 drops the leading slash, since joining an absolute path would replace machine_root:
  // "/fake" / "usr/bin" is /fake/usr/bin, but "/fake" / "/usr/bin" is just /usr/bin.
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"})
    accept((src.machine_root / (dir + 1)).string(), true);

  // Needs a PATH assignment already present in the user's files; without one nothing is written.
  // The text being built does not depend on this step, as the npm folder was already accepted as a
  // known one.
  if (src.persist_npm_folder && user_dir && user.any) {
    auto npm = npm_user_bin_folder(src.env);
    if (npm && exists(*npm) &&
        std::find(user.raw.begin(), user.raw.end(), npm->string()) == user.raw.end()) {
      fs::path store = *user_dir / kToolPathStoreFile;
      // An existing file is left alone whatever it holds. A written line such as
      // PATH=/home/u/.npm-global/bin:${PATH} is read back as two raw pieces, the first of which
      // equals the npm folder and so ends the need to write. A failed write is ignored, and a
      // later rebuild tries again.
      if (!exists(store)) {
        std::string text = "# Written by Zemora: npm's global folder for programs started from the desktop.\n"
                           "PATH=" + npm->string() + ":${PATH}\n";
        (void)write_file_atomic(store, text);
      }
    }
  }

  std::string joined;
  for (const auto& e : accepted) {
    if (!joined.empty()) joined.push_back(':');
    joined.append(e);
  }
  return joined;
}

namespace {

// A name appearing in or leaving a folder; a rename counts on both sides.
constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kContentEvents = kEntryEvents | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// The watched folder or file itself goes away, after which its watch no longer stands for the path
// that was read.
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

// What one watched folder or file stands for: any change in it, or only
// changes to the entries of these names.
struct Watch {
  uint32_t mask = 0;
  bool any = false;
  std::set<std::string> names;
};

}  // namespace

struct ToolPathCache::State {
  ToolPathSources sources;
  mutable std::mutex mu;
  std::optional<std::string> text;
  std::vector<std::pair<std::string, std::optional<std::string>>> variables;
  std::size_t rebuilds = 0;
  int fd = -1;
  bool watched = false;                // every read is watched
  std::map<int, Watch> watches;        // by watch descriptor
  std::map<std::string, int> by_path;  // the descriptor of each watched path

  // Watches `path`'s way from the root: each existing folder on it for the
  // next part's name, up to the first part that does not exist; then `last`
  // on the path itself when it exists (a listed folder, a read file).
  static void plan(const fs::path& path, uint32_t last_mask, bool last_any, std::map<std::string, Watch>& out) {
    fs::path lexical = path.lexically_normal();
    if (!lexical.is_absolute()) return;
    fs::path at = lexical.root_path();
    for (const auto& part : lexical.relative_path()) {
      if (part.empty() || part == ".") continue;
      // For /home/u/.npmrc, "/" waits for "home", "/home" for "u" and "/home/u" for ".npmrc". The
      // name is entered before the test below, so a missing part is noticed when it is created.
      auto& w = out[at.string()];
      w.mask |= kEntryEvents;
      w.names.insert(part.string());
      at /= part;
      if (!path_exists(at)) return;
    }
    // A zero mask marks a pure existence test, for which the names along the way are enough.
    if (last_mask) {
      auto& w = out[at.string()];
      w.mask |= last_mask;
      w.any = w.any || last_any;
    }
  }

  bool arm(const ToolPathReads& reads) {
    if (fd < 0) return false;
    // Keyed by path, so a folder needed for several reasons is asked for once with all its masks
    // and names joined.
    std::map<std::string, Watch> wanted;
    for (const auto& p : reads.existence) plan(p, 0, false, wanted);
    for (const auto& p : reads.folders) plan(p, kContentEvents | kSelfEvents, true, wanted);
    for (const auto& p : reads.files) plan(p, IN_MODIFY | IN_CLOSE_WRITE | kSelfEvents, true, wanted);
    std::map<int, Watch> armed;
    std::map<std::string, int> paths;
    bool ok = true;
    for (auto& [path, w] : wanted) {
      // IN_MASK_ADD matters because a second path to the same folder returns the same descriptor;
      // without it, the later call would replace the earlier mask.
      int wd = ::inotify_add_watch(fd, path.c_str(), w.mask | IN_MASK_ADD);
      if (wd < 0) {
        // Gone since it was looked at: the next call rebuilds. Anything else
        // (the watch limit): changes cannot be seen, so every call rebuilds.
        ok = false;
        continue;
      }
      auto& merged = armed[wd];  // two paths can be one folder (a link)
      merged.mask |= w.mask;
      merged.any = merged.any || w.any;
      merged.names.insert(w.names.begin(), w.names.end());
      paths[path] = wd;
    }
    // Removed only after the new watches are in place, so a watch needed by both sets is kept. The
    // IN_IGNORED event each removal queues names a descriptor no longer in watches, and changed()
    // skips it.
    for (const auto& [path, wd] : by_path)
      if (!armed.count(wd)) ::inotify_rm_watch(fd, wd);
    watches = std::move(armed);
    by_path = std::move(paths);
    return ok;
  }

  // Reads the queued events; true when one of them touches what was read.
  bool changed() {
    bool stale = false;
    // read() delivers whole events only, and 4096 bytes hold at least one with the longest file
    // name; the alignment allows the cast below.
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN only means that the non-blocking queue is empty. Any other error counts as a
        // change, since events may have been missed.
        if (n < 0 && errno != EAGAIN) stale = true;
        return stale;
      }
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + e->len;
        // Reading goes on after the answer is known, so no old events are left to cause another
        // rebuild on the next call.
        if (stale) continue;
        // Events were lost, so anything may have changed. This must come before the lookup,
        // because an overflow event belongs to no watch and would be skipped there.
        if (e->mask & IN_Q_OVERFLOW) {
          stale = true;
          continue;
        }
        auto it = watches.find(e->wd);
        if (it == watches.end()) continue;  // a watch removed since
        // IN_IGNORED means the kernel dropped the watch, so later changes would go unseen. A name
        // is present (len above 0) only for events on an entry inside a watched folder.
        if ((e->mask & (IN_IGNORED | kSelfEvents)) || it->second.any ||
            (e->len && it->second.names.count(e->name)))
          stale = true;
      }
    }
  }

  // inotify does not see variables, so each is looked up again; comparing optionals tells an unset
  // variable from an empty one.
  bool variables_changed() const {
    for (const auto& [name, value] : variables)
      if (sources.env(name) != value) return true;
    return false;
  }

  // The caller holds mu. The result of arm() decides whether the next current() may reuse this
  // text.
  std::string rebuild_locked() {
    if (fd >= 0) (void)changed();  // what is queued is read anew below
    ToolPathReads reads;
    std::string fresh = rebuild_tool_path(sources, &reads);
    ++rebuilds;
    variables = std::move(reads.variables);
    watched = arm(reads);
    text = fresh;
    return fresh;
  }
};

ToolPathCache::ToolPathCache(ToolPathSources sources) : state_(std::make_unique<State>()) {
  state_->sources = std::move(sources);
  // On failure fd is -1, arm() then reports false, and each current() rebuilds instead of reusing
  // the text.
  state_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

ToolPathCache::~ToolPathCache() {
  // Closing the inotify descriptor also releases its watches.
  if (state_->fd >= 0) ::close(state_->fd);
}

std::string ToolPathCache::current() {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  // The order matters: watched is true only with a valid fd, so changed() never reads from -1, and
  // the variables are compared only when the files show no change.
  if (!s.text || !s.watched || s.changed() || s.variables_changed()) return s.rebuild_locked();
  return *s.text;
}

std::string ToolPathCache::rebuild() {
  std::lock_guard lock(state_->mu);
  return state_->rebuild_locked();
}

std::optional<std::string> ToolPathCache::last() const {
  std::lock_guard lock(state_->mu);
  return state_->text;
}

std::size_t ToolPathCache::rebuilds() const {
  std::lock_guard lock(state_->mu);
  return state_->rebuilds;
}

namespace {

ToolPathCache& process_tool_path() {
  // Built on first use, and the language makes that first call thread-safe.
  static ToolPathCache cache(ToolPathSources{process_env()});
  return cache;
}

std::string inherited_path() {
  const char* p = std::getenv("PATH");
  return p ? p : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

void refresh_tool_path() { (void)process_tool_path().rebuild(); }

std::string current_tool_path() { return process_tool_path().current(); }

// Never triggers a rebuild or a staleness check, so it may lag behind current_tool_path().
std::string tool_path() {
  auto last = process_tool_path().last();
  return last ? *last : inherited_path();
}

std::vector<std::string> tool_environment() { return environment_with({{"PATH", current_tool_path()}}); }

}  // namespace zem::toolenv
