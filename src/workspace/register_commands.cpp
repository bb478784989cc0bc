// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include <cstdint>

#include "workspace/register_commands.hpp"
#include "workspace/active_workspace.hpp"
#include "workspace/directory_listing.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/file_search.hpp"
#include "workspace/git_commands.hpp"

namespace zem {

// A count argument of the web views (a non-negative integer).
struct CountArg {
  // Held in 64 bits; search_files takes it as the result of decoding its required "max" argument.
  std::uint64_t value = 0;
};

// Spelled out ahead of the bindings because a specialization has to be declared before the first
// use that would instantiate the general template, here ctx.arg<CountArg> further down.
template <>
struct JsonDecode<CountArg> {
  // The type name placed in both error messages below, for a wrong value as well as a wrong type.
  static std::string expected() { return "usize"; }
  static Result<CountArg> decode(const Json& v) {
    // Tested first because is_number_integer also holds for unsigned numbers. 18446744073709551615
    // is taken here; read as int64_t below it would turn into -1 and be refused.
    if (v.is_number_unsigned()) return CountArg{v.get<std::uint64_t>()};
    if (v.is_number_integer()) {
      // A negative integer has the right type but the wrong value, so -1 gets the invalid-value
      // error and not the invalid-type one. A non-negative number that the JSON value happens to
      // store as signed, such as 5, passes and is widened without change.
      if (v.get<std::int64_t>() < 0) return json_invalid_value(v, expected());
      return CountArg{static_cast<std::uint64_t>(v.get<std::int64_t>())};
    }
    // Reached by strings, null, booleans and floating-point numbers; 2.0 lands here too, since it
    // is stored as a float and is not rounded to a count.
    return json_invalid_type(v, expected());
  }
};

}  // namespace zem

namespace zem::workspace {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {


// Turns the Status of a command that has nothing to report into the Json result a binding must
// return: a failure passes its error on unchanged, a success becomes JSON null.
Result<Json> null_after(Status status) {
  if (!status) return std::move(status).error();
  return Json(nullptr);
}

// The handlers capture nothing and look up their state from the context on each call, so they hold
// no reference to the registry or to a state object. Their return type is written out because one
// body can return either an error or a Json, which the compiler could not deduce as a single type.
void bind_active_workspace(CommandRegistry& registry) {
  registry.bind("get_active_workspace_path", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return workspace::get_active_workspace_path(*state);
  });
  registry.bind("set_active_workspace_path", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return Json(ZEM_TRY(workspace::set_active_workspace_path(*state, path)));
  });
  registry.bind("clear_active_workspace_path", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    workspace::clear_active_workspace_path(*state);
    return Json(nullptr);
  });
  registry.bind("set_workspace_folders", [](CommandContext& ctx) -> Result<Json> {
    auto paths = ZEM_TRY(ctx.arg<std::vector<std::string>>("paths"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    workspace::set_workspace_folders(*state, paths);
    return Json(nullptr);
  });
  registry.bind("set_file_access_enabled", [](CommandContext& ctx) -> Result<Json> {
    auto enabled = ZEM_TRY(ctx.arg<bool>("enabled"));
    // The switch is kept in FileAccessState, a separate object from the ActiveWorkspaceState that
    // the path and folder commands above use.
    auto state = ZEM_TRY(ctx.state<guard::FileAccessState>("state"));
    return Json(workspace::set_file_access_enabled(*state, enabled));
  });
  registry.bind("get_file_access_enabled", [](CommandContext& ctx) -> Result<Json> {
    auto state = ZEM_TRY(ctx.state<guard::FileAccessState>("state"));
    return Json(workspace::get_file_access_enabled(*state));
  });
  registry.bind("get_home_dir",
                [](CommandContext&) -> Result<Json> { return Json(workspace::get_home_dir()); });
}

// The commands that change files fetch ActiveWorkspaceState and pass it along with the path; the
// reading ones pass just the path, plus an optional root for the two that read contents.
void bind_file_commands(CommandRegistry& registry) {
  registry.bind_json_answer("read_file", [](CommandContext& ctx) -> Result<ipc::JsonAnswer> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    // An absent "workspaceRoot" is not an error: the empty optional goes on to read_file_answer,
    // which handles both cases.
    auto root = ZEM_TRY(ctx.opt_arg<std::string>("workspaceRoot"));
    return workspace::read_file_answer(path, root);
  });
  registry.bind("read_file_base64", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto root = ZEM_TRY(ctx.opt_arg<std::string>("workspaceRoot"));
    return Json(ZEM_TRY(workspace::read_file_base64(path, root)));
  });
  registry.bind("write_file", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    // A file's whole text: read where the call's arguments hold it.
    auto content = ZEM_TRY(ctx.arg<std::string_view>("content"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    // Since content is a view into the call's arguments, write_file has to be finished with it
    // before this handler returns; keeping the view for later work would leave it dangling.
    return null_after(workspace::write_file(*state, path, content));
  });
  registry.bind("write_file_base64", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto data = ZEM_TRY(ctx.arg<std::string>("data"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return null_after(workspace::write_file_base64(*state, path, data));
  });
  registry.bind("create_file_cmd", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return null_after(workspace::create_file(*state, path));
  });
  registry.bind("create_dir_cmd", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return null_after(workspace::create_dir(*state, path));
  });
  registry.bind("rename_path", [](CommandContext& ctx) -> Result<Json> {
    auto from = ZEM_TRY(ctx.arg<std::string>("from"));
    auto to = ZEM_TRY(ctx.arg<std::string>("to"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return null_after(workspace::rename_path(*state, from, to));
  });
  registry.bind("delete_path", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return null_after(workspace::delete_path(*state, path));
  });
  registry.bind("get_metadata", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    return workspace::get_metadata(path);
  });
  // The arguments are decoded and dropped before the fixed failure, so a call with a missing or
  // mistyped "dbPath" or "query" reports that argument first, and a well-formed call gets the
  // message below.
  registry.bind("sql_query", [](CommandContext& ctx) -> Result<Json> {
    ZEM_TRY(ctx.arg<std::string>("dbPath"));
    ZEM_TRY(ctx.arg<std::string>("query"));
    ZEM_TRY(ctx.opt_arg<std::vector<Json>>("params"));
    return fail("SQLite query backend is not enabled in this build.");
  });
}

void bind_listing_and_search(CommandRegistry& registry) {
  registry.bind_json_answer("read_dir", [](CommandContext& ctx) -> Result<ipc::JsonAnswer> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    // Required, unlike the optional "glob" of grep_files: a call that leaves out "showHidden"
    // fails instead of falling back to a default.
    auto show_hidden = ZEM_TRY(ctx.arg<bool>("showHidden"));
    return workspace::read_dir_answer(path, show_hidden);
  });
  registry.bind("list_directory", [](CommandContext& ctx) -> Result<Json> {
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    return workspace::list_directory(path);
  });
  registry.bind_json_answer("grep_files", [](CommandContext& ctx) -> Result<ipc::JsonAnswer> {
    auto pattern = ZEM_TRY(ctx.arg<std::string>("pattern"));
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto glob = ZEM_TRY(ctx.opt_arg<std::string>("glob"));
    return workspace::grep_files_answer(pattern, path, glob);
  });
  registry.bind_json_answer("search_files", [](CommandContext& ctx) -> Result<ipc::JsonAnswer> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto query = ZEM_TRY(ctx.arg<std::string>("query"));
    // Decoded through JsonDecode<CountArg> above, so a negative or fractional limit is refused
    // before any search starts.
    auto max = ZEM_TRY(ctx.arg<CountArg>("max"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return workspace::search_files_answer(*state, root, query, max.value);
  });
  registry.bind("glob_files", [](CommandContext& ctx) -> Result<Json> {
    auto pattern = ZEM_TRY(ctx.arg<std::string>("pattern"));
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    return workspace::glob_files(pattern, path);
  });
}

}  // namespace

// Adds the four groups to the one registry. A new group of bindings takes effect once it is called
// from here.
void register_commands(ipc::CommandRegistry& registry) {
  bind_active_workspace(registry);
  bind_file_commands(registry);
  bind_listing_and_search(registry);
  register_git_commands(registry);
}

}  // namespace zem::workspace
