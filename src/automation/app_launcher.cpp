#include "automation/app_launcher.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::automation {

namespace {

constexpr std::array<std::string_view, 6> kForbiddenIdentifier = {
    "format c:", "del /s /q c:\\", "rmdir /s /q c:\\", "drop database", "rm -rf /", "mkfs"};
constexpr std::array<std::string_view, 4> kForbiddenArgument = {"rmdir /s /q c:\\", "format c:", "rm -rf /",
                                                                "mkfs"};

struct ProtocolRow {
  std::vector<std::string_view> keys;
  std::string_view scheme;
};
const std::vector<ProtocolRow>& protocol_rows() {
  static const std::vector<ProtocolRow> rows = {
      {{"tg:", "telegram"}, "tg:"},
      {{"spotify", "spotify:"}, "spotify:"},
      {{"discord", "discord:"}, "discord:"},
      {{"netflix", "netflix:"}, "netflix:"},
      {{"whatsapp", "whatsapp:"}, "whatsapp:"},
  };
  return rows;
}

struct ProgramRow {
  std::vector<std::string_view> keys;
  std::vector<std::vector<std::string>> programs;
  bool terminal = false;
};
const std::vector<ProgramRow>& program_rows() {
  static const std::vector<ProgramRow> rows = {
      {{"wt", "terminal", "windows terminal"}, {}, true},
      {{"cmd", "command prompt"}, {}, true},
      {{"powershell", "pwsh"}, {{"pwsh"}}, true},
      {{"edge", "msedge"}, {{"microsoft-edge"}, {"microsoft-edge-stable"}}},
      {{"chrome", "google chrome"},
       {{"google-chrome"}, {"google-chrome-stable"}, {"chromium"}, {"chromium-browser"}}},
      {{"code", "vscode", "visual studio code"}, {{"code"}, {"codium"}}},
      {{"calc", "calculator"}, {{"gnome-calculator"}, {"kcalc"}, {"mate-calc"}, {"galculator"}, {"xcalc"}}},
      {{"notepad"},
       {{"gnome-text-editor"}, {"gedit"}, {"kate"}, {"kwrite"}, {"mousepad"}, {"pluma"}, {"xed"}, {"leafpad"}}},
      {{"explorer"}, {{"nautilus"}, {"dolphin"}, {"thunar"}, {"nemo"}, {"caja"}, {"pcmanfm"}}},
      {{"taskmgr", "task manager"},
       {{"gnome-system-monitor"}, {"plasma-systemmonitor"}, {"xfce4-taskmanager"}, {"mate-system-monitor"}, {"lxtask"}}},
      {{"blender"}, {{"blender"}}},
      {{"mspaint", "paint"}, {{"mtpaint"}, {"kolourpaint"}, {"pinta"}, {"gimp"}}},
      {{"control", "control panel"}, {}},
      {{"snippingtool", "snip"},
       {{"gnome-screenshot", "--interactive"}, {"spectacle"}, {"xfce4-screenshooter"}, {"flameshot", "gui"}, {"ksnip"}}},
  };
  return rows;
}

const std::vector<std::string>& terminals() {
  static const std::vector<std::string> t = {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal",
                                             "mate-terminal", "lxterminal", "qterminal", "xterm"};
  return t;
}

Json result(std::string_view action) { return Json{{"status", "ok"}, {"action", action}}; }

Result<std::uint32_t> open_with_xdg(const LauncherEnv& env, const std::string& what) {
  auto opener = env.programs.find("xdg-open");
  if (!opener) return fail("xdg-open is not installed (Debian package xdg-utils)");
  return env.programs.start({*opener, what});
}

// Whether an application claims the scheme ("spotify:") as its handler.
bool scheme_has_handler(const LauncherEnv& env, std::string_view scheme) {
  auto mime = env.programs.find("xdg-mime");
  if (!mime) return false;
  std::string type = "x-scheme-handler/" + std::string(scheme.substr(0, scheme.size() - 1));
  auto run = env.programs.run({*mime, "query", "default", type}, std::chrono::seconds(10), 64 * 1024);
  return run && run->status.success() && !trim_unicode(run->out).empty();
}

// The executable a program-table row or a name stands for.
std::optional<std::vector<std::string>> resolve_program(const LauncherEnv& env, const std::string& identifier,
                                                        const std::string& key) {
  for (const auto& row : program_rows()) {
    if (std::find(row.keys.begin(), row.keys.end(), key) == row.keys.end()) continue;
    if (key == "control" || key == "control panel") return env.settings_tool ? env.settings_tool("") : std::nullopt;
    auto names = row.programs;
    if (row.terminal)
      for (const auto& t : terminals()) names.push_back({t});
    for (const auto& argv : names)
      if (auto path = env.programs.find(argv.front())) {
        auto out = argv;
        out.front() = *path;
        return out;
      }
    return std::nullopt;
  }
  // A program file named by its full path; relative paths are never read
  // against the current folder.
  if (identifier.starts_with("/")) {
    if (toolenv::is_executable_file(identifier)) return std::vector<std::string>{identifier};
    return std::nullopt;
  }
  if (identifier.find('/') != std::string::npos || identifier.empty()) return std::nullopt;
  if (auto path = env.programs.find(identifier)) return std::vector<std::string>{*path};
  // Names written the Windows way ("notepad.exe") are the name without it.
  for (std::string_view ending : {".exe", ".cmd"})
    if (key.size() > ending.size() && key.ends_with(ending))
      return resolve_program(env, identifier.substr(0, identifier.size() - ending.size()),
                             key.substr(0, key.size() - ending.size()));
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> forbidden_identifier_pattern(std::string_view key) {
  for (auto p : kForbiddenIdentifier)
    if (key.find(p) != std::string_view::npos) return p;
  return std::nullopt;
}

bool argument_is_destructive(std::string_view arg) {
  return std::any_of(kForbiddenArgument.begin(), kForbiddenArgument.end(),
                     [&](auto p) { return arg.find(p) != std::string_view::npos; });
}

std::optional<std::string> settings_identifier(std::string_view identifier, std::string* uri) {
  const std::string key = to_lower_unicode(identifier);
  struct Row {
    std::vector<std::string_view> keys;
    std::string_view target;
  };
  static const std::vector<Row> rows = {
      {{"bt", "bluetooth"}, "ms-settings:bluetooth"},
      {{"wifi", "wi-fi", "network", "networks"}, "ms-availablenetworks:"},
      {{"sound", "audio", "volume"}, "ms-settings:sound"},
      {{"display", "brightness"}, "ms-settings:display"},
      {{"settings"}, "ms-settings:"},
  };
  std::string target;
  for (const auto& r : rows)
    if (std::find(r.keys.begin(), r.keys.end(), key) != r.keys.end()) target = std::string(r.target);
  if (target.empty() && key.starts_with("ms-settings:")) {
    target = std::string(identifier);
  } else if (target.empty() && key.starts_with("ms-settings")) {
    std::string_view rest = identifier;
    while (rest.starts_with("ms-settings")) rest.remove_prefix(11);
    while (rest.starts_with(":")) rest.remove_prefix(1);
    target = "ms-settings:" + std::string(rest);
  }
  if (target.empty()) return std::nullopt;
  if (uri) *uri = target;
  if (target == "ms-availablenetworks:") return std::string("network");
  return to_lower_unicode(std::string_view(target).substr(12));
}

std::optional<std::string> protocol_identifier(std::string_view key) {
  for (const auto& r : protocol_rows())
    if (std::find(r.keys.begin(), r.keys.end(), key) != r.keys.end()) return std::string(r.scheme);
  return std::nullopt;
}

std::string settings_target_for_page(std::optional<std::string_view> page) {
  std::string_view p = page ? trim_unicode(*page) : std::string_view();
  while (p.starts_with("ms-settings:")) p.remove_prefix(12);
  return "ms-settings:" + std::string(p);
}

Result<Json> launch_application(const LauncherEnv& env, std::string_view app_identifier,
                                const std::vector<std::string>& args) {
  const std::string identifier(trim_unicode(app_identifier));
  const std::string key = to_lower_unicode(identifier);
  if (auto p = forbidden_identifier_pattern(key))
    return fail("Forbidden application command `{}` under zero-delete policy.", *p);
  // Whatever is started next takes the identifier as a program name or as
  // an argument; one that begins with "-" would be read as an option.
  if (identifier.starts_with("-")) return fail("Application `{}` not found on system.", identifier);

  // A destructive argument is refused whatever the identifier turns out
  // to be, before anything starts.
  for (const auto& a : args)
    if (argument_is_destructive(a)) return fail(kDestructiveArgument);

  std::string uri;
  if (auto page = settings_identifier(identifier, &uri)) {
    auto tool = env.settings_tool ? env.settings_tool(*page) : std::nullopt;
    if (!tool) return fail("Could not open Settings `{}`: no settings program is installed", uri);
    auto pid = env.programs.start(*tool);
    if (!pid) return fail("Could not open Settings `{}`: {}", uri, pid.error().message);
    Json out = result("SETTINGS_OPENED");
    out["uri"] = uri;
    out["pid"] = *pid;
    return out;
  }
  if (auto scheme = protocol_identifier(key)) {
    if (scheme_has_handler(env, *scheme))
      if (auto pid = open_with_xdg(env, *scheme)) {
        Json out = result("APP_LAUNCHED_PROTOCOL");
        out["protocol"] = *scheme;
        out["pid"] = *pid;
        return out;
      }
    const std::string page = env.fallback_page ? env.fallback_page(*scheme) : std::string();
    if (page.empty()) return fail("Application `{}` not found on system.", identifier);
    (void)open_with_xdg(env, page);
    Json out = result("APP_FALLBACK_URL");
    out["url"] = page;
    return out;
  }
  if (key.starts_with("http://") || key.starts_with("https://")) {
    auto pid = open_with_xdg(env, identifier);
    if (!pid) return fail("Could not open URL: {}", pid.error().message);
    Json out = result("URL_OPENED");
    out["url"] = identifier;
    out["pid"] = *pid;
    return out;
  }
  if (auto program = resolve_program(env, identifier, key)) {
    auto argv = *program;
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = env.programs.start(argv);
    if (!pid) return fail("Could not launch application `{}`: {}", program->front(), pid.error().message);
    Json out = result("APP_LAUNCHED");
    out["app"] = program->front();
    out["pid"] = *pid;
    return out;
  }
  // An installed application by its menu name, started as the menu would.
  if (!identifier.empty() && env.entries)
    if (auto entry = find_desktop_entry(env.entries(), normalised_key(identifier)))
      if (auto gio = env.programs.find("gio"))
        if (auto pid = env.programs.start({*gio, "launch", entry->path})) {
          Json out = result("APP_LAUNCHED_VIA_SHELL");
          out["app"] = identifier;
          out["pid"] = *pid;
          return out;
        }
  return fail("Application `{}` not found on system.", identifier);
}

Result<Json> open_settings(const LauncherEnv& env, std::optional<std::string_view> page) {
  const std::string target = settings_target_for_page(page);
  std::string name = to_lower_unicode(std::string_view(target).substr(12));
  auto tool = env.settings_tool ? env.settings_tool(name) : std::nullopt;
  if (!tool) return fail("Could not open system settings: no settings program is installed");
  auto pid = env.programs.start(*tool);
  if (!pid) return fail("Could not open system settings: {}", pid.error().message);
  return Json{{"status", "ok"}, {"target", target}};
}

}  // namespace zem::automation
