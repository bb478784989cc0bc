// Generated pages and artifacts shown to the user: each registered document
// or workspace folder is served read-only at its own unguessable host of the
// preview scheme, with a policy of its own. The page shows them only in
// sandboxed frames (an opaque origin), so their script never reaches the
// app's globals, storage or the command bridge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guard/workspace_state.hpp"

namespace zem::platform::linux_host {

inline constexpr char kPreviewScheme[] = "zemora-preview";
inline constexpr std::size_t kMaxPreviews = 256;
inline constexpr std::size_t kMaxPreviewDocumentBytes = 32u << 20;
inline constexpr std::uintmax_t kMaxPreviewFileBytes = 256u << 20;

struct PreviewResponse {
  int status = 200;
  std::string body;
  std::string content_type;
  std::string policy;  // Content-Security-Policy, on every answer
};

class PreviewRegistry {
 public:
  // The workspace of the window labelled with the owner's label.
  using WorkspaceLookup = std::function<std::shared_ptr<guard::ActiveWorkspaceState>(const std::string& owner)>;
  explicit PreviewRegistry(WorkspaceLookup workspace) : workspace_(std::move(workspace)) {}

  // `args`: {"html": text} or {"folder": path inside the workspace}.
  // Answers {"id", "url"}; `owner` is the window label.
  Result<Json> add(const Json& args, const std::string& owner);
  Status remove(const Json& args, const std::string& owner);
  // Everything a window registered, when its page goes away.
  void drop_owner(const std::string& owner);

  // `host` and the still-encoded `path` of a request; reads files, so call
  // it off the window thread.
  PreviewResponse serve(const std::string& host, const std::string& path);

 private:
  struct Entry {
    std::string owner;
    std::optional<std::string> document;
    std::filesystem::path folder;  // resolved
  };
  WorkspaceLookup workspace_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

}  // namespace zem::platform::linux_host
