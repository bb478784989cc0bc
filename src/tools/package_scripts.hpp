// `package_scripts`: the "scripts" of a workspace folder's package.json, as
// {name, command} entries sorted by name.
#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guard/workspace_state.hpp"

namespace zem::tools {

Result<Json> package_scripts(const guard::ActiveWorkspaceState& state, const std::string& root);

}  // namespace zem::tools
