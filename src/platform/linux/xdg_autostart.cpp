/*
 * Turns start at login on and off by writing or deleting one desktop entry in the autostart
 * directory below the given config home. The file itself is the whole state: nothing is cached, so
 * is_enabled also sees changes made from outside.
 */
#include <fstream>

#include "core/atomic_file.hpp"
#include "core/sys_error.hpp"
#include "platform/linux/desktop_services.hpp"

namespace zem::platform::linux_host {

namespace fs = std::filesystem;

namespace {

// Desktop-entry Exec quoting: the path in double quotes, with \ " ` $ escaped.
std::string exec_quote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"' || c == '`' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

class XdgAutostart final : public platform::AutostartService {
 public:
  XdgAutostart(fs::path config_home, fs::path exe)
      : entry_(config_home / "autostart" / "zemora.desktop"), exe_(std::move(exe)) {}

  // Replaces an existing entry, so enabling again also refreshes the program path stored in it.
  Status enable() override {
    std::error_code ec;
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) return fail("cannot create {}: {}", entry_.parent_path().string(), ec.message());
    std::string text =
        "[Desktop Entry]\nType=Application\nName=Zemora\nExec=" + exec_quote(exe_.string()) +
        " --hidden\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    return write_file_atomic(entry_, text);
  }

  Status disable() override {
    std::error_code ec;
    // A missing file is no error for fs::remove, so disabling twice succeeds.
    fs::remove(entry_, ec);
    if (ec) return fail("cannot remove {}: {}", entry_.string(), ec.message());
    return {};
  }

  Result<bool> is_enabled() override {
    std::error_code ec;
    // Presence alone counts; the contents of the entry are not read.
    return fs::exists(entry_, ec);
  }

 private:
  fs::path entry_;
  fs::path exe_;
};

}  // namespace

std::shared_ptr<platform::AutostartService> make_xdg_autostart(fs::path config_home, fs::path exe) {
  return std::make_shared<XdgAutostart>(std::move(config_home), std::move(exe));
}

}  // namespace zem::platform::linux_host
