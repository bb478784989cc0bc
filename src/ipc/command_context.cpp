/*
 * Finds argument members in a call's payload and identifies the calling window for the typed
 * readers.
 */
#include "ipc/command_context.hpp"

namespace zem::ipc {

Result<const Json*> CommandContext::lookup(std::string_view key) const {
  if (std::holds_alternative<RawBytes>(call_.payload)) {
    return invalid_args(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         command(), key));
  }
  const Json& payload = std::get<Json>(call_.payload);
  // An array or scalar payload counts as having no members, so required keys report missing.
  if (!payload.is_object()) return static_cast<const Json*>(nullptr);
  auto it = payload.find(std::string(key));
  if (it == payload.end()) return static_cast<const Json*>(nullptr);
  // Points into the call's payload, so it must not outlive it.
  return &*it;
}

Result<CallerWebview> CommandContext::window() const {
  if (!call_.webview || !call_.webview->is_window_sole_webview)
    return fail("current webview is not a WebviewWindow");
  return *call_.webview;
}

}  // namespace zem::ipc
