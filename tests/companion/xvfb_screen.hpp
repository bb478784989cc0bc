// A private X server of a chosen size for the capture tests, and drawing on
// its root window with the X11 API.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zem::test {

class XvfbScreen {
 public:
  XvfbScreen(unsigned width, unsigned height);
  ~XvfbScreen();
  XvfbScreen(const XvfbScreen&) = delete;
  XvfbScreen& operator=(const XvfbScreen&) = delete;

  bool ok() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }  // ":N"
  const std::string& failure() const { return failure_; }

  // Fills a rectangle of the root window with an RGB colour and waits until
  // the server has drawn it.
  void fill(int x, int y, unsigned width, unsigned height, std::uint32_t rgb);

 private:
  pid_t pid_ = -1;
  void* display_ = nullptr;
  std::string name_, failure_;
};

}  // namespace zem::test
