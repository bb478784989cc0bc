// What a command entry works with: its call, the argument readers and the
// application handle. Readers fail with the dispatcher's texts:
//   invalid args `{key}` for command `{command}`: {why}
//     why = "command {command} missing required key {key}"
//         | "command {command} expected a value for key {key} but the IPC call used a bytes payload"
//         | the JSON reader's mismatch text
//   state not managed for field `{param}` on command `{command}`. You must call `.manage()` ...
//   current webview is not a WebviewWindow
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json_decode.hpp"
#include "core/panic.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/catalogue.hpp"
#include "ipc/command_call.hpp"

namespace zem::ipc {

class CommandContext {
 public:
  // `entry` declares the keys and states the command's body may read.
  CommandContext(const CatalogueEntry& entry, CommandCall& call) : entry_(entry), call_(call) {}

  const std::string& command() const { return call_.name; }
  CommandCall& call() { return call_; }
  const Payload& payload() const { return call_.payload; }
  const Headers& headers() const { return call_.headers; }
  AppHandle& app() const { return *call_.app; }

  // A required JSON argument; the key must be declared required.
  template <typename T>
  Result<T> arg(std::string_view key) const {
    check_key(key, KeyUse::kRequired);
    auto member = ZEM_TRY(lookup(key));
    if (!member) return invalid_args(key, fmt::format("command {} missing required key {}", command(), key));
    auto value = decode_json<T>(*member);
    if (!value) return invalid_args(key, value.message());
    return std::move(*value);
  }

  // An optional JSON argument: an absent member or null gives nullopt.
  // The key must be declared optional.
  template <typename T>
  Result<std::optional<T>> opt_arg(std::string_view key) const {
    check_key(key, KeyUse::kOptional);
    auto member = ZEM_TRY(lookup(key));
    if (!member || member->is_null()) return std::optional<T>();
    auto value = decode_json<T>(*member);
    if (!value) return invalid_args(key, value.message());
    return std::optional<T>(std::move(*value));
  }

  // A managed state, by type; the command must declare it.
  template <typename T>
  Result<std::shared_ptr<T>> state(std::string_view param) const {
    if (!declares_state(entry_, T::kStateName))
      panic(fmt::format("command {} takes undeclared state {}", command(), T::kStateName));
    // A state some windows keep of their own (a further main window's
    // workspace) is that window's for its calls.
    if (auto s = !call_.app       ? nullptr
                 : call_.webview ? call_.app->states().template get_for_window<T>(call_.webview->window_label)
                                 : call_.app->states().template get<T>())
      return s;
    return fail(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
        "using this command",
        param, command());
  }

  // The calling window (its label); fails when the calling web view is not
  // its window's only web view.
  Result<CallerWebview> window() const;

 private:
  // nullptr when the payload has no such member; an error for a bytes payload.
  Result<const Json*> lookup(std::string_view key) const;
  Error invalid_args(std::string_view key, std::string_view why) const {
    return fail("invalid args `{}` for command `{}`: {}", key, command(), why);
  }

  void check_key(std::string_view key, KeyUse use) const {
    const KeyUse declared = declared_key(entry_, key);
    if (declared != use)
      panic(fmt::format("command {} reads key {} as {} but declares it {}", command(), key,
                        use == KeyUse::kRequired ? "required" : "optional",
                        declared == KeyUse::kUndeclared ? "not at all"
                        : declared == KeyUse::kRequired ? "required"
                                                        : "optional"));
  }

  const CatalogueEntry& entry_;
  CommandCall& call_;
};

}  // namespace zem::ipc
