/*
 * Maps a key press to an action: shortcut_table lists the chords setup registers, and
 * handle_global_shortcut acts on each press by its key. A new chord needs both a table row and a
 * branch here, or its press does nothing.
 */
#include "shell/global_shortcuts.hpp"

#include "shell/subsystem_hooks.hpp"

namespace zem::shell {

using platform::Shortcut;
using platform::ShortcutKey;

const std::vector<ShortcutRow>& shortcut_table() {
  static const std::vector<ShortcutRow> rows = {
      {Shortcut{true, true, false, false, ShortcutKey::H}, "Ctrl+Shift+H (Companion Toggle)"},
      {Shortcut{true, true, false, false, ShortcutKey::M}, "Ctrl+Shift+M (Mascot Studio)"},
  };
  return rows;
}

void handle_global_shortcut(const std::shared_ptr<ipc::AppHandle>& app, const Shortcut& s,
                            platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed) return;
  // The modifiers must match exactly, so Ctrl+Shift+Alt+M is ignored although it contains
  // Ctrl+Shift+M.
  if (!(s.ctrl && s.shift && !s.alt && !s.super)) return;
  if (s.key == ShortcutKey::M) {
    cancel_hold_it_by_shortcut();
    app->emit("zemra:open-mascot-studio", "global_shortcut");
  } else if (s.key == ShortcutKey::H) {
    cancel_hold_it_by_shortcut();
    (void)toggle_companion_popup(app);
  }
}

}  // namespace zem::shell
