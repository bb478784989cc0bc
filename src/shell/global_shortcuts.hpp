// The two system-wide shortcuts: Ctrl+Shift+H toggles the companion popup,
// Ctrl+Shift+M opens the mascot studio. Each first cancels a hold-to-talk
// gesture in progress.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ipc/app_handle.hpp"
#include "platform/shell_integration.hpp"

namespace zem::shell {

struct ShortcutRow {
  platform::Shortcut shortcut;
  std::string label;
};

const std::vector<ShortcutRow>& shortcut_table();

void handle_global_shortcut(const std::shared_ptr<ipc::AppHandle>& app,
                            const platform::Shortcut& shortcut, platform::ShortcutState state);

}  // namespace zem::shell
