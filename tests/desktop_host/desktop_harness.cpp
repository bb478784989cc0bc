/*
 * Starts one X desktop for the whole test binary and gives tests the means to run a program on it
 * and watch it from outside. A global gtest environment fills a map of desktop variables, and the
 * xdotool, gdbus and Xlib helpers read that map, so they work only after the environment's set-up
 * has run. Servers put their ports in a shared set that app_env reads, so a server must be built
 * before the environment of the child that reports to it. A typical test packs assets, builds that
 * environment, spawns a Child, then waits on reports, log lines or window states.
 */
#include "desktop_harness.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include "support/test_env.hpp"

namespace fs = std::filesystem;

namespace zem::test {

namespace {

// Written only during SetUp and read through desktop_env() afterwards, which is why it has no
// lock.
std::map<std::string, std::string> g_desktop;
fs::path g_desktop_state;

class DesktopEnvironment : public ::testing::Environment {
 public:
  // Runs the script's start command with a state folder named after this process id, so test
  // binaries running at once don't share one, and keeps the KEY=VALUE lines it prints.
  void SetUp() override {
    g_desktop_state = fs::temp_directory_path() / ("zem-desktop-" + std::to_string(::getpid()));
    fs::create_directories(g_desktop_state);
    auto script = zem::test::test_source_dir() / "desktop-env";
    auto out = run_program({script.string(), "start", g_desktop_state.string()},
                           {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    for (const auto& line : split_lines(out.out)) {
      // Splits at the first equals sign only, since values may hold more: A=unix:path=/x gives key
      // A and value unix:path=/x. Lines without one are skipped.
      auto eq = line.find('=');
      if (eq != std::string::npos) g_desktop[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The Xlib helpers look DISPLAY up with at(), which would throw without it.
    ASSERT_TRUE(g_desktop.count("DISPLAY")) << out.out;
  }
  void TearDown() override {
    auto script = zem::test::test_source_dir() / "desktop-env";
    run_program({script.string(), "stop", g_desktop_state.string()}, {{"PATH", "/usr/bin:/bin"}});
    // The error_code overload keeps a failed removal from throwing out of the tear-down.
    std::error_code ec;
    fs::remove_all(g_desktop_state, ec);
  }
};

// Runs during static initialisation, before main can start the tests. gtest takes ownership of the
// environment, so nothing here may delete it.
const auto* const g_env_registration = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Builds the page served at /frame.html. It notes which host objects it can see, tries one call
// with a made-up token if the handler exists, and posts the result to /report/frame/frame on the
// given port. Reading the parent's property sits in its own try because a cross-origin parent
// throws, which is recorded as "blocked".
std::string frame_page(int port) {
  return R"(<!doctype html><html><body><script>
const out = { internals: typeof window.__ZEMORA_INTERNALS__,
  handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zemoraInvoke) };
try { out.parentInternals = typeof window.parent.__ZEMORA_INTERNALS__; } catch (e) { out.parentInternals = "blocked"; }
(async () => {
  out.notification = typeof Notification === "undefined" ? "none" : Notification.permission;
  if (out.handler) {
    try {
      out.reply = await window.webkit.messageHandlers.zemoraInvoke.postMessage(
        JSON.stringify({ token: "guessed", cmd: "get_shortcut_diagnostics", args: {} }));
    } catch (e) { out.error = String(e); }
  }
  await fetch("http://127.0.0.1:)" + std::to_string(port) + R"(/report/frame/frame", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>)";
}

}  // namespace

const std::map<std::string, std::string>& desktop_env() { return g_desktop; }

static std::mutex g_admitted_mu;
// Ports of the live servers built with admitted set. Constructors, destructors and app_env share
// it, so it is touched only under g_admitted_mu.
static std::set<int> g_admitted_ports;

// Binds to port 0, so the kernel picks a free port and servers in parallel tests don't collide.
ReportServer::ReportServer(bool cors, bool admitted) : cors_(cors), admitted_(admitted) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 64);
  // Reads back the port the kernel chose; until then addr still holds 0.
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (admitted_) {
    std::lock_guard lock(g_admitted_mu);
    g_admitted_ports.insert(port_);
  }
  // Started last because serve() reads listener_ and port_ without a lock.
  thread_ = std::thread([this] { serve(); });
}

// The order matters: stopping_ is set before the socket is shut down, so when accept fails the
// thread finds the flag and returns. The join comes last, and the members serve() uses outlive it.
ReportServer::~ReportServer() {
  {
    std::lock_guard admitted(g_admitted_mu);
    g_admitted_ports.erase(port_);
  }
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  thread_.join();
}

// Handles one connection at a time, from accept to close, so requests are recorded in the order
// they are accepted and a slow client delays those behind it.
void ReportServer::serve() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A failed accept ends the loop only during destruction; any other failure is retried.
      std::lock_guard lock(mu_);
      if (stopping_) return;
      continue;
    }
    // Limits each recv to five seconds, so a silent client can't block the thread, and with it the
    // destructor's join, for good. On a time-out the request is handled with whatever arrived.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char buf[8192];
    std::size_t header_end = std::string::npos;
    std::size_t want = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
      // The blank line is looked for in everything received so far, because it may be split
      // between two reads. Once it is found the headers aren't parsed again.
      if (header_end == std::string::npos) {
        header_end = req.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          std::string head = req.substr(0, header_end);
          // Header names are case-insensitive, so a lowered copy is searched; req itself keeps its
          // case for the path and body.
          for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          auto cl = head.find("content-length:");
          // 15 is the length of "content-length:", and stoul skips the space after it. Without the
          // header no body is expected.
          want = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
        }
      }
      // The 4 counts the blank line's own bytes: with header_end at 100 and a 20-byte body, the
      // request is complete at 124 bytes.
      if (header_end != std::string::npos && req.size() >= header_end + 4 + want) break;
    }
    std::string method = req.substr(0, req.find(' '));
    // "GET /x.js HTTP/1.1" gives method GET and path /x.js. An empty request gives two empty
    // strings.
    std::string path = req.size() > method.size() ? req.substr(method.size() + 1) : "";
    path = path.substr(0, path.find(' '));
    std::string body = header_end == std::string::npos ? "" : req.substr(header_end + 4);
    // The default answer, which POSTs, CORS preflights and unknown paths get too, with status 200.
    std::string content = "ok", type = "text/plain";
    if (method == "GET" && path == "/frame.html") {
      content = frame_page(port_);
      type = "text/html";
    } else if (method == "GET" && path == "/x.js") {
      content = "window.__loopbackScriptRan = true;";
      type = "text/javascript";
    } else if (method == "GET" && path == "/data") {
      content = "loopback-data";
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(method + " " + path);
    }
    if (method == "POST") {
      auto parsed = parse_json(body);
      std::lock_guard lock(mu_);
      // The path isn't checked, so uploads to other addresses are kept as well. A body that isn't
      // JSON, such as a multipart form, is stored as a JSON string.
      reports_.push_back({path, parsed ? *parsed : Json(body)});
      // Wakes waiters before the response is sent, so a test can move on while the client still
      // awaits its answer.
      cv_.notify_all();
    }
    std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                       (cors_ ? "\r\nAccess-Control-Allow-Origin: *" : "") +
                       "\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(content.size()) + "\r\n\r\n" + content;
    (void)!::send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
}

// Searches from the oldest report and removes nothing: a report that came before the call matches
// at once, and a repeated call finds the same one again. The predicate runs with mu_ held, so it
// must not call back into this server.
std::optional<Json> ReportServer::wait_for(const std::string& path, std::chrono::milliseconds timeout,
                                           const std::function<bool(const Json&)>& pred) {
  std::unique_lock lock(mu_);
  std::optional<Json> found;
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& r : reports_)
      if (r.path == path && (!pred || pred(r.body))) {
        found = r.body;
        return true;
      }
    return false;
  });
  return found;
}

// Returns a copy taken under the lock, because the server thread may append at any moment.
std::vector<std::string> ReportServer::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Report> ReportServer::reports() {
  std::lock_guard lock(mu_);
  return reports_;
}

// Works on a copy, leaving the built front end untouched. Existing files aren't overwritten by the
// copy, so each call needs a dir without an earlier frontend-dist.
fs::path pack_frontend_with(const fs::path& dir, const std::string& script,
                            const std::vector<std::pair<std::string, std::string>>& extra) {
  const fs::path dist = zem::test::test_source_dir().parent_path() / "frontend" / "dist";
  const fs::path copy = dir / "frontend-dist";
  fs::copy(dist, copy, fs::copy_options::recursive);
  write_file(copy / "test-probe.js", script);
  for (const auto& [name, content] : extra) {
    // An extra name may contain folders that the copy doesn't have yet.
    fs::create_directories((copy / name).parent_path());
    write_file(copy / name, content);
  }
  std::string index = read_file(copy / "index.html");
  // Module scripts without async run in document order, so inserting the probe's tag ahead of the
  // entry's makes the probe run first.
  auto at = index.find("<script type=\"module\"");
  EXPECT_NE(at, std::string::npos) << "entry script in index.html";
  index.insert(at, "<script type=\"module\" src=\"./test-probe.js\"></script>\n    ");
  write_file(copy / "index.html", index);
  const fs::path blob = dir / "frontend-assets.bin";
  auto out = run_program({(zem::test::build_dir() / "tools/asset-gen/asset-gen").string(), copy.string(), blob.string()}, {});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  return blob;
}

fs::path pack_fixture(const fs::path& dir, const Json& config) {
  const fs::path src = zem::test::test_source_dir() / "desktop_host" / "fixture";
  const fs::path dist = dir / "fixture-dist";
  fs::create_directories(dist);
  // Reads one level only, so the fixture folder has to stay flat.
  for (const auto& entry : fs::directory_iterator(src)) {
    std::string text = read_file(entry.path());
    auto at = text.find("@CONFIG@");
    // 8 is the length of the marker. Only the first marker in each file is replaced.
    if (at != std::string::npos) text.replace(at, 8, to_json_text(config));
    write_file(dist / entry.path().filename(), text);
  }
  const fs::path blob = dir / "fixture-assets.bin";
  auto gen = zem::test::build_dir() / "tools/asset-gen/asset-gen";
  auto out = run_program({gen.string(), dist.string(), blob.string()}, {});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  return blob;
}

// Spawns argv[0] by path, with no PATH search, and sends both output streams to a log that lasts
// as long as this object.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& cwd) {
  // Numbers the logs so that children of one test binary get different files; the process id
  // separates binaries.
  static int counter = 0;
  output_ = fs::temp_directory_path() /
            ("zem-child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which lets the destructor signal
  // its descendants through -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  zem::test::ExecArrays arrays(argv, env);
  // A failed spawn leaves pid_ at -1, and the destructor then signals nothing.
  if (posix_spawn(&pid_, argv[0].c_str(), &fa, &attr, arrays.argv(), arrays.envp()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
}

// A child not yet reaped is killed with its group and then waited for, so no zombie stays. One
// already reaped by wait() needs only the signal to its group.
Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  } else if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);  // web processes left behind
  }
  std::error_code ec;
  fs::remove(output_, ec);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  // The kernel gives out an exit status once, so it is kept for later calls and for the
  // destructor.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Uses the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // Checked after the poll, so even a zero timeout looks at the child once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::map<std::string, std::string> app_env(const fs::path& root, const fs::path& assets) {
  auto env = isolated_env(root);
  // Laid over the isolated values, so the desktop's win where both set a name.
  for (const auto& [k, v] : desktop_env()) env[k] = v;
  env["ZEMORA_ASSET_TABLE_FILE"] = assets.string();
  {
    // The pages report to the test's servers: admitted as any provider
    // address the user adds, since the policy opens no loopback port wholesale.
    std::lock_guard lock(g_admitted_mu);
    std::string origins;
    for (int port : g_admitted_ports)
      origins += (origins.empty() ? "" : ",") + std::string("http://127.0.0.1:") + std::to_string(port);
    if (!origins.empty()) env["ZEMORA_PROVIDER_CUSTOM_ORIGINS"] = origins;
  }
  // Xvfb has no GPU: keep WebKit on its software paths.
  env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
  env["LIBGL_ALWAYS_SOFTWARE"] = "1";
  return env;
}

fs::path startup_log(const fs::path& root) { return root / "run" / "zemora" / "zemora-startup.log"; }

std::vector<std::string> log_lines(const fs::path& root) {
  std::error_code ec;
  // The program may not have created its log yet; that counts as no lines, so callers can poll
  // from the start.
  if (!fs::exists(startup_log(root), ec)) return {};
  return split_lines(read_file(startup_log(root)));
}

// Rereads the whole log every 50 ms and compares entire lines, so a line written before the call
// counts and a partial match doesn't.
bool wait_for_log_line(const fs::path& root, const std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& l : log_lines(root))
      if (l == line) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> visible_windows(const std::string& title) {
  auto env = desktop_env();
  env["PATH"] = "/usr/bin:/bin";
  // The title is placed inside a regular expression, so characters such as a dot or brackets in it
  // act as pattern syntax. The result is one window id per line.
  auto out = run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, env);
  return split_lines(out.out);
}

ProcessOutput gdbus(const std::vector<std::string>& args) {
  auto env = desktop_env();
  env["PATH"] = "/usr/bin:/bin";
  env["LANG"] = "C.UTF-8";  // labels printed as UTF-8, not "?"
  std::vector<std::string> argv{"/usr/bin/gdbus", "call", "--session"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env);
}

// The session-bus name the process `pid` owns.
// The program holds several connections to the session bus (the tray's,
// GIO's own, the accessibility bridge's), in an order that varies from run to
// run: the one wanted is the one that serves the tray's menu.
std::string bus_name_of(pid_t pid) {
  auto names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                      "--method", "org.freedesktop.DBus.ListNames"});
  std::string first;
  std::size_t pos = 0;
  // Unique names start with a colon, so a quote followed by a colon finds them and passes over
  // well-known names. From [':1.5', 'org.x'] it takes :1.5.
  while ((pos = names.out.find("':", pos)) != std::string::npos) {
    std::size_t end = names.out.find('\'', pos + 1);
    std::string name = names.out.substr(pos + 1, end - pos - 1);
    pos = end;
    auto owner = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    // Compares the whole reply, for example "(uint32 4321,)", so pid 432 can't match 4321. A
    // connection that closed since the listing gives no such reply and is skipped.
    if (owner.out != "(uint32 " + std::to_string(pid) + ",)\n") continue;
    // Kept as the fallback when none of the process's connections shows the menu; the result is
    // empty if it has no connection.
    if (first.empty()) first = name;
    // The timeout bounds the wait on a connection that doesn't answer method calls.
    auto menu = gdbus({"--dest", name, "--object-path", "/org/ayatana/NotificationItem/elvy_tray/Menu", "--method",
                       "org.freedesktop.DBus.Introspectable.Introspect", "--timeout", "5"});
    if (menu.out.find("com.canonical.dbusmenu") != std::string::npos) return name;
  }
  return first;
}

void click_tray_item(const std::string& bus_name, int id) {
  gdbus({"--dest", bus_name, "--object-path", "/org/ayatana/NotificationItem/elvy_tray/Menu", "--method",
         "com.canonical.dbusmenu.Event", std::to_string(id), "clicked", "<0>", "0"});
}

std::vector<std::string> window_states(const std::string& title) {
  auto env = desktop_env();
  env["PATH"] = "/usr/bin:/bin";
  // Searches without --onlyvisible, because minimised and hidden windows must be found too.
  auto ids = split_lines(run_program({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"}, env).out);
  std::vector<std::string> states;
  Display* d = XOpenDisplay(desktop_env().at("DISPLAY").c_str());
  if (!d) return states;
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  for (const auto& id : ids) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Stays -1 unless the property is read, and so marks a window without WM_STATE.
    long state = -1;
    // Xlib returns format-32 data as an array of long, even where long has 64 bits, so the value
    // is read through a long pointer.
    if (XGetWindowProperty(d, static_cast<::Window>(std::stoul(id)), wm_state, 0, 2, False, wm_state, &type,
                           &format, &count, &after, &data) == Success &&
        data && count >= 1 && format == 32)
      state = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    // Windows the window manager never managed (GDK's helper windows) have
    // no WM_STATE and are left out.
    if (state < 0) continue;
    states.push_back(state == NormalState ? "normal" : state == IconicState ? "iconic" : "withdrawn");
  }
  XCloseDisplay(d);
  return states;
}

bool system_tray_present() {
  Display* d = XOpenDisplay(desktop_env().at("DISPLAY").c_str());
  if (!d) return false;
  // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0. A tray host holds it
  // while it runs, so having an owner means a tray is present.
  Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
  bool owned = XGetSelectionOwner(d, selection) != None;
  XCloseDisplay(d);
  return owned;
}

void xdotool(const std::vector<std::string>& args) {
  auto env = desktop_env();
  env["PATH"] = "/usr/bin:/bin";
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_program(argv, env);
}

// Sends a message the program may handle or refuse, so its own close handling runs; the window
// isn't destroyed from here.
void request_close(const std::string& window_id) {
  Display* d = XOpenDisplay(desktop_env().at("DISPLAY").c_str());
  if (!d) return;
  ::Window w = static_cast<::Window>(std::stoul(window_id));
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window.
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
}

namespace {
// Needs w * h * 3 bytes in rgb, rows from top to bottom with no padding.
void write_png(const fs::path& path, int w, int h, const std::vector<unsigned char>& rgb) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    // Each PNG row starts with a filter byte, and 0 means unfiltered. A 2 by 2 image thus gives 2
    // * (1 + 6) = 14 raw bytes.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&rgb[static_cast<std::size_t>(y) * w * 3]),
               static_cast<std::size_t>(w) * 3);
  }
  // Holds the buffer's capacity going into compress2 and the real length coming out, hence the
  // resize afterwards.
  uLongf zlen = compressBound(raw.size());
  std::string z(zlen, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 6);
  z.resize(zlen);
  auto be32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    // Most significant byte first, as PNG requires: 258 becomes 00 00 01 02.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    return s;
  };
  // The length counts the data alone, while the checksum covers the type and the data.
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string td = type + data;
    return be32(static_cast<std::uint32_t>(data.size())) + td +
           be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), td.size())));
  };
  // The explicit length of 5 is needed because the literal contains zero bytes, where a plain C
  // string would end.
  std::string ihdr = be32(static_cast<std::uint32_t>(w)) + be32(static_cast<std::uint32_t>(h)) +
                     std::string("\x08\x02\x00\x00\x00", 5);
  std::ofstream out(path, std::ios::binary);
  out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr) << chunk("IDAT", z) << chunk("IEND", "");
}
}  // namespace

// Returns 0 if the display or the image can't be had, and 1 for an area of a single colour, so a
// drawn window shows as a higher count.
std::size_t distinct_colours(int x, int y, int width, int height, const fs::path& png) {
  Display* d = XOpenDisplay(desktop_env().at("DISPLAY").c_str());
  if (!d) return 0;
  // The rectangle must lie inside the screen; otherwise X reports BadMatch, and Xlib's default
  // error handler exits the process.
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  std::set<unsigned long> colours;
  std::vector<unsigned char> rgb;
  if (img) {
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) {
        unsigned long p = XGetPixel(img, i, j);
        colours.insert(p);
        // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: pixel 0x3366cc
        // gives 33, 66, cc.
        rgb.push_back(static_cast<unsigned char>((p >> 16) & 0xff));
        rgb.push_back(static_cast<unsigned char>((p >> 8) & 0xff));
        rgb.push_back(static_cast<unsigned char>(p & 0xff));
      }
    XDestroyImage(img);
    if (!png.empty()) write_png(png, width, height, rgb);
  }
  XCloseDisplay(d);
  return colours.size();
}

}  // namespace zem::test
