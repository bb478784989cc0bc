/*
 * Turns a proc tree into a picture of who holds memory, and acts on it: a report per application,
 * a memory trim through cgroups, and the ending of named applications. take_snapshot gathers the
 * entries and list_user_processes filters them; the report, the trim plan and close_apps each
 * start from that filtered list, so this program, other users and protected names drop out in one
 * place. Trimming has two steps, plan_trim choosing groups and carry_out_trim writing to them.
 * Pids can be reused while this runs, so close_apps holds a pidfd and compares start times before
 * it signals.
 */
#include "automation/pc_memory.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "core/child_process.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::automation {

namespace fs = std::filesystem;

namespace {

// An integer here, so memory divided by it gives whole megabytes; kGiB is a double so that the
// report's totals keep their fraction.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// Compared with an application's sum over its processes, not with a single process: 49 is dropped,
// 50 stays.
constexpr std::uint64_t kListedFromMb = 50;
constexpr std::size_t kListedApps = 15;

// The names the commands never close: the desktop's own processes, the
// shells and terminals the user works in, the GPU services and this program
// with its web views.
const std::set<std::string, std::less<>>& protected_names() {
  // Entries must be lower case and without ".exe", because lookups use the normalized name; an
  // entry written "Xorg" would match nothing. The set is built once, at the first call.
  static const std::set<std::string, std::less<>> names = {
      // Windows core, shell, security and servicing
      "system", "registry", "idle", "secure system", "memory compression", "smss", "csrss", "wininit", "winlogon",
      "services", "lsass", "lsaiso", "svchost", "fontdrvhost", "dwm", "explorer", "sihost", "ctfmon", "conhost",
      "runtimebroker", "taskhostw", "dllhost", "audiodg", "spoolsv", "wudfhost", "searchhost", "searchindexer",
      "startmenuexperiencehost", "shellexperiencehost", "shellhost", "textinputhost", "lockapp",
      "applicationframehost", "systemsettings", "securityhealthservice", "securityhealthsystray", "msmpeng",
      "nissrv", "mpdefendercoreservice", "smartscreen", "tiworker", "trustedinstaller", "wmiprvse",
      // this program and its web views
      "msedgewebview2", "zemora", "zemora-cli", "webkitwebprocess", "webkitnetworkprocess", "webkitgpuprocess",
      // shells and terminals
      "pwsh", "powershell", "cmd", "openconsole", "windowsterminal", "sh", "bash", "dash", "zsh", "fish", "ksh",
      "tcsh", "csh", "tmux", "screen", "sshd", "ssh-agent", "login", "su", "sudo", "gnome-terminal-server",
      "konsole", "xfce4-terminal", "xterm", "uxterm", "lxterminal", "mate-terminal", "tilix", "terminator",
      "alacritty", "kitty", "foot", "wezterm-gui", "x-terminal-emulator",
      // GPU services
      "nvcontainer", "nvdisplay.container", "nvidia-persistenced", "nvidia-powerd",
      // the Linux session: init, the user's service manager, buses, display
      // servers, window managers and desktop shells, sound servers, agents
      "systemd", "init", "(sd-pam)", "systemd-logind", "systemd-journald", "systemd-udevd", "systemd-oomd",
      "systemd-resolved", "systemd-timesyncd", "dbus-daemon", "dbus-broker", "dbus-broker-launch", "dbus-launch",
      "xorg", "x", "xwayland", "xvfb", "xdg-desktop-portal", "xdg-desktop-portal-gtk", "xdg-desktop-portal-gnome",
      "xdg-desktop-portal-kde", "xdg-document-portal", "xdg-permission-store", "gnome-shell", "gnome-session",
      "gnome-session-binary", "gnome-session-ctl", "gnome-settings-daemon", "gsd-xsettings", "mutter", "kwin_x11",
      "kwin_wayland", "plasmashell", "ksmserver", "kded5", "kded6", "xfwm4", "xfce4-session", "xfce4-panel",
      "xfdesktop", "xfsettingsd", "openbox", "metacity", "marco", "mate-session", "mate-panel", "cinnamon",
      "cinnamon-session", "muffin", "lxsession", "lxpanel", "budgie-wm", "budgie-panel", "i3", "sway", "weston",
      "pulseaudio", "pipewire", "pipewire-pulse", "wireplumber", "at-spi-bus-launcher", "at-spi2-registryd",
      "gvfsd", "gnome-keyring-daemon", "polkitd", "polkit-gnome-authentication-agent-1", "gdm", "gdm3",
      "gdm-session-worker", "gdm-x-session", "gdm-wayland-session", "lightdm", "sddm", "agetty", "cron", "rsyslogd",
      "networkmanager", "wpa_supplicant", "udisksd", "upowerd", "accounts-daemon", "colord", "bluetoothd"};
  return names;
}

// Reads up to cap bytes instead of asking for the file's size, since proc files report a size of
// zero. A missing file and an empty one both give an empty string, which callers take as "no
// data".
std::string read_small(const fs::path& path, std::size_t cap = 64 * 1024) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(cap, '\0');
  in.read(text.data(), static_cast<std::streamsize>(cap));
  // A short read sets the stream's fail bit but is the normal case here; gcount tells how many
  // bytes really arrived.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The whole text has to be decimal digits: "12kB", "-1", " 7" and a number beyond 64 bits all give
// nullopt, so callers trim blanks and cut units first.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_blank(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// "Key:   value unit" lines (meminfo, status): the value's first word.
std::map<std::string, std::string, std::less<>> key_values(const std::string& text) {
  std::map<std::string, std::string, std::less<>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The value keeps its unit: "MemTotal:   16000 kB" is stored as "16000 kB", and first_number
    // cuts the unit later. When a key appears twice, emplace keeps the first.
    out.emplace(line.substr(0, colon), std::string(trim_blank(std::string_view(line).substr(colon + 1))));
  }
  return out;
}

// Takes the text up to the first blank, or all of it when there is none. "1000 kB" gives 1000, and
// the tab-separated Uid line gives its first column, the real user id.
std::optional<std::uint64_t> first_number(std::string_view value) {
  const auto end = value.find_first_of(" \t");
  return parse_u64(value.substr(0, end));
}

// Also serves to tell process folders from the rest of the proc tree: "self" or "meminfo" is no
// number and gives nullopt, as do 0 and values above 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view name) {
  auto v = parse_u64(name);
  if (!v || *v == 0 || *v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Field 22 of /proc/PID/stat (counting from the pid): the start time in
// clock ticks after boot. The command name may hold blanks and ")".
std::optional<std::uint64_t> start_ticks_of(const fs::path& proc_dir) {
  const std::string stat = read_small(proc_dir / "stat");
  // The last ")" ends the command name even if the name holds one itself: in "42 (a) b) S 1" the
  // fields go on at "S". Splitting the whole line at blanks would miscount.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(stat.substr(close + 1));
  std::string field;
  // The first word after the name is field 3, so the twentieth read leaves field 22 in `field`. A
  // line that ends sooner gives nullopt.
  for (int i = 3; i <= 22; ++i) {
    if (!(in >> field)) return std::nullopt;
  }
  return parse_u64(field);
}

// Prefers the target of the exe link, which carries the full file name; the Name line of status is
// cut short by the kernel.
std::string executable_name(const fs::path& proc_dir, const std::map<std::string, std::string, std::less<>>& status) {
  std::error_code ec;
  const auto target = fs::read_symlink(proc_dir / "exe", ec);
  if (!ec && !target.empty()) {
    std::string name = target.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel adds this ending when the program's file was removed or replaced while it runs,
    // as an update does. Left in place, the process would no longer match its own name in the
    // protected list or in close_apps.
    if (name.size() > kDeleted.size() && name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      name.resize(name.size() - kDeleted.size());
    return utf8_lossy(name);
  }
  // No link to read: another user's process (its short command name will
  // do) or a kernel thread (no memory of its own, no name).
  if (!status.count("VmRSS")) return {};
  auto it = status.find("Name");
  return it == status.end() ? std::string() : utf8_lossy(it->second);
}

using PidFd = UniqueFd;

// A pidfd stands for the process itself, not for its number, so a signal sent through it can't
// reach a later process that was given the same pid.
PidFd pidfd_open(std::uint32_t pid) {
  return PidFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

// With no siginfo and no flags this acts like kill(). False covers a process that has already
// ended as well as a refused signal.
bool pidfd_signal(const PidFd& fd, int sig) {
  return ::syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0) == 0;
}

// Waits until every process is gone or the deadline passes; marks the gone.
void wait_gone(const std::vector<PidFd>& fds, std::vector<bool>& gone,
               std::chrono::steady_clock::time_point deadline) {
  // Each round polls just the processes still running; `which` maps a place in the shrinking poll
  // list back to the index in fds and gone. With nothing left to wait for, or no fds at all, it
  // returns at once.
  for (;;) {
    std::vector<pollfd> polls;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (gone[i]) continue;
      // A pidfd becomes readable when its process ends.
      polls.push_back(pollfd{fds[i].get(), POLLIN, 0});
      which.push_back(i);
    }
    if (polls.empty()) return;
    // Rounded down to whole milliseconds, so less than one left counts as the deadline passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // One wait lasts at most a second, which also keeps a long deadline within poll's int; the
    // loop then works out the time left again.
    const int n = ::poll(polls.data(), polls.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    // An interrupted poll leaves revents at the zero set above, so nothing is marked and the loop
    // tries again.
    if (n < 0 && errno != EINTR) return;
    for (std::size_t k = 0; k < polls.size(); ++k)
      if (polls[k].revents & (POLLIN | POLLHUP | POLLERR)) gone[which[k]] = true;
  }
}

}  // namespace

// Lowering comes first so that ".EXE" is cut too: "Code.EXE" becomes "code", and "a.exe.exe"
// becomes "a.exe". The size test keeps the position given to compare from wrapping below zero.
std::string normalize_process_name(std::string_view name) {
  std::string out = to_lower_ascii(name);
  if (out.size() >= 4 && out.compare(out.size() - 4, 4, ".exe") == 0) out.resize(out.size() - 4);
  return out;
}

bool is_protected_process(std::string_view name) {
  return protected_names().count(normalize_process_name(name)) > 0;
}

// Uses the real user id, to match the one read_process takes from the Uid line.
Self current_self() { return Self{static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getuid())}; }

// Only an unreadable or empty status gives nullopt. Other gaps leave the entry usable: no Uid line
// means no uid, and a missing size or start time becomes 0.
std::optional<ProcessEntry> read_process(const fs::path& proc_root, std::uint32_t pid) {
  const fs::path dir = proc_root / std::to_string(pid);
  const std::string status_text = read_small(dir / "status");
  if (status_text.empty()) return std::nullopt;
  const auto status = key_values(status_text);
  ProcessEntry entry;
  entry.pid = pid;
  entry.name = executable_name(dir, status);
  if (auto it = status.find("Uid"); it != status.end()) {
    if (auto uid = first_number(it->second); uid && *uid <= 0xFFFFFFFFu) entry.uid = static_cast<std::uint32_t>(*uid);
  }
  // The kernel counts in units of 1024 bytes here and in meminfo, hence the factor.
  if (auto it = status.find("VmRSS"); it != status.end()) entry.memory_bytes = first_number(it->second).value_or(0) * 1024;
  entry.start_ticks = start_ticks_of(dir).value_or(0);
  return entry;
}

MemorySnapshot take_snapshot(const fs::path& proc_root) {
  MemorySnapshot snap;
  const auto meminfo = key_values(read_small(proc_root / "meminfo"));
  if (auto it = meminfo.find("MemTotal"); it != meminfo.end()) snap.total_bytes = first_number(it->second).value_or(0) * 1024;
  if (auto it = meminfo.find("MemAvailable"); it != meminfo.end())
    snap.available_bytes = first_number(it->second).value_or(0) * 1024;
  std::error_code ec;
  // The error-code forms keep a failed listing from throwing; the loop then ends and the snapshot
  // holds what was read so far.
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = parse_pid(it->path().filename().string());
    if (!pid) continue;
    // A process may end between the listing and this read; it is then left out.
    if (auto entry = read_process(proc_root, *pid)) snap.processes.push_back(std::move(*entry));
  }
  return snap;
}

std::vector<ProcessEntry> list_user_processes(const MemorySnapshot& snapshot, const Self& self) {
  std::vector<ProcessEntry> out;
  // With our own uid unknown, no process can be shown to be the user's, so the list is empty
  // rather than unfiltered.
  if (!self.uid) return out;
  for (const auto& p : snapshot.processes) {
    if (p.pid == self.pid || !p.uid || *p.uid != *self.uid || p.name.empty() || is_protected_process(p.name)) continue;
    out.push_back(p);
  }
  return out;
}

std::optional<GpuMemoryInfo> parse_nvidia_smi(std::string_view output) {
  const auto line_end = output.find('\n');
  // Without a line break this is the whole output. Cards on further lines are ignored.
  std::string_view line = output.substr(0, line_end);
  std::vector<std::string_view> fields;
  // Splits off at most three fields: "Card A, 8192, 1024" gives "Card A", "8192" and "1024". Text
  // after a third comma is not looked at.
  while (fields.size() < 3) {
    const auto comma = line.find(',');
    fields.push_back(trim_blank(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  if (fields.size() < 3 || fields[0].empty()) return std::nullopt;
  // Allows one leading "+" and otherwise digits alone, so a value the tool reports as "[N/A]"
  // makes the whole answer nullopt.
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return parse_u64(s);
  };
  auto total = number(fields[1]);
  auto used = number(fields[2]);
  if (!total || !used) return std::nullopt;
  return GpuMemoryInfo{std::string(fields[0]), *total, *used};
}

// A missing program, a failed start, a timeout, an unsuccessful exit and output that can't be
// parsed all end as nullopt, which memory_report shows as a null gpu.
std::optional<GpuMemoryInfo> query_nvidia_gpu(std::chrono::milliseconds limit) {
  auto program = toolenv::find_executable("nvidia-smi");
  if (!program) return std::nullopt;
  SpawnOptions options;
  // parse_nvidia_smi relies on this field order and on noheader and nounits: a header line would
  // be taken for the card, and "8192 MiB" would not pass as a number.
  options.argv = {*program, "--query-gpu=name,memory.total,memory.used", "--format=csv,noheader,nounits"};
  options.env = environment_with({});
  options.stderr_mode = OutputMode::kNull;
  auto run = run_captured(std::move(options), limit, 1u << 20);
  if (!run || run->timed_out || !run->status.success()) return std::nullopt;
  return parse_nvidia_smi(utf8_lossy(run->out));
}

Json memory_report(const MemorySnapshot& snapshot, const Self& self, const std::optional<GpuMemoryInfo>& gpu) {
  struct Row {
    std::string name;
    std::uint64_t processes = 0, memory_mb = 0;
  };
  std::vector<Row> rows;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& p : list_user_processes(snapshot, self)) {
    // The index maps a normalized name to its row. rows.size() is where a new row is about to go,
    // and emplace ignores it when the name is already known. The row shows the name as first met.
    auto [it, inserted] = index.emplace(normalize_process_name(p.name), rows.size());
    if (inserted) rows.push_back(Row{p.name});
    Row& row = rows[it->second];
    row.processes += 1;
    // Each process is rounded down before adding: three of 20.9 MiB count as 60, not 62.
    row.memory_mb += p.memory_bytes / kMiB;
  }
  // Removing and sorting make the positions in index stale, so it must not be used from here on.
  std::erase_if(rows, [](const Row& r) { return r.memory_mb < kListedFromMb; });
  // Stable, so applications of equal size stay in snapshot order. The cut to kListedApps comes
  // after it and drops the smallest.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.memory_mb > b.memory_mb; });
  if (rows.size() > kListedApps) rows.resize(kListedApps);

  Json out = Json::object();
  out["ramTotalGb"] = static_cast<double>(snapshot.total_bytes) / kGiB;
  out["ramAvailableGb"] = static_cast<double>(snapshot.available_bytes) / kGiB;
  if (gpu) {
    Json g = Json::object();
    g["name"] = gpu->name;
    g["totalMb"] = gpu->total_mb;
    g["usedMb"] = gpu->used_mb;
    out["gpu"] = std::move(g);
  } else {
    out["gpu"] = nullptr;
  }
  Json apps = Json::array();
  for (const auto& r : rows) {
    Json a = Json::object();
    a["name"] = r.name;
    a["processes"] = r.processes;
    a["memoryMb"] = r.memory_mb;
    apps.push_back(std::move(a));
  }
  out["apps"] = std::move(apps);
  return out;
}

// The kernel reclaims from a group, not from a process, so a group qualifies only if each pid read
// from its cgroup.procs is in the trimmable set.
TrimPlan plan_trim(const fs::path& proc_root, const fs::path& cgroup_root, const MemorySnapshot& snapshot,
                   const Self& self) {
  std::set<std::uint32_t> trimmable;
  for (const auto& p : list_user_processes(snapshot, self)) trimmable.insert(p.pid);
  std::set<std::string> candidates;
  for (auto pid : trimmable) {
    std::istringstream in(read_small(proc_root / std::to_string(pid) / "cgroup"));
    std::string line;
    while (std::getline(in, line)) {
      // The cgroup v2 line starts with "0::". From "0::/user.slice/app.scope" the path
      // "/user.slice/app.scope" is kept; a bare "0::/" is the root group and is skipped. The set
      // holds a group once however many of its processes name it.
      if (line.rfind("0::/", 0) == 0 && line.size() > 4) candidates.insert(line.substr(3));
    }
  }
  TrimPlan plan;
  for (const auto& group : candidates) {
    // The leading slash has to go: joining an absolute path would replace cgroup_root instead of
    // extending it.
    const fs::path dir = cgroup_root / fs::path(group).relative_path();
    std::istringstream in(read_small(dir / "cgroup.procs", 1u << 20));
    std::string line;
    std::uint64_t members = 0;
    bool only_trimmable = true;
    while (std::getline(in, line)) {
      auto pid = parse_pid(trim_blank(line));
      if (!pid) continue;
      ++members;
      // One pid outside the set, such as this program or a protected process, rules out the whole
      // group.
      if (!trimmable.count(*pid)) {
        only_trimmable = false;
        break;
      }
    }
    std::error_code ec;
    if (only_trimmable && members > 0 && fs::exists(dir / "memory.reclaim", ec)) plan.groups.emplace_back(dir, members);
  }
  return plan;
}

std::uint64_t carry_out_trim(const TrimPlan& plan) {
  std::uint64_t trimmed = 0;
  for (const auto& [dir, members] : plan.groups) {
    const auto current = parse_u64(trim_blank(read_small(dir / "memory.current")));
    // Nothing to ask for, or the group has gone since the plan was made.
    if (!current || *current == 0) continue;
    UniqueFd fd(::open((dir / "memory.reclaim").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) continue;
    // Asks for everything the group uses at this moment, in bytes.
    const std::string amount = std::to_string(*current);
    const auto n = ::write(fd.get(), amount.data(), amount.size());
    bool reclaimed = n == static_cast<ssize_t>(amount.size());
    // EAGAIN: the kernel reclaimed less than asked, which may be nothing;
    // only a group whose memory went down counts.
    if (!reclaimed && n < 0 && errno == EAGAIN) {
      const auto after = parse_u64(trim_blank(read_small(dir / "memory.current")));
      reclaimed = after && *after < *current;
    }
    // Adds the count taken by plan_trim, so processes that started or ended since then don't
    // change it.
    if (reclaimed) trimmed += members;
  }
  return trimmed;
}

// The first snapshot serves both as the "before" figure and as the input of the plan. Afterwards
// meminfo alone is read again, once the settle time, which blocks the calling thread, is over.
// Other programs use memory meanwhile, so afterGb can be below beforeGb.
Json memory_trim(const fs::path& proc_root, const fs::path& cgroup_root, std::chrono::milliseconds settle) {
  const auto before = take_snapshot(proc_root);
  const auto trimmed = carry_out_trim(plan_trim(proc_root, cgroup_root, before, current_self()));
  std::this_thread::sleep_for(settle);
  const auto after = key_values(read_small(proc_root / "meminfo"));
  std::uint64_t after_bytes = 0;
  if (auto it = after.find("MemAvailable"); it != after.end()) after_bytes = first_number(it->second).value_or(0) * 1024;
  Json out = Json::object();
  out["beforeGb"] = static_cast<double>(before.available_bytes) / kGiB;
  out["afterGb"] = static_cast<double>(after_bytes) / kGiB;
  out["appsTrimmed"] = trimmed;
  return out;
}

Result<std::uint64_t> close_apps(const std::vector<std::string>& names, const fs::path& proc_root,
                                 std::chrono::milliseconds grace) {
  std::set<std::string> wanted;
  for (const auto& n : names) wanted.insert(normalize_process_name(n));
  // The whole set is checked before any signal goes out, so one protected name leaves the other
  // applications running too.
  for (const auto& n : wanted)
    if (protected_names().count(n)) return fail("{} is part of the system or Zemora and can't be closed here.", n);
  if (wanted.empty()) return std::uint64_t{0};

  const Self self = current_self();
  std::vector<PidFd> fds;
  for (const auto& p : list_user_processes(take_snapshot(proc_root), self)) {
    if (!wanted.count(normalize_process_name(p.name))) continue;
    PidFd fd = pidfd_open(p.pid);
    if (!fd) continue;
    // The handle is taken first, then the process is checked again: a pid
    // reused since the snapshot is someone else, left alone.
    auto now = read_process(proc_root, p.pid);
    // The name is compared as well, because a process can switch to another program and keep its
    // pid and start time.
    if (!now || now->start_ticks != p.start_ticks || now->name != p.name) continue;
    // Only processes that took the signal are waited for and counted.
    if (pidfd_signal(fd, SIGTERM)) fds.push_back(std::move(fd));
  }
  std::vector<bool> gone(fds.size(), false);
  wait_gone(fds, gone, std::chrono::steady_clock::now() + grace);
  // Uses the handles from before, so a pid reused during the grace time is not hit.
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (!gone[i]) pidfd_signal(fds[i], SIGKILL);
  // The kernel may need a moment to end a killed process, so this wait is bounded; one that
  // outlasts it is missing from the count. The whole call can take up to the grace time plus five
  // seconds.
  wait_gone(fds, gone, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  return static_cast<std::uint64_t>(std::count(gone.begin(), gone.end(), true));
}

}  // namespace zem::automation
