/*
 * Turns start at log-on on and off by writing or removing one desktop entry under the autostart
 * folder. The file is the only state: nothing is cached, so each question is answered from the
 * disk.
 */
#include "platform/xdg/xdg_autostart.hpp"

#include "core/atomic_file.hpp"

namespace zem::platform::xdg {

namespace fs = std::filesystem;

Result<std::string> desktop_exec_quote(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would show as negative and so
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail("the program path {} holds a control character a desktop entry cannot carry", arg);
    // Inside double quotes " ` $ \ take a backslash; the entry's own string
    // escaping then doubles every backslash once more.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    else if (c == '\\') out += "\\\\\\";
    else if (c == '%') out += '%';  // "%%" is a literal percent, not a field code
    // A dollar sign ends up as \\$ and a backslash as four backslashes, so a path 50%/a$b is
    // written as "50%%/a\\$b".
    out += c;
  }
  return out + "\"";
}

namespace {

class XdgAutostart final : public platform::AutostartService {
 public:
  XdgAutostart(fs::path config_home, fs::path exe)
      : entry_(config_home / "autostart" / "zemora.desktop"), exe_(std::move(exe)) {}

  Status enable() override {
    std::error_code ec;
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) return fail("cannot create {}: {}", entry_.parent_path().string(), ec.message());
    // Quoting can fail, so it comes before the write and an earlier entry stays as it was.
    auto exec = ZEM_TRY(desktop_exec_quote(exe_.string()));
    std::string text =
        "[Desktop Entry]\nType=Application\nName=Zemora\nExec=" + exec +
        " --hidden\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    return write_file_atomic(entry_, text);
  }

  Status disable() override {
    std::error_code ec;
    // Removing an entry that is not there sets no error, so disabling twice succeeds.
    fs::remove(entry_, ec);
    if (ec) return fail("cannot remove {}: {}", entry_.string(), ec.message());
    return {};
  }

  Result<bool> is_enabled() override {
    std::error_code ec;
    const bool present = fs::exists(entry_, ec);
    if (ec) return fail("cannot read {}: {}", entry_.string(), ec.message());
    return present;
  }

 private:
  fs::path entry_;
  fs::path exe_;
};

}  // namespace

std::shared_ptr<platform::AutostartService> make_xdg_autostart(fs::path config_home, fs::path exe) {
  return std::make_shared<XdgAutostart>(std::move(config_home), std::move(exe));
}

}  // namespace zem::platform::xdg
