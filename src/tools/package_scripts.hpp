// `package_scripts`: the "scripts" of a workspace folder's package.json, as
// {name, command} entries sorted by name.
#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "workspace/workspace_state.hpp"

namespace zem {

Result<Json> package_scripts(const ActiveWorkspaceState& state, const std::string& root);

}  // namespace zem
