/*
 * Builds the program's single command registry on first use: each subsystem's register function
 * adds its commands to the same object, and later calls return that object.
 */
#include "app/all_commands.hpp"

#include "agents/register_commands.hpp"
#include "automation/register_commands.hpp"
#include "bridge/register_commands.hpp"
#include "companion/register_commands.hpp"
#include "local_ai/register_commands.hpp"
#include "media/register_commands.hpp"
#include "publishing/register_commands.hpp"
#include "shell/register_commands.hpp"
#include "signin/register_commands.hpp"
#include "tools/register_commands.hpp"
#include "updater/register_commands.hpp"
#include "workspace/register_commands.hpp"

namespace zem::app {

ipc::CommandRegistry& all_commands() {
  // The lambda runs once, on the first call, even when several threads arrive together. Callers
  // share the registry by reference, so it must not be treated as a private copy.
  static ipc::CommandRegistry registry = [] {
    ipc::CommandRegistry r;
    shell::register_commands(r);
    tools::register_commands(r);
    workspace::register_commands(r);
    agents::register_commands(r);
    companion::register_commands(r);
    automation::register_commands(r);
    local_ai::register_commands(r);
    media::register_commands(r);
    publishing::register_commands(r);
    bridge::register_commands(r);
    signin::register_commands(r);
    updater::register_commands(r);
    return r;
  }();
  return registry;
}

}  // namespace zem::app
