// update_fetch_manifest: the update manifest read natively and handed to
// the front end unchanged (it decides whether a newer version exists).
#pragma once

#include <chrono>

#include "core/json.hpp"
#include "core/result.hpp"
#include "updater/update_settings.hpp"

namespace zem::updater {

// "Zemora/<version>".
std::string update_user_agent();

// The manifest address with "t=" and `now` as whole seconds since 1970
// (0 before then), so no cache between here and the host answers it.
std::string manifest_request_url(const std::string& manifest_url, std::chrono::system_clock::time_point now);

Result<Json> fetch_update_manifest(const UpdateSettings& settings,
                                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace zem::updater
