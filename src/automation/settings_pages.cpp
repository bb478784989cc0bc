/*
 * Works out which installed program opens a given settings page and returns its command line;
 * starting it is left to the caller. settings_tool_for looks the page up in a fixed table and
 * tries that row's tools in order. An unknown page, or one whose tools are all missing, falls back
 * to the general settings programs, which settings_program_names also lists as text.
 */
#include "automation/settings_pages.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace zem::automation {

namespace {

// Names in pages are equal in meaning and must be lower case. Each entry of tools is a program
// followed by its arguments, the preferred one first.
struct PageTools {
  std::vector<std::string_view> pages;
  std::vector<std::vector<std::string>> tools;
};

// The page names as the Windows-style links write them, and the panel each
// desktop's tool opens for them.
const std::vector<PageTools>& page_table() {
  static const std::vector<PageTools> table = {
      {{"bluetooth"},
       {{"gnome-control-center", "bluetooth"}, {"blueman-manager"}, {"systemsettings", "kcm_bluetooth"},
        {"blueberry"}}},
      {{"network", "network-wifi", "wifi", "availablenetworks", "network-status"},
       {{"gnome-control-center", "wifi"}, {"systemsettings", "kcm_networkmanagement"}, {"nm-connection-editor"}}},
      {{"sound", "apps-volume"},
       {{"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol"},
        {"pavucontrol-qt"}}},
      {{"display", "nightlight"},
       {{"gnome-control-center", "display"}, {"systemsettings", "kcm_kscreen"}, {"xfce4-display-settings"},
        {"arandr"}, {"lxrandr"}}},
      {{"privacy", "privacy-microphone", "privacy-webcam"},
       {{"gnome-control-center", "privacy"}}},
      {{"notifications"}, {{"gnome-control-center", "notifications"}, {"systemsettings", "kcm_notifications"}}},
      {{"about"}, {{"gnome-control-center", "info-overview"}, {"systemsettings", "kcm_about-distro"}}},
      {{"personalization", "personalization-background"},
       {{"gnome-control-center", "background"}, {"xfce4-appearance-settings"}}},
  };
  return table;
}

const std::vector<std::vector<std::string>>& main_tools() {
  static const std::vector<std::vector<std::string>> tools = {
      {"gnome-control-center"}, {"systemsettings"},     {"xfce4-settings-manager"}, {"mate-control-center"},
      {"cinnamon-settings"},    {"lxqt-config"},        {"budgie-control-center"}};
  return tools;
}

std::optional<std::vector<std::string>> first_tool(const DesktopPrograms& programs,
                                                   const std::vector<std::vector<std::string>>& tools) {
  for (const auto& argv : tools)
    if (auto path = programs.find(argv.front())) {
      // Works on a copy, as the table is shared. Only the program's name is replaced by the path
      // found, so arguments such as "kcm_kscreen" stay.
      auto out = argv;
      out.front() = *path;
      return out;
    }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> settings_tool_for(const DesktopPrograms& programs, std::string_view page) {
  // " WiFi " becomes "wifi" and so matches the table.
  const std::string key = to_lower_ascii(trim_unicode(page));
  if (!key.empty())
    for (const auto& row : page_table())
      if (std::find(row.pages.begin(), row.pages.end(), key) != row.pages.end())
        if (auto tool = first_tool(programs, row.tools)) return tool;
  // Gives nullopt only when none of the general programs is found either.
  return first_tool(programs, main_tools());
}

std::string settings_program_names() {
  std::string out;
  for (const auto& t : main_tools()) {
    if (!out.empty()) out += ", ";
    out += t.front();
  }
  return out;
}

}  // namespace zem::automation
