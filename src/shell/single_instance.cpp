/*
 * Keeps one instance per folder, using a lock file to decide who is first and a Unix socket to
 * hand later launches to it. acquire_or_forward either becomes the instance or sends its arguments
 * and working folder as JSON to the one holding the lock. The holder's serve thread checks the
 * sender, decodes the message, answers "ok" and calls the handler. The sender marks the end of its
 * message by closing its writing side, and the holder ends its answer by closing the connection.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "platform/window_host.hpp"
#include "shell/launch_args.hpp"
#include "shell/setup_hook.hpp"
#include "shell/startup_log.hpp"
#include "guard/workspace_state.hpp"

namespace zem::shell {

namespace fs = std::filesystem;

namespace {

// Later launches find the running instance through these two names, so both sides must agree on
// them.
constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";

// The socket's address. A folder path too long for sun_path is reached
// through the folder's descriptor instead (/proc/self/fd/N/...).
struct SocketAddress {
  sockaddr_un addr{};
  // Set only for the long-path case. It must stay open while addr is in use, because addr then
  // names the folder by this descriptor's number; callers therefore keep the whole SocketAddress.
  UniqueFd dir;
};

Result<SocketAddress> socket_address(const fs::path& dir) {
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  std::string path = (dir / kSocketName).string();
  // The test is >= because the closing NUL needs a byte too: with Linux's 108-byte sun_path, 107
  // characters still fit. Through descriptor 12 the path becomes /proc/self/fd/12/instance.sock,
  // which is 30 characters.
  if (path.size() >= sizeof a.addr.sun_path) {
    a.dir = UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!a.dir) return fail("cannot open {}: {}", dir.string(), os_error_text(errno));
    path = "/proc/self/fd/" + std::to_string(a.dir.get()) + "/" + kSocketName;
  }
  std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
  return a;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until end of stream, at most `cap` bytes; false on error or overflow.
bool read_bounded(int fd, std::string& out, std::size_t cap) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Checked before appending, so out never grows past cap; exactly cap bytes are still accepted.
    // On failure out keeps what had arrived.
    if (out.size() + static_cast<std::size_t>(n) > cap) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The limit holds for each send or receive call, not for the whole exchange. An expired wait shows
// up as an error, which read_bounded and send_all report as false.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::string encode_launch_message(const LaunchMessage& m) {
  Json j = Json::object();
  j["argv"] = m.argv;
  j["cwd"] = m.cwd;
  return to_json_text(j);
}

// Both keys must be present with the right types, and one argument that is not a string rejects
// the whole message. Other keys are ignored.
Result<LaunchMessage> decode_launch_message(std::string_view text) {
  auto parsed = ZEM_TRY(parse_json(text, {8, true}));
  if (!parsed.is_object() || !parsed.contains("argv") || !parsed["argv"].is_array() ||
      !parsed.contains("cwd") || !parsed["cwd"].is_string())
    return fail("malformed launch message");
  LaunchMessage m;
  for (const auto& a : parsed["argv"]) {
    if (!a.is_string()) return fail("malformed launch message");
    m.argv.push_back(a.get<std::string>());
  }
  m.cwd = parsed["cwd"].get<std::string>();
  return m;
}

// Three outcomes: an instance when the lock was free, an empty optional when another process holds
// it, and an error when something failed. The lock is taken before the old socket is removed, so a
// running instance does not lose its socket to a later launch.
Result<std::optional<SingleInstance>> SingleInstance::acquire(const fs::path& dir) {
  ZEM_CHECK(ensure_private_dir(dir));
  auto lock = FileLock::try_acquire(dir / kLockName);
  if (!lock) return fail("cannot take the single-instance lock: {}", lock.message());
  if (!*lock) return std::optional<SingleInstance>();
  auto address = ZEM_TRY(socket_address(dir));
  sockaddr_un& addr = address.addr;
  ::unlink(addr.sun_path);  // a stale socket of an instance that ended
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail("cannot create the single-instance socket: {}", os_error_text(errno));
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 16) != 0)
    return fail("cannot listen for later launches: {}", os_error_text(errno));
  ::chmod(addr.sun_path, 0600);
  SingleInstance si;
  si.lock_ = std::move(*lock);
  si.listener_ = std::move(listener);
  return std::optional<SingleInstance>(std::move(si));
}

// Retries only the connection, every 50 ms for about 10 seconds and with a new socket each time.
// Once connected, any failure is returned at once.
Status SingleInstance::forward(const fs::path& dir, const LaunchMessage& message) {
  auto address = ZEM_TRY(socket_address(dir));
  sockaddr_un& addr = address.addr;
  // The primary may hold the lock a moment before it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail("cannot create a socket: {}", os_error_text(errno));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      set_timeouts(fd.get(), 10);
      if (!send_all(fd.get(), encode_launch_message(message)))
        return fail("the running instance did not take the launch");
      ::shutdown(fd.get(), SHUT_WR);
      std::string ack;
      if (!read_bounded(fd.get(), ack, 64) || ack != "ok\n")
        return fail("the running instance did not acknowledge the launch");
      return {};
    }
    // Saved at once, because later calls may change errno before the message is built.
    int err = errno;
    if (std::chrono::steady_clock::now() > deadline)
      return fail("cannot reach the running instance: {}", os_error_text(err));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// An instance means this process is the first, an empty optional means the launch was handed over.
// If the holder ends between the two steps, forward fails and the next round can take the lock
// itself.
Result<std::optional<SingleInstance>> SingleInstance::acquire_or_forward(const fs::path& dir,
                                                                        const LaunchMessage& message,
                                                                        std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto instance = ZEM_TRY(acquire(dir));
    if (instance) return instance;
    Status forwarded = forward(dir, message);
    if (forwarded) return std::optional<SingleInstance>();
    // Patience is checked only after a failed forward, so at least one full attempt is made and
    // the call can outlast its patience by the time that attempt takes.
    if (std::chrono::steady_clock::now() > deadline) return Error(forwarded.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The listener passes to a detached thread, so it is no longer closed with this object, while the
// lock stays here and the object has to live as long as the instance should. Connections are
// handled one at a time; up to about 16 more wait in the backlog.
void SingleInstance::serve(Handler handler) {
  int listener = listener_.release();
  std::thread([listener, handler = std::move(handler)] {
    for (;;) {
      UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
        return;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel supplies the peer's user id, and a connection from another user is dropped
      // unread.
      if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          cred.uid != ::getuid())
        continue;
      // Limits how long a silent client can hold up the launches waiting behind it.
      set_timeouts(conn.get(), 2);
      std::string text;
      if (!read_bounded(conn.get(), text, kLaunchMessageCap)) continue;
      auto message = decode_launch_message(text);
      if (!message) continue;
      send_all(conn.get(), "ok\n");
      // Runs on the serve thread with conn still open. The sender reads until the connection
      // closes, with a 10-second limit, so a handler must return well within that time.
      handler(std::move(*message));
    }
  }).detach();
}

// Brings the main window forward even when no argument names a folder. Without a host or a main
// window, the launch is only logged.
void handle_second_launch(const std::shared_ptr<ipc::AppHandle>& app,
                          const std::vector<std::string>& argv, const std::string& cwd) {
  append_startup_log(fmt::format("single_instance: received launch with argv={}", debug_list(argv)));
  auto host = app->services().get<platform::WindowHost>();
  if (!host || !host->has_window("main")) return;
  platform::bring_forward(*host, "main", true);
  std::optional<fs::path> folder;
  // Starts at 1 to skip the program path, and the first argument that gives a folder wins. With
  // {"zemora", "--hidden", "proj"} and folder /work, "--hidden" gives nothing and an existing
  // /work/proj is opened.
  for (std::size_t i = 1; i < argv.size() && !folder; ++i)
    folder = workspace_arg_folder(argv[i], fs::path(cwd));
  if (!folder) return;
  std::string text = utf8_lossy(folder->string());
  append_startup_log(fmt::format("single_instance: opening workspace {}", text));
  // The root is set before the event goes out, so commands the page sends in response already meet
  // the new workspace. The state gets the exact path; the event carries text made valid UTF-8.
  if (auto state = app->states().get<guard::ActiveWorkspaceState>()) state->set_root(*folder);
  app->emit_to("main", "zem:open-workspace", text);
}

}  // namespace zem::shell
