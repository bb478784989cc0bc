/*
 * Lists the monitors of an X screen and copies their pixels out of the root window. capture() and
 * read_pixels() both take mu_ and call grab(), which gets the connection, clips the monitor to the
 * screen, fetches an XImage and lends it to a callback before destroying it. The callbacks differ:
 * one converts the image into a buffer of its own, the other passes the rows on in place if their
 * layout allows. The shared segment is reused by the next capture, so the lock stays held until
 * the callback returns. A connection that lost its server is marked dead and replaced by the next
 * call to connection().
 */
#include "platform/x11_capture/x11_screen_capturer.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zem::platform::x11 {

namespace {

// Xlib reports protocol errors through one process-wide handler whose
// default ends the process. Requests that can fail (attaching shared memory,
// copying an area that a resize just shrank) run inside a trap that catches
// the errors of our own connection and hands every other connection's error
// to the handler that was there before.
std::mutex g_trap_mu;
// Null outside a trap. Atomic because the handler is process-wide and may run on a thread that
// uses another connection and does not hold g_trap_mu.
std::atomic<Display*> g_trap_display{nullptr};
std::atomic<int> g_trap_error{0};
XErrorHandler g_previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == g_trap_display.load()) {
    int expected = 0;
    // The exchange succeeds only from 0, so the first error of a trap is the one kept. An event
    // with code 0 is stored as -1 so that it still counts as a failure.
    g_trap_error.compare_exchange_strong(expected, event->error_code ? event->error_code : -1);
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Returns the first error `fn` caused on `display`, or 0. The mutex is not recursive, so `fn` must
// not open a trap of its own.
template <typename F>
int with_error_trap(Display* display, F&& fn) {
  std::lock_guard lock(g_trap_mu);
  g_trap_error = 0;
  g_trap_display = display;
  g_previous_handler = XSetErrorHandler(trap_handler);
  fn();
  // Requests are buffered and their errors arrive later. The round trip brings them in while
  // trap_handler is still installed; otherwise they would reach the previous handler.
  XSync(display, False);
  XSetErrorHandler(g_previous_handler);
  g_trap_display = nullptr;
  return g_trap_error.load();
}

// Codes 0 and -1 have no text in Xlib and get the fixed sentence; grab() passes 0 when an image is
// missing without an error.
std::string x_error_text(Display* display, int code) {
  char text[256] = {0};
  if (code > 0) XGetErrorText(display, code, text, sizeof text);
  return text[0] ? std::string(text) : std::string("the X server refused the request");
}

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. A zero mask gives 0
// instead of looping forever.
int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) { mask >>= 1; ++shift; }
  return shift;
}

// Scales a channel of any width to 0..255, rounding to nearest. With a six-bit mask max is 63, so
// v = 32 gives (8160 + 31) / 63 = 130.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const unsigned long v = (pixel & mask) >> mask_shift(mask);
  const unsigned long max = mask >> mask_shift(mask);
  return static_cast<std::uint8_t>(max ? (v * 255 + max / 2) / max : 0);
}

// Rows of 32-bit BGRX in little-endian order with nothing between them: the
// layout of ScreenImage's kBgra, readable where the server put it.
bool packed_bgrx(const XImage* image) {
  // The row length matters because ScreenPixels carries no stride: a reader would take padding at
  // the end of a row for pixels.
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0xff00 && image->blue_mask == 0xff &&
         std::size_t(image->bytes_per_line) == std::size_t(image->width) * 4;
}

// Copies an XImage into a packed buffer: straight rows when the server keeps
// 32-bit BGRX in little-endian order (every common desktop), pixel by pixel
// through the visual's masks otherwise.
ScreenImage image_from_ximage(XImage* image) {
  ScreenImage out;
  out.width = static_cast<std::uint32_t>(image->width);
  out.height = static_cast<std::uint32_t>(image->height);
  out.size = std::size_t(out.width) * out.height * 4;
  // The buffer starts uninitialised since both paths below fill all of it. An empty image still
  // gets one byte, while size stays 0.
  out.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(out.size ? out.size : 1);
  const std::size_t row = std::size_t(out.width) * 4;
  // The same layout test as packed_bgrx() without the row length, as padded rows can be copied
  // here.
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
      image->green_mask == 0xff00 && image->blue_mask == 0xff) {
    out.order = PixelOrder::kBgra;
    if (std::size_t(image->bytes_per_line) == row) {
      std::memcpy(out.pixels.get(), image->data, out.size);
    } else {
      // Steps by the server's row length but copies only the pixels: a 16-byte line of a 3-pixel
      // image yields 12 bytes.
      for (std::uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.get() + y * row, image->data + std::size_t(y) * image->bytes_per_line, row);
    }
    return out;
  }
  out.order = PixelOrder::kRgba;
  std::uint8_t* p = out.pixels.get();
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      // XGetPixel deals with the image's byte order and pixel size, so the visual's masks apply
      // directly to its result.
      const unsigned long pixel = XGetPixel(image, x, y);
      *p++ = channel(pixel, image->red_mask);
      *p++ = channel(pixel, image->green_mask);
      *p++ = channel(pixel, image->blue_mask);
      *p++ = 255;
    }
  }
  return out;
}

}  // namespace

// Xlib holds this object's address for the exit handler, so it must stay in place while the
// display is open; conn_ keeps it on the heap.
struct X11ScreenCapturer::Connection {
  Display* display = nullptr;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  bool dead = false;  // the server went away; reopen on the next call
  // Cleared when a segment cannot be set up; later captures on this connection then go straight to
  // the socket.
  bool shm_usable = false;
  XShmSegmentInfo shm{};
  std::size_t shm_capacity = 0;
  bool shm_attached = false;

  ~Connection() {
    if (!display) return;
    // A dead connection gets no more Xlib calls. The mapping below belongs to this process and is
    // released either way.
    if (!dead) {
      if (shm_attached) XShmDetach(display, &shm);
      XSync(display, False);
      XCloseDisplay(display);
    }
    if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
  }

  void drop_segment() {
    if (shm_attached) XShmDetach(display, &shm);
    if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    shm = {};
    shm_capacity = 0;
    shm_attached = false;
  }

  // A segment of at least `bytes`, attached to the server; false when the
  // server cannot share memory with us (a remote display, another user).
  bool ensure_segment(std::size_t bytes) {
    // The segment only ever grows: one made for 1920x1080 (8294400 bytes) also serves 1280x720
    // (3686400 bytes).
    if (shm_attached && shm_capacity >= bytes) return true;
    drop_segment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      // System V segments outlive the process that made them, so one that could not be mapped has
      // to be removed explicitly.
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    shm.shmid = id;
    shm.shmaddr = static_cast<char*>(address);
    shm.readOnly = False;
    // A refusal shows only as an X error. The trap's sync also ensures the server has handled the
    // attach before the segment is marked for removal.
    const int error = with_error_trap(display, [&] { XShmAttach(display, &shm); });
    // Marked for removal now: it goes away once both sides detach, even if
    // this process is killed.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      shmdt(shm.shmaddr);
      // Clears the address so that neither drop_segment() nor the destructor detaches it a second
      // time.
      shm = {};
      return false;
    }
    shm_attached = true;
    shm_capacity = bytes;
    return true;
  }
};

X11ScreenCapturer::X11ScreenCapturer(X11CaptureOptions options) : options_(std::move(options)) {}
X11ScreenCapturer::~X11ScreenCapturer() = default;

Result<X11ScreenCapturer::Connection*> X11ScreenCapturer::connection() {
  if (conn_ && conn_->dead) conn_.reset();
  if (conn_) return conn_.get();
  const char* env = std::getenv("DISPLAY");
  const std::string name = options_.display_name.value_or(env ? env : "");
  if (name.empty()) return fail("no X display to read (DISPLAY is not set; screen capture needs an X11 session)");
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return fail("cannot open the X display \"{}\"", name);
  auto c = std::make_unique<Connection>();
  c->display = display;
  const int screen = DefaultScreen(display);
  c->root = RootWindow(display, screen);
  c->visual = DefaultVisual(display, screen);
  c->depth = DefaultDepth(display, screen);
  // A lost server must not end the whole program; the connection is only
  // marked dead and opened again on the next call.
  XSetIOErrorExitHandler(display, [](Display*, void* self) {
    static_cast<Connection*>(self)->dead = true;
  }, c.get());
  int major = 0, minor = 0;
  Bool pixmaps = False;
  // The extension being present does not prove that memory can be shared; ensure_segment() finds
  // that out at the first capture.
  c->shm_usable = options_.use_shared_memory && XShmQueryExtension(display) &&
                  XShmQueryVersion(display, &major, &minor, &pixmaps);
  conn_ = std::move(c);
  return conn_.get();
}

Result<std::vector<DisplayMonitor>> X11ScreenCapturer::list_displays() {
  // A source given by the caller is asked without taking the lock or opening an X connection.
  if (options_.monitors) return options_.monitors();
  std::lock_guard lock(mu_);
  auto* c = ZEM_TRY(connection());
  std::vector<DisplayMonitor> out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(c->display, &event_base, &error_base) && XRRQueryVersion(c->display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(c->display, c->root, True, &count);
    if (c->dead) return fail("the X server closed the connection");
    for (int i = 0; i < count; ++i) {
      DisplayMonitor m;
      // Atom 0 means no name, which leaves the string empty.
      if (monitors[i].name) {
        if (char* text = XGetAtomName(c->display, monitors[i].name)) {
          m.name = text;
          XFree(text);
        }
      }
      m.primary = monitors[i].primary;
      m.x = monitors[i].x;
      m.y = monitors[i].y;
      // A negative size would turn into a huge unsigned one, so it is raised to 0 first.
      m.width = static_cast<std::uint32_t>(std::max(0, monitors[i].width));
      m.height = static_cast<std::uint32_t>(std::max(0, monitors[i].height));
      out.push_back(std::move(m));
    }
    if (monitors) XRRFreeMonitors(monitors);
    return out;
  }
  // Without RandR 1.5 the whole screen is the one display.
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(c->display, c->root, &attributes)) return fail("the X server did not describe its screen");
  DisplayMonitor m;
  m.primary = true;
  m.width = static_cast<std::uint32_t>(attributes.width);
  m.height = static_cast<std::uint32_t>(attributes.height);
  out.push_back(std::move(m));
  return out;
}

Result<void> X11ScreenCapturer::grab(const DisplayMonitor& monitor, const std::function<void(void*)>& use) {
  auto* c = ZEM_TRY(connection());
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(c->display, c->root, &attributes)) return fail("the X server did not describe its screen");
  // Only the part of the monitor that lies on the screen can be read.
  const long x0 = std::clamp<long>(monitor.x, 0, attributes.width);
  const long y0 = std::clamp<long>(monitor.y, 0, attributes.height);
  const long x1 = std::clamp<long>(long(monitor.x) + long(monitor.width), 0, attributes.width);
  const long y1 = std::clamp<long>(long(monitor.y) + long(monitor.height), 0, attributes.height);
  if (x1 <= x0 || y1 <= y0) return fail("the display lies outside the X screen");
  const unsigned w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);

  if (c->shm_usable) {
    // Only the layout is worked out here, with no pixel memory yet; bytes_per_line then tells how
    // large the segment must be.
    XImage* image = XShmCreateImage(c->display, c->visual, static_cast<unsigned>(c->depth), ZPixmap, nullptr,
                                    &c->shm, w, h);
    if (image) {
      const std::size_t bytes = std::size_t(image->bytes_per_line) * image->height;
      if (c->ensure_segment(bytes)) {
        // Set only after ensure_segment(), which may have replaced the segment and with it the
        // address.
        image->data = c->shm.shmaddr;
        image->obdata = reinterpret_cast<char*>(&c->shm);
        bool copied = false;
        const int error = with_error_trap(c->display, [&] {
          copied = XShmGetImage(c->display, c->root, image, static_cast<int>(x0), static_cast<int>(y0), AllPlanes);
        });
        if (!error && copied && !c->dead) {
          last_shm_ = true;
          use(image);
          // The pixels belong to the segment, which stays for the next capture, so the image lets
          // go of them before it is destroyed.
          image->data = nullptr;
          XDestroyImage(image);
          return ok_status();
        }
        // With a working segment a failed copy is reported rather than retried through the socket,
        // and shm_usable stays set for the next call.
        image->data = nullptr;
        XDestroyImage(image);
        if (c->dead) return fail("the X server closed the connection");
        if (error) return fail(x_error_text(c->display, error));
        return fail("the X server did not copy the screen");
      }
      image->data = nullptr;
      XDestroyImage(image);
      // This server cannot share memory with us: copy through the socket
      // from now on.
      c->shm_usable = false;
    } else {
      c->shm_usable = false;
    }
  }

  XImage* image = nullptr;
  const int error = with_error_trap(c->display, [&] {
    image = XGetImage(c->display, c->root, static_cast<int>(x0), static_cast<int>(y0), w, h, AllPlanes, ZPixmap);
  });
  if (c->dead) {
    if (image) XDestroyImage(image);
    return fail("the X server closed the connection");
  }
  if (error || !image) {
    if (image) XDestroyImage(image);
    return fail(x_error_text(c->display, error));
  }
  // Set only on success, so a failed capture leaves the previous answer in place.
  last_shm_ = false;
  use(image);
  XDestroyImage(image);
  return ok_status();
}

Result<ScreenImage> X11ScreenCapturer::capture(const DisplayMonitor& monitor) {
  std::lock_guard lock(mu_);
  ScreenImage out;
  // The conversion has to happen inside the callback, because grab() destroys the image as soon as
  // it returns.
  ZEM_CHECK(grab(monitor, [&](void* image) { out = image_from_ximage(static_cast<XImage*>(image)); }));
  return out;
}

// `read` runs with mu_ held, so it must not call capture(), read_pixels() or
// last_capture_used_shared_memory() on this object.
Result<void> X11ScreenCapturer::read_pixels(const DisplayMonitor& monitor, const PixelReader& read) {
  std::lock_guard lock(mu_);
  return grab(monitor, [&](void* ximage) {
    auto* image = static_cast<XImage*>(ximage);
    // Looks at the layout alone, so an image fetched through the socket is also passed on without
    // a second copy.
    if (packed_bgrx(image)) {
      const std::size_t size = std::size_t(image->width) * image->height * 4;
      read({reinterpret_cast<const std::uint8_t*>(image->data), static_cast<std::uint32_t>(image->width),
            static_cast<std::uint32_t>(image->height), PixelOrder::kBgra, size});
      return;
    }
    ScreenImage copy = image_from_ximage(image);
    read({copy.pixels.get(), copy.width, copy.height, copy.order, copy.size});
  });
}



// Waits for a capture in progress, including its reader.
bool X11ScreenCapturer::last_capture_used_shared_memory() const {
  std::lock_guard lock(mu_);
  return last_shm_;
}

}  // namespace zem::platform::x11
