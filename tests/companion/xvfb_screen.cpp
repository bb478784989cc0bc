/*
 * Starts an Xvfb child process on a display number that the server picks itself, and draws on its
 * root window. The constructor reads that number from a pipe, waiting up to 20 seconds for its
 * newline, then connects; on failure it leaves a reason and no connection. Drawing needs a
 * successful start, as the connection is not checked there. The destructor disconnects first, then
 * ends and reaps the child.
 */
#include "companion/xvfb_screen.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace zem::test {

XvfbScreen::XvfbScreen(unsigned width, unsigned height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           "+extension", "RANDR", "+extension", "MIT-SHM", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, a child that exits early produces end of file, and the
  // wait ends at once instead of running to the deadline.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    failure_ = "Xvfb did not start (is the xvfb package installed?)";
    return;
  }
  name_ = ":" + number.substr(0, number.find('\n'));
  display_ = XOpenDisplay(name_.c_str());
  if (!display_) failure_ = "cannot open " + name_;
}

XvfbScreen::~XvfbScreen() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void XvfbScreen::fill(int x, int y, unsigned width, unsigned height, std::uint32_t rgb) {
  auto* d = static_cast<Display*>(display_);
  const int screen = DefaultScreen(d);
  GC gc = XCreateGC(d, RootWindow(d, screen), 0, nullptr);
  XSetForeground(d, gc, rgb);  // a TrueColor 24-bit visual: the pixel is 0xRRGGBB
  XFillRectangle(d, RootWindow(d, screen), gc, x, y, width, height);
  XFreeGC(d, gc);
  // XSync waits until the server has handled the drawing, so a capture over another connection
  // sees it.
  XSync(d, False);
}

}  // namespace zem::test
