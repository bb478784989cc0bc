// Paints a busy desktop on the root window of $DISPLAY: COUNT overlapping
// rectangles of many colours (seeded, so every run paints the same).
//   paint_root [COUNT]
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "paint_root: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const unsigned w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  GC gc = XCreateGC(d, root, 0, nullptr);
  std::mt19937 rng(42);
  for (int i = 0; i < count; ++i) {
    XSetForeground(d, gc, rng() & 0xFFFFFF);
    XFillRectangle(d, root, gc, int(rng() % w), int(rng() % h), 1 + rng() % 300, 1 + rng() % 200);
  }
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
