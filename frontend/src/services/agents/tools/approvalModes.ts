// How a surface's approval mode treats one tool call before it runs:
// allow, ask the user, or block with a reason. The user's answer itself
// always comes through the approval service.
import type { ApprovalMode } from "../../approvals";
import type { ParsedCall } from "./parse";

// The mode itself is the user's choice, kept by the approval service.
export { APPROVAL_MODES, getApprovalMode, onApprovalModeChange, setApprovalMode, type ApprovalMode } from "../../approvals";

// The chat's Agent tab and the coding panel share one choice.
export const AGENT_SURFACE = "agent";

// What each mode does with edits and commands, under its picker.
export const MODE_NOTES: Readonly<Record<ApprovalMode, string>> = {
  manual: "Every edit and every command waits for your approval, with its diff or command line.",
  auto_edit: "Edits are applied at once and listed with their diff and an Undo; commands wait for your approval.",
  plan: "Nothing is changed until you approve the agent's plan here; after that it goes on as in Auto.",
  auto: "Edits that pass the safety check are applied and listed with their diff and an Undo; risky edits and every command wait for your approval, and the security setting may refuse a command.",
};

export const READ_ONLY_TOOLS: ReadonlySet<string> = new Set([
  "Read", "Grep", "Glob", "Search", "SearchFiles", "ListDir", "TodoFind", "WebSearch", "WebFetch", "GitStatus", "GitDiff", "Think", "TodoWrite",
]);
// Tools of this catalogue that only read, treated as the list above.
const ALSO_READ_ONLY = ["SmartSearch", "GitLog", "Diff", "ToolSearch", "MCPListTools", "TaskGet", "TaskList"];
export function isReadOnlyTool(name: string): boolean {
  return READ_ONLY_TOOLS.has(name) || ALSO_READ_ONLY.includes(name);
}
export const EDIT_TOOLS: ReadonlySet<string> = new Set(["Write", "Edit", "EditLine", "MultiEdit", "CreateFile", "NotebookEdit"]);
const SHELL_TOOLS: ReadonlySet<string> = new Set(["Bash", "RunCommand", "Shell", "Terminal"]);
const DELETE_TOOLS: ReadonlySet<string> = new Set(["Delete", "DeleteFile", "RemovePath"]);

export const PLAN_BLOCK = "Plan mode does not make changes. Approve the plan to continue.";
export const MANUAL_ASK = "Manual mode asks before every change.";

const SENSITIVE: readonly RegExp[] = [
  /(^|\/)\.env(\.[^/]*)?$/i,
  /(^|\/)\.git\//i,
  /(^|\/)\.ssh\//i,
  /(^|\/)id_(rsa|ed25519)[^/]*$/i,
  /\.(pem|p12|pfx|jks|keystore)$/i,
  /(^|\/)credentials?\.json$/i,
  /(^|\/)\.npmrc$/i,
  /(^|\/)secrets?\.(json|ya?ml|toml)$/i,
];

const DESTRUCTIVE: readonly RegExp[] = [
  /\brm\s+(-[a-z]*\s+)*-[a-z]*[rf]/i,
  /\brmdir\b/i,
  /\bdel\b[^\n]*\/[sq]\b/i,
  /\bremove-item\b[^\n]*-recurse/i,
  /\bgit\s+reset\s+--hard\b/i,
  /\bgit\s+clean\b[^\n]*-[a-z]*[fd]/i,
  /\bgit\s+push\b[^\n]*--force\b/i,
  /\bdrop\s+(table|database)\b/i,
  /\btruncate\s+table\b/i,
  /\bformat\s+[a-z]:/i,
  /\bmkfs\b/i,
  /\bdd\s+if=/i,
  /\bshutdown\b/i,
  /\breboot\b/i,
  /\bkillall\b/i,
  /\btaskkill\b[^\n]*\/f\b/i,
];
const NETWORK: readonly RegExp[] = [
  /\b(npm|pnpm|yarn)\s+(install|i|add|remove|uninstall|rm|publish)\b/i,
  /\bpip3?\s+(install|uninstall)\b/i,
  /\bcargo\s+(install|add|remove|publish)\b/i,
  /\b(apt|apt-get|choco|winget)\s+(install|remove|purge|uninstall)\b/i,
  /\bcurl\b[^\n|]*\|\s*(ba|z)?sh\b/i,
  /\bgit\s+push\b/i,
];

export type Decision = { decision: "allow" } | { decision: "ask"; reason: string } | { decision: "block"; reason: string };

const pathOf = (args: Record<string, unknown>) => String(args.path ?? args.file_path ?? args.filePath ?? args.file ?? "");

export function classifyToolCall(call: ParsedCall): { risky: boolean; reason: string } {
  const args = call.args ?? {};
  const path = pathOf(args).replace(/\\/g, "/");
  if (path && SENSITIVE.some((p) => p.test(path))) return { risky: true, reason: `touches a sensitive file (${path})` };
  if (DELETE_TOOLS.has(call.tool)) return { risky: true, reason: `deletes ${path}` };
  if (EDIT_TOOLS.has(call.tool)) {
    const content = String(args.content ?? args.new_string ?? "");
    const lines = content ? content.split("\n").length : 0;
    return lines > 400 ? { risky: true, reason: `rewrites ${lines} lines of ${path}` } : { risky: false, reason: "" };
  }
  if (SHELL_TOOLS.has(call.tool)) {
    const command = String(args.command ?? "");
    const short = command.slice(0, 60);
    if (DESTRUCTIVE.some((p) => p.test(command))) return { risky: true, reason: `runs a destructive command (${short})` };
    if (NETWORK.some((p) => p.test(command))) return { risky: true, reason: `installs or publishes (${short})` };
    return { risky: false, reason: "" };
  }
  if (isReadOnlyTool(call.tool)) return { risky: false, reason: "" };
  return { risky: true, reason: `${call.tool} is not on the known-safe list` };
}

function classified(call: ParsedCall): Decision {
  const c = classifyToolCall(call);
  return c.risky ? { decision: "ask", reason: c.reason } : { decision: "allow" };
}

export function decideToolCall(mode: ApprovalMode, call: ParsedCall): Decision {
  if (isReadOnlyTool(call.tool)) return { decision: "allow" };
  if (mode === "plan") return { decision: "block", reason: PLAN_BLOCK };
  if (mode === "manual") return { decision: "ask", reason: MANUAL_ASK };
  if (mode === "auto_edit" && EDIT_TOOLS.has(call.tool)) return { decision: "allow" };
  return classified(call);
}
