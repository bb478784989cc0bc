#include "workspace/git_commands.hpp"

#include "workspace/git_queries.hpp"
#include "workspace/git_remotes.hpp"
#include "workspace/git_staging.hpp"

namespace zem::workspace {

using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

Result<Json> null_or_error(const Status& status) {
  if (!status) return status.error();
  return Json();
}

Result<Json> text_or_error(Result<std::string> text) {
  if (!text) return std::move(text).error();
  return Json(std::move(*text));
}

// The commands that take the root alone.
template <typename Body>
void bind_root_command(CommandRegistry& registry, std::string_view name, Body body) {
  registry.bind(name, [body](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return body(*state, root);
  });
}

// The commands that take the root and one more text.
template <typename Body>
void bind_root_text_command(CommandRegistry& registry, std::string_view name, std::string_view key,
                            Body body) {
  registry.bind(name, [body, key = std::string(key)](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto text = ZEM_TRY(ctx.arg<std::string>(key));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return body(*state, root, text);
  });
}

using State = const guard::ActiveWorkspaceState&;
using Text = const std::string&;

}  // namespace

void register_git_commands(ipc::CommandRegistry& registry) {
  // Queries.
  registry.bind_json_answer("git_status", [](CommandContext& ctx) -> Result<ipc::JsonAnswer> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return ipc::JsonAnswer{ZEM_TRY(git_status(*state, root)).to_json_text(), nullptr};
  });
  registry.bind("git_log", [](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto max = ZEM_TRY(ctx.arg<std::uint64_t>("max"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return Json(ZEM_TRY(git_log(*state, root, max)));
  });
  registry.bind("git_diff", [](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto path = ZEM_TRY(ctx.arg<std::string>("path"));
    auto full_context = ZEM_TRY(ctx.opt_arg<bool>("fullContext"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return text_or_error(git_diff(*state, root, path, full_context.value_or(false)));
  });
  bind_root_command(registry, "git_branches", [](State s, Text root) -> Result<Json> {
    return to_json(ZEM_TRY(git_branches(s, root)));
  });
  bind_root_command(registry, "git_get_remotes", [](State s, Text root) -> Result<Json> {
    return to_json(ZEM_TRY(git_get_remotes(s, root)));
  });

  // Staging, commits and branches.
  bind_root_text_command(registry, "git_stage", "path", [](State s, Text root, Text path) {
    return null_or_error(git_stage(s, root, path));
  });
  bind_root_text_command(registry, "git_unstage", "path", [](State s, Text root, Text path) {
    return null_or_error(git_unstage(s, root, path));
  });
  bind_root_command(registry, "git_stage_all", [](State s, Text root) {
    return null_or_error(git_stage_all(s, root));
  });
  bind_root_command(registry, "git_unstage_all", [](State s, Text root) {
    return null_or_error(git_unstage_all(s, root));
  });
  bind_root_text_command(registry, "git_discard_file", "path", [](State s, Text root, Text path) {
    return null_or_error(git_discard_file(s, root, path));
  });
  bind_root_text_command(registry, "git_commit", "message", [](State s, Text root, Text message) {
    return text_or_error(git_commit(s, root, message));
  });
  bind_root_command(registry, "git_init", [](State s, Text root) { return text_or_error(git_init(s, root)); });
  bind_root_text_command(registry, "git_create_branch", "branchName", [](State s, Text root, Text name) {
    return text_or_error(git_create_branch(s, root, name));
  });
  bind_root_text_command(registry, "git_checkout_branch", "branchName", [](State s, Text root, Text name) {
    return text_or_error(git_checkout_branch(s, root, name));
  });

  // Remotes, push, pull and clone.
  registry.bind("git_set_remote", [](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto name = ZEM_TRY(ctx.arg<std::string>("name"));
    auto url = ZEM_TRY(ctx.arg<std::string>("url"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return text_or_error(git_set_remote(*state, root, name, url));
  });
  bind_root_command(registry, "git_push", [](State s, Text root) { return text_or_error(git_push(s, root)); });
  bind_root_command(registry, "git_pull", [](State s, Text root) { return text_or_error(git_pull(s, root)); });
  registry.bind("git_push_authenticated", [](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto remote = ZEM_TRY(ctx.opt_arg<std::string>("remote"));
    auto branch = ZEM_TRY(ctx.opt_arg<std::string>("branch"));
    auto token = ZEM_TRY(ctx.opt_arg<std::string>("token"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return text_or_error(run_git_push(*state, root, remote, branch, token));
  });
  registry.bind("git_push_with_token", [](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    ZEM_TRY(ctx.arg<std::string>("username"));  // required, though the token alone authenticates
    auto token = ZEM_TRY(ctx.arg<std::string>("token"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return text_or_error(run_git_push(*state, root, std::nullopt, std::nullopt, token));
  });
  registry.bind("git_pull_authenticated", [](CommandContext& ctx) -> Result<Json> {
    auto root = ZEM_TRY(ctx.arg<std::string>("root"));
    auto remote = ZEM_TRY(ctx.opt_arg<std::string>("remote"));
    auto branch = ZEM_TRY(ctx.opt_arg<std::string>("branch"));
    auto token = ZEM_TRY(ctx.opt_arg<std::string>("token"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    return text_or_error(git_pull_authenticated(*state, root, remote, branch, token));
  });
  registry.bind("git_clone", [](CommandContext& ctx) -> Result<Json> {
    auto parent_dir = ZEM_TRY(ctx.arg<std::string>("parentDir"));
    auto repo_url = ZEM_TRY(ctx.arg<std::string>("repoUrl"));
    auto state = ZEM_TRY(ctx.state<guard::ActiveWorkspaceState>("state"));
    const auto secs = ctx.app().settings().integer("git_clone_time_limit_secs", kGitCloneTimeLimit.count());
    const auto limit = secs > 0 ? std::chrono::seconds(secs) : kGitCloneTimeLimit;
    return ZEM_TRY(git_clone(*state, parent_dir, repo_url, limit)).to_json();
  });
}

}  // namespace zem::workspace
