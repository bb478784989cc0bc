// Opening a file with the desktop's default application, and showing it
// selected in the file manager. Both go through command-line tools of the
// desktop (xdg-open; gdbus for the file manager's ShowItems), started as
// children that outlive the app and are reaped when they end.
#pragma once

#include <chrono>
#include <string>

#include "core/result.hpp"
#include "platform/shell_integration.hpp"

namespace zem::platform::xdg {

// "file://" + the path, every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::string& absolute_path);

// Starts `xdg-open PATH` and does not wait for it (it may stay for as long
// as the application it started). Errors: the reason it could not start.
Status open_with_default_app(const std::string& path);

// Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show the
// file selected; when no file manager answers within `limit`, opens the
// folder that holds it instead.
Status reveal_in_file_manager(const std::string& path,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

// The desktop opener of freedesktop.org desktops, over the two functions above.
class XdgDesktopOpener final : public DesktopOpener {
 public:
  Status open_path(const std::string& path) override { return open_with_default_app(path); }
  Status reveal_path(const std::string& path) override { return reveal_in_file_manager(path); }
};

}  // namespace zem::platform::xdg
