/*
 * Runs "codex exec" once, in the workspace or in a throwaway private folder, and describes to the
 * shared supervisor how to read its output. run_codex first settles the folder and whether writing
 * is allowed, then locates the program, builds the arguments and passes the prompt on to
 * supervise_agent_run. A VisionFolder held in the function owns the private folder, so every
 * return path cleans up after it.
 */
#include "agents/codex_cli.hpp"

#include "agents/vision_image.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"
#include "guard/workspace_guard.hpp"

namespace zem::agents {

namespace {

// {"type":"error","message":"..."} or {"type":"turn.failed","error":{"message":"..."}}
std::optional<std::string> codex_error_line(const Json& o) {
  auto type = json_text_at(o, {"type"});
  if (type == "error") return json_text_at(o, {"message"});
  if (type == "turn.failed") return json_text_at(o, {"error", "message"});
  return std::nullopt;
}

const HeadlineRule kCodexHeadlines[] = {
    {{"invalid api key", "incorrect api key", "401"}, "Codex API key or login is invalid or expired."},
    {{"usage limit", "rate limit", "429", "quota"},
     "Codex usage limit or rate limit reached. Please try again later or check your ChatGPT/API plan."},
    {{"not inside a trusted directory"},
     "Codex refused to run in this workspace (trust check) \u2014 this should not happen; report it."},
};

}  // namespace

const AgentTool kCodexTool{
    "codex",
    "codex-cli-output",
    "codex-cli-done",
    codex_error_line,
    nullptr,
    kCodexHeadlines,
    "Codex CLI request failed.",
    "Codex CLI didn't respond within 6 minutes and was stopped. This usually points to a network issue reaching "
    "OpenAI's API from this process \u2014 try again, or run `codex` from a terminal to check connectivity.",
    "codex exited with code {} and printed no error detail. Run `codex exec --json --sandbox read-only \"hi\"` "
    "from a terminal in this workspace to see the real error.",
};

Result<Json> run_codex(ipc::AppHandle& app, CodexCliState& state, const guard::ActiveWorkspaceState& workspace,
                       const CodexRunRequest& r) {
  RunSlot slot(state.runs, r.call_id);
  const bool image_run = r.image_base64.has_value();
  // All three conditions must hold. A request for "workspace-write" that also carries a picture
  // gets write == false and so runs with --sandbox read-only.
  const bool write = r.sandbox_mode == "workspace-write" && !r.isolated && !image_run;

  // The folder lives until the command settles, whatever the outcome.
  std::optional<VisionFolder> vision;
  std::filesystem::path folder;
  // A picture wins over the isolated flag when both are given. In either case r.cwd is not looked
  // at.
  if (image_run) {
    auto image = ZEM_TRY(decode_vision_image(*r.image_base64));
    auto root = ZEM_TRY(app.folders().ensure_temp_root());
    vision.emplace(ZEM_TRY(VisionFolder::create(root)));
    // When store fails it has already removed the folder, and the destructor of vision then finds
    // nothing left to do.
    ZEM_CHECK(vision->store(image));
    folder = vision->folder();
  } else if (r.isolated) {
    auto root = ZEM_TRY(app.folders().ensure_temp_root());
    vision.emplace(ZEM_TRY(VisionFolder::create(root)));
    folder = vision->folder();
  } else {
    folder = ZEM_TRY(resolve_run_folder(workspace, r.cwd, "run Codex CLI"));
  }

  auto path = toolenv::find_executable("codex");
  if (!path) return fail("codex CLI not found. Install it first.");
  auto model = ZEM_TRY(model_argument(r.model));

  SpawnOptions command = toolenv::build_tool_command(*path);
  command.cwd = folder;
  auto& args = command.argv;
  // Codex otherwise refuses to run outside a Git repository, and a freshly made private folder is
  // not one.
  args.insert(args.end(), {"exec", "--json", "--skip-git-repo-check"});
  if (write) args.push_back("--approve-for-me");
  else args.insert(args.end(), {"--sandbox", "read-only"});
  if (model) args.insert(args.end(), {"--model", *model});
  // The inner quotes belong to the argument, because -c takes a TOML value and this one is a
  // string. This tests r.isolated alone, so an image run marked isolated gets it too.
  if (r.isolated) args.insert(args.end(), {"-c", "model_reasoning_effort=\"medium\""});
  // Set for image runs and isolated runs alike. An isolated run without a picture never calls
  // store, so the inner test leaves --image out for it.
  if (vision) {
    args.push_back("--ephemeral");
    if (!vision->picture().empty()) args.insert(args.end(), {"--image", vision->picture().string()});
  }
  // Must stay last: "--" ends the options, and "-" tells the tool to read the prompt from standard
  // input, which is why r.prompt is given to the supervisor below.
  args.insert(args.end(), {"--", "-"});
  return supervise_agent_run(app, kCodexTool, std::move(command), slot,
                             AgentRunOptions{r.prompt, agent_run_watchdog(app)});
}

}  // namespace zem::agents
