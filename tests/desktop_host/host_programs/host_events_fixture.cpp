// A desktop host with two windows whose worker thread keeps emitting one
// broadcast event and one event to the popup only; the fixture pages report
// what reaches them.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>

#include "app/application.hpp"
#include "app/all_commands.hpp"
#include "platform/linux/desktop_host.hpp"
#include "core/process_flags.hpp"
#include "shell/startup.hpp"

using namespace zem::platform::linux_host;

using namespace zem;

int main(int argc, char** argv) {
  // Exit codes tell the failures apart: 2 for a missing argument or a failed GTK start, 3 for a
  // pack that does not open, 4 for a window that could not be made.
  if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // Static storage keeps the pack's bytes alive until after main's locals, the asset table and
  // host among them, are destroyed.
  static std::string blob = s.str();
  auto assets = context::AssetTable::open(blob);
  if (!assets) return 3;
  auto app = app::build_application(nullptr, std::nullopt);
  auto ctx = context::build_app_context(app->settings());
  auto host = std::make_shared<platform::linux_host::DesktopHost>(app, app::all_commands(), ctx, *assets, platform::linux_host::HostHooks{});
  app->services().provide<platform::WindowHost>(host);
  app->set_event_sink(host);
  // The popup's label must match the emit_to target below; each label also goes into the page's
  // query, as in "index.html?panel=main".
  for (const char* label : {"main", "elvy-companion-popup"}) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.url = std::string("index.html?panel=") + label;
    spec.title = label;
    spec.width = 500;
    spec.height = 400;
    if (!host->create_window(spec)) return 4;
  }
  // Sends 600 rounds 100 ms apart, so about a minute, with n running from 0 to 599 and shared by
  // both events of a round.
  std::thread([app] {
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      app->emit("fixture:broadcast", Json{{"n", i}});
      app->emit_to("elvy-companion-popup", "fixture:targeted", Json{{"n", i}});
    }
  }).detach();
  quit_requested.store(true);
  host->run();
}
