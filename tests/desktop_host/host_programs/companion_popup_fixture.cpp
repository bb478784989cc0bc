// A desktop host that runs companion-popup operations named on its command
// line, one after another on a worker thread, and prints "step NAME ok" or
// "step NAME error TEXT" after each. Steps: open, close, toggle,
// place:W:H, eyes, timer, close:LABEL, guide (build hidden), guide-open,
// guide-toggle, guide-take (takes the mouse), guide-pass, regions:LABEL:JSON, await:PATH (until PATH exists; lets a test look in between).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>

#include "app/all_commands.hpp"
#include "app/application.hpp"
#include "companion/input_regions.hpp"
#include "companion/popup_window.hpp"
#include "companion/screen_guide.hpp"
#include "companion/timer_windows.hpp"
#include "core/process_flags.hpp"
#include "platform/linux/desktop_host.hpp"
#include "platform/x11_capture/x11_screen_capturer.hpp"

using namespace zem;

namespace {
void say(const std::string& step, const Status& st) {
  std::cout << "step " << step << (st ? " ok" : " error " + st.message()) << std::endl;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  static std::string blob = s.str();
  auto assets = context::AssetTable::open(blob);
  if (!assets) return 3;
  auto app = app::build_application(nullptr, std::nullopt);
  auto ctx = context::build_app_context(app->settings());
  auto host = std::make_shared<platform::linux_host::DesktopHost>(app, app::all_commands(), ctx, *assets,
                                                                   platform::linux_host::HostHooks{});
  app->services().provide<platform::WindowHost>(host);
  app->set_event_sink(host);
  // The guide freezes an uncomposited screen with the program's own capturer.
  auto capturer = std::make_shared<platform::x11::X11ScreenCapturer>();
  std::vector<std::string> steps(argv + 2, argv + argc);
  std::thread([app, host, capturer, steps] {
    for (const auto& step : steps) {
      if (step == "open") say(step, companion::create_companion_popup(*host));
      else if (step == "close") say(step, companion::close_companion_popup(*host));
      else if (step == "toggle") {
        auto r = companion::toggle_companion_popup(
            *host, [app](const char* e, const Json& p) { app->emit(e, p); });
        say(step, r ? Status{} : Status(r.error()));
      } else if (step.rfind("place:", 0) == 0) {
        double w = 0, h = 0;
        std::sscanf(step.c_str(), "place:%lf:%lf", &w, &h);
        say(step, companion::place_companion_popup(*host, w, h));
      } else if (step == "guide") {
        say(step, companion::create_screen_guide(*host));
      } else if (step == "guide-open") {
        say(step, companion::open_screen_guide(*host, capturer.get()));
      } else if (step == "guide-toggle") {
        auto r = companion::toggle_screen_guide(*host, capturer.get());
        say(step, r ? Status{} : Status(r.error()));
      } else if (step == "guide-take" || step == "guide-pass") {
        say(step, companion::set_screen_guide_click_through(*host, step == "guide-pass"));
      } else if (step == "eyes") {
        say(step, companion::open_eyes_window(*host));
      } else if (step == "timer") {
        say(step, companion::open_timer_window(*host));
      } else if (step.rfind("close:", 0) == 0) {
        static std::string label;
        label = step.substr(6);
        say(step, companion::close_companion_window(*host, label.c_str()));
      } else if (step.rfind("regions:", 0) == 0) {
        // regions:LABEL:JSON, as the page of LABEL would register them.
        const std::string rest = step.substr(8);
        const std::size_t colon = rest.find(':');
        auto json = parse_json(rest.substr(colon + 1));
        say(step, json ? companion::set_input_regions(*host, rest.substr(0, colon), *json) : Status(json.error()));
      } else if (step.rfind("await:", 0) == 0) {
        const std::filesystem::path path = step.substr(6);
        for (int i = 0; i < 600 && !std::filesystem::exists(path); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        say(step, {});
      }
    }
    std::cout << "steps done" << std::endl;
  }).detach();
  quit_requested.store(true);
  host->run();
}
