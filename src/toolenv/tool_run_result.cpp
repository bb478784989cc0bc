/*
 * Turns a tool run's answer into a JSON object with fixed key names.
 */
#include "toolenv/tool_run_result.hpp"

namespace zem::toolenv {

Json ToolCommandResult::to_json() const {
  Json j = Json::object();
  j["success"] = success;
  j["code"] = code;
  j["stdout"] = stdout_text;
  j["stderr"] = stderr_text;
  j["sandboxed"] = sandboxed;
  return j;
}

}  // namespace zem::toolenv
