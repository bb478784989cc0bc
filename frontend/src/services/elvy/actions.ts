// The companion's actions. Application actions go to the workbench as an
// "elvy:action" announcement; desktop actions go to the native executor.
// Anything that runs a command, powers the machine down or carries a risky
// word waits for the user through the approval service — never for a
// transcript alone, which may be noise the speech service misheard — and a
// shell command is run in exactly one place: here, once, after one approval.
import { broadcastElvyEvent, requestElvyEvent, type ActionOutcome, type RequestAnswer } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { companion } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { awaitApproval, type ApprovalRequest } from "../approvals";
import { defaultToolRegistry } from "../agents/toolRegistry";

export type ActionData = Record<string, unknown>;
export type ActionSource = "voice" | "chat" | "hold-it" | "app";

export const DESKTOP_ACTIONS = [
  "system:openApp", "system:screenshot", "system:lock", "shell:run", "system:mediaKey", "system:browserControl",
  "system:keyCombo", "system:focusApp", "system:webSearch", "system:windowControl", "system:typeText", "system:setVolume",
  "system:mouseClick", "system:mouseScroll", "system:powerControl", "system:clipboard", "system:listApps", "system:brightness",
  "system:getInfo", "system:minimizeWindow", "system:maximizeWindow", "system:closeWindow", "system:switchWindow",
] as const;

export const DELETE_REFUSAL = "I don't delete anything.";
export const POWER_VALUES = ["shutdown", "restart", "sleep", "cancel_shutdown"] as const;
export const UNKNOWN_POWER = "Say shutdown, restart, sleep or cancel shutdown.";

// Programs that delete, wipe or overwrite, as the first word of any part of
// a command line (after sudo and the like), and the git forms that throw
// work away.
const DESTRUCTIVE_PROGRAMS = new Set(["rm", "rmdir", "del", "erase", "rd", "shred", "wipefs", "dd", "format", "truncate", "remove-item", "unlink", "srm"]);
const DESTRUCTIVE_FORMS = /\bgit\s+(reset\s+--hard|clean\s+-[a-z]*f)|>\s*\/dev\/(sd|nvme|hd)|\bdrop\s+(table|database)\b|\bfind\b.*\s-delete\b/i;

export function isDestructiveCommand(cmd: string): boolean {
  const text = String(cmd ?? "");
  if (DESTRUCTIVE_FORMS.test(text)) return true;
  for (const part of text.split(/&&|\|\||[;|&\n`]|\$\(/)) {
    const words = part.trim().split(/\s+/).filter(Boolean);
    while (words.length && /^(sudo|doas|env|nohup|time|nice|xargs|exec|command|builtin|[A-Za-z_]+=\S*)$/.test(words[0])) words.shift();
    const first = (words[0] ?? "").replace(/^.*\//, "").toLowerCase();
    if (DESTRUCTIVE_PROGRAMS.has(first) || /^mkfs(\.\w+)?$/.test(first)) return true;
  }
  return false;
}

// The asking: the approval service, shown as the companion's request.
export type Asker = (request: ApprovalRequest) => Promise<{ approved: boolean; reason: string }>;

export interface ActionOptions {
  source?: ActionSource;
  // The spoken or typed words carried a word flagged for a second confirmation.
  doubleConfirm?: boolean;
  ask?: Asker;
  native?: {
    execute: (args: { action: string; data: string }) => Promise<unknown>;
    call: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  };
  announce?: (name: string, detail: unknown) => void;
  // An application action is a request: its receiver answers with what
  // came of it, and no answer means nothing ran it.
  request?: (name: string, detail: Record<string, unknown>) => Promise<RequestAnswer<ActionOutcome>>;
  desktop?: boolean;
}

export const noReceiver = (action: string): string => `Nothing in Zemora took the request (${action}), so it did not happen.`;
export const noResult = (action: string): string => `No result came back for ${action} within a minute; I cannot say it happened.`;

// The answer of an application action's receiver as the action's result.
export function outcomeResult(action: string, answer: RequestAnswer<ActionOutcome>): ActionResult {
  if (!answer.taken) return { status: "error", error: noReceiver(action) };
  if (!answer.finished) return { status: "error", error: noResult(action) };
  const r = answer.result;
  if (r && r.ok === true) return r.message ? r.message : { status: "ok", result: null };
  return { status: "error", error: (r && r.ok === false && r.error) || `${action} failed.` };
}

export type ActionResult =
  | null
  | string
  | { status: "refused"; action: string; message: string }
  | { status: "denied"; action: string; message: string }
  | { status: "error"; error: string }
  | { status: "ok"; result: unknown };

const nativeCalls = {
  execute: (args: { action: string; data: string }) => companion.execute(args),
  call: (command: string, args: Record<string, unknown>): Promise<unknown> => {
    switch (command) {
      case "os_close_window":
        return companion.closeWindow(args);
      case "os_minimize_window":
        return companion.minimizeWindow(args);
      case "os_maximize_window":
        return companion.maximizeWindow(args);
      case "os_focus_window":
        return companion.focusWindow(args);
      case "os_scroll_wheel":
        return companion.scrollWheel(args);
      case "os_press_hotkey":
        return companion.pressHotkey(args);
      default:
        return companion.systemControl(args);
    }
  },
};

function describe(action: string, data: ActionData): string {
  if (action === "shell:run") return `Run the command: ${String(data.cmd ?? "")}`;
  if (action === "system:powerControl") return `Power control: ${String(data.action ?? data.value ?? "")}`;
  return `${action} ${JSON.stringify(data)}`;
}

// One approval, and a second one where the words were flagged for it; a
// shell command's own policy may already ask twice in one prompt.
async function approve(action: string, data: ActionData, options: ActionOptions, ask: Asker): Promise<{ approved: boolean; reason: string }> {
  const isShell = action === "shell:run";
  const request: ApprovalRequest = {
    surface: "companion",
    tool: action,
    action: isShell ? "shell_execution" : action,
    ...(isShell ? { command: String(data.cmd ?? "") } : {}),
    preview: describe(action, data),
    reason: `ELVY wants to ${describe(action, data)} (asked by ${options.source ?? "app"}).`,
    args: { action, data },
    ask: true,
    // Asked about every time: no standing "allow always" covers it.
    ...(isShell ? {} : { scope: `${action}#${Date.now()}-${Math.random().toString(36).slice(2)}` }),
  };
  const first = await ask(request);
  if (!first.approved || !options.doubleConfirm || isShell) return first;
  return ask({ ...request, preview: `Confirm again: ${describe(action, data)}`, reason: "This action was flagged for a second confirmation." });
}

function powerValue(data: ActionData): string | null {
  const raw = String(data.action ?? data.value ?? data.mode ?? "").trim().toLowerCase().replace(/[\s-]+/g, "_");
  const alias: Record<string, string> = { shut_down: "shutdown", power_off: "shutdown", poweroff: "shutdown", reboot: "restart", cancel: "cancel_shutdown", suspend: "sleep" };
  const v = alias[raw] ?? raw;
  return (POWER_VALUES as readonly string[]).includes(v) ? v : null;
}

export async function executeAction(action: string, data: ActionData = {}, options: ActionOptions = {}): Promise<ActionResult> {
  const ask = options.ask ?? ((r: ApprovalRequest) => awaitApproval(r));
  const native = options.native ?? nativeCalls;
  const announce = options.announce ?? broadcastElvyEvent;
  const desktop = options.desktop ?? isDesktop;
  const name = String(action ?? "");
  const args: ActionData = data && typeof data === "object" && !Array.isArray(data) ? { ...data } : {};
  // A call cannot carry its own approval.
  delete args.approved;
  delete args.doubleConfirmed;

  const desktopAction = (DESKTOP_ACTIONS as readonly string[]).includes(name);
  const isTool = name.startsWith("tool:") || name === "execute_tool";
  // The shell command is run here and only here: no announcement, so the
  // workbench does not run it a second time.
  if (name !== "shell:run" && (desktopAction || isTool)) announce("elvy:action", { action: name, data: args });
  if (!desktopAction && !isTool) {
    const request = options.request ?? ((n: string, d: Record<string, unknown>) => requestElvyEvent<ActionOutcome>(n, d));
    return outcomeResult(name, await request("elvy:action", { action: name, data: args }));
  }

  if (isTool) {
    const tool = name === "execute_tool" ? String(args.tool ?? "") : name.slice(5);
    try {
      const envelope = await defaultToolRegistry.executeTool(tool, (args.args as Record<string, unknown>) ?? args, { source: "elvy" });
      return { status: "ok", result: envelope };
    } catch (error) {
      console.warn(`ELVY tool execution failed for '${tool}': ${errorText(error)}`);
      return { status: "error", error: errorText(error) };
    }
  }

  if (!desktop) {
    if (name !== "system:openApp") return null;
    const app = String(args.app ?? "");
    if (/^(https?:|whatsapp:|mailto:|tel:)/i.test(app)) window.open(app, "_blank", "noopener");
    else if (app === "browser" || app === "chrome") window.open("https://www.google.com", "_blank", "noopener");
    return null;
  }

  if (name === "shell:run") {
    const cmd = String(args.cmd ?? "").trim();
    if (!cmd) return { status: "refused", action: name, message: "No command to run." };
    if (isDestructiveCommand(cmd)) return { status: "refused", action: name, message: DELETE_REFUSAL };
  }
  let payload = args;
  if (name === "system:powerControl") {
    const v = powerValue(args);
    // An unknown value never falls through to some default power action.
    if (!v) return { status: "refused", action: name, message: UNKNOWN_POWER };
    payload = { ...args, action: v };
  }
  if (name === "shell:run" || name === "system:powerControl" || options.doubleConfirm) {
    const answer = await approve(name, payload, { ...options, doubleConfirm: options.doubleConfirm || name === "system:powerControl" }, ask);
    if (!answer.approved) return { status: "denied", action: name, message: answer.reason || "Denied by user." };
  }

  try {
    switch (name) {
      case "system:closeWindow":
        return asText(await native.call("os_close_window", { target: args.app ?? null }));
      case "system:minimizeWindow":
        return asText(await native.call("os_minimize_window", { target: args.app ?? null }));
      case "system:maximizeWindow":
        return asText(await native.call("os_maximize_window", { target: args.app ?? null }));
      case "system:focusApp":
        return asText(await native.call("os_focus_window", { target: args.app ?? "" }));
      case "system:mouseScroll":
        return asText(await native.call("os_scroll_wheel", { deltaY: args.direction === "up" ? 3 : -3 }));
      case "system:keyCombo":
        return asText(await native.call("os_press_hotkey", { keys: args.keys ?? "" }));
      case "system:screenshot":
        return asText(await native.call("os_system_control", { action: "screenshot" }));
      case "system:lock":
        return asText(await native.call("os_system_control", { action: "lock_pc" }));
      case "system:mediaKey": {
        const keys: Record<string, string> = { vol_up: "volume_up", vol_down: "volume_down", mute: "mute", next: "media_next", prev: "media_prev" };
        return asText(await native.call("os_system_control", { action: keys[String(args.key ?? "")] ?? "media_play_pause" }));
      }
      default:
        return asText(await native.execute({ action: name, data: JSON.stringify(payload) }));
    }
  } catch (error) {
    // The caller must not say "Opening …" for something that did not open.
    const message = errorText(error) || `${name} failed`;
    console.warn(`[Companion] ${name} failed:`, message);
    return { status: "error", error: message };
  }
}

// The companion's terminal card runs its command as every companion shell
// command runs (refused when it deletes, after one approval, here only) and
// shows what came back: the output, else the reason it did not run.
export async function runTerminalCardCommand(command: string, options: ActionOptions = {}): Promise<string> {
  const r = await executeAction("shell:run", { cmd: command }, { source: "app", ...options });
  if (typeof r === "string") return r.trim() ? r : "(Completed with no output)";
  if (r === null) return "The terminal card needs the desktop app.";
  if (r.status === "error") return r.error;
  if (r.status === "ok") return asText(r.result);
  return r.message;
}

function asText(value: unknown): string {
  return typeof value === "string" ? value : value == null ? "" : JSON.stringify(value);
}
