// The maker's account service: the upload relay that stores a media file
// and hands back a public address the Graph API can fetch, the relay
// delete, and the account check of a sign-in token. Every call carries the
// user's account-service token as a bearer token.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "publishing/publish_http.hpp"

namespace zem::publishing {

// What a flow that needs the relay answers while no address is set.
inline constexpr char kNoAccountServer[] =
    "Publishing through the Zemora account service needs the account server address (setting "
    "account_service_base).";

struct RelayFile {
  std::string part_name;     // "video" or "image"
  std::string file_name;     // "reel.mp4", "post.jpg", ...
  std::string content_type;  // "video/mp4", "image/jpeg", ...
  FileChunk file;
};

struct RelayUpload {
  std::string url;  // public address of the stored copy
  std::string id;   // handle for the delete; may be empty
};

// Why a relay upload failed, so each caller can word it its own way.
struct RelayFailure {
  enum Kind { kNoAddress, kTransport, kRefused, kUnreadable, kNoUrl } kind;
  std::string detail;  // curl's text, the refusal's body, or the JSON reader's text
  Reply refusal;       // the answer itself, for kRefused
};

std::variant<RelayUpload, RelayFailure> relay_upload(const PublishClient& client, const PublishEnv& env,
                                                     const std::string& token, RelayFile file,
                                                     std::chrono::milliseconds timeout);

// Removes a stored copy; the answer and any failure are of no interest.
void relay_delete(const PublishClient& client, const PublishEnv& env, const std::string& token, const std::string& id,
                  std::chrono::milliseconds timeout);

// The account id behind `token` (a JSON number or a non-empty text at the
// answer's top-level "id"), or why the token is not valid.
Result<std::string> account_check(const PublishEnv& env, const std::string& token);

}  // namespace zem::publishing
