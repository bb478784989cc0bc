// The checks in front of the agent's shell, fetch and file tools. They run
// before any approval is asked: a refused call never reaches the user as a
// question, since approving it would still be unsafe.
import { isWithin, normalizeLexical, resolveIn } from "../../../lib/paths";
import { getPermissionDecision } from "../../security";
import type { ZemraToolContext } from "./types";

export const EMPTY_COMMAND = "Command cannot be empty. Please specify a non-empty shell command to run.";
export const EMPTY_POWERSHELL = "PowerShell command cannot be empty.";
export const NO_WORKSPACE = "Workspace required: open a folder before using Agent tools.";

const BLOCKED_SHELL: readonly RegExp[] = [
  /\brm\s+(-[a-z]*\s+)*-[a-z]*[rf][a-z]*\s+(-[a-z]*\s+)*(\/|\/\*|~\/?|\$HOME\/?)(\s|$|;|&|\|)/i,
  /\bmkfs(\.|\b)/i,
  /\bdd\b[^\n]*\bof=\/dev\//i,
  /\bchmod\s+-R\s+777\s+\/(\s|$)/i,
  /\bgit\s+reset\s+--hard\b/i,
  /\bgit\s+checkout\s+--\s/i,
  /\bgit\s+push\b[^\n]*\s(--force\b|--force-with-lease\b|-f\b)/i,
  /\bgit\b[^\n]*\s--no-verify\b/i,
  /\bremove-item\b[^\n]*-recurse\b[^\n]*-force\b/i,
  /\bremove-item\b[^\n]*-force\b[^\n]*-recurse\b/i,
  /\b(rd|rmdir)\b[^\n]*\/s\b[^\n]*\/q\b/i,
  /\b(rd|rmdir)\b[^\n]*\/q\b[^\n]*\/s\b/i,
  /\bdel\b(?=(?:[^\n]*\s\/[fsq]\b){2})/i,
  /\bformat\s+[a-z]:/i,
  /\bdiskpart\b/i,
  /\bclear-disk\b/i,
  /\bremove-partition\b/i,
  /\bclear-partition\b/i,
  /\bvssadmin\s+delete\s+shadows\b/i,
  /\bbcdedit\b/i,
  /\bstop-computer\b/i,
  /\brestart-computer\b/i,
  /\breg\s+delete\b/i,
  /\b(invoke-webrequest|iwr|curl|wget)\b[^\n]*\|\s*(invoke-expression|iex)\b/i,
  /\bnet\s+(user|localgroup)\b[^\n]*\/add\b/i,
];

// Refuses the command lines no approval makes safe.
export function assertSafeShellCommand(command: unknown): string {
  const text = String(command ?? "").trim();
  if (!text) throw new Error(EMPTY_COMMAND);
  if (BLOCKED_SHELL.some((p) => p.test(text))) throw new Error(`Command blocked for safety: ${text}`);
  return text;
}

const BLOCKED_POWERSHELL: readonly RegExp[] = [
  /\bremove-item\b[^\n]*\s['"]?[a-z]:\\?['"]?(\s|$)[^\n]*(-recurse[^\n]*-force|-force[^\n]*-recurse)/i,
  /\bremove-item\b[^\n]*(-recurse[^\n]*-force|-force[^\n]*-recurse)[^\n]*\s['"]?[a-z]:\\?['"]?(\s|$)/i,
  /\bformat-volume\b/i,
  /\bclear-disk\b/i,
  /\bset-executionpolicy\b/i,
  /\bstop-computer\b/i,
  /\brestart-computer\b/i,
  /\bstart-process\b[^\n]*-verb\s+runas\b/i,
];

export function assertSafePowerShellCommand(command: unknown): string {
  const text = String(command ?? "").trim();
  if (!text) throw new Error(EMPTY_POWERSHELL);
  if (BLOCKED_POWERSHELL.some((p) => p.test(text))) throw new Error(`PowerShell command blocked for safety: ${text}`);
  return text;
}

function ipv4(host: string): number[] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((n) => n <= 255) ? parts : null;
}

// Public http and https addresses only: the agent must not reach the
// machine's own services or the local network through a fetch.
export function assertSafeFetchUrl(url: unknown): URL {
  const text = String(url ?? "").trim();
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    throw new Error(`Invalid URL: ${text}`);
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") {
    throw new Error(`Blocked for safety: only http/https URLs are allowed (got "${parsed.protocol}")`);
  }
  const host = parsed.hostname.toLowerCase().replace(/^\[|\]$/g, "");
  if (host === "localhost" || host.endsWith(".localhost") || host === "127.0.0.1" || host === "0.0.0.0" || host === "::1" || host === "::") {
    throw new Error(`Blocked for safety: local/loopback address (${host})`);
  }
  const v4 = ipv4(host);
  if (v4) {
    const [a, b] = v4;
    if (a === 10 || a === 127 || a === 0 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254)) {
      throw new Error(`Blocked for safety: private/internal IP address (${host})`);
    }
  }
  if (host.includes(":")) {
    // An IPv4 address written as IPv6 is still that address.
    const dotted = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(host);
    const hex = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(host);
    const v4text = dotted
      ? dotted[1]
      : hex
        ? [parseInt(hex[1], 16) >> 8, parseInt(hex[1], 16) & 255, parseInt(hex[2], 16) >> 8, parseInt(hex[2], 16) & 255].join(".")
        : "";
    if (v4text) assertSafeFetchUrl(`${parsed.protocol}//${v4text}/`);
    if (/^fe[89ab][0-9a-f]?:/.test(host) || /^f[cd][0-9a-f]{0,2}:/.test(host)) {
      throw new Error(`Blocked for safety: private/internal IPv6 address (${host})`);
    }
  }
  return parsed;
}

export type AccessOperation = "read" | "search" | "write" | "edit" | "run" | "delete" | "memory";
const CHANGING: ReadonlySet<AccessOperation> = new Set(["write", "edit", "run", "delete", "memory"]);

// The absolute path a tool acts on; writes and runs never leave the
// workspace, reads may when the run allows it.
export function assertWorkspaceAccess(path: unknown, workspace: string | undefined, outside: boolean, operation: AccessOperation): string {
  const rootText = String(workspace ?? "").trim();
  if (!rootText) throw new Error(NO_WORKSPACE);
  const root = normalizeLexical(rootText.replace(/\\/g, "/")).replace(/(.)\/+$/, "$1");
  const given = String(path ?? "").replace(/\\/g, "/") || ".";
  const target = normalizeLexical(resolveIn(root, given)).replace(/(.)\/+$/, "$1");
  if (outside && !CHANGING.has(operation)) return target;
  if (target !== root && !isWithin(root, target)) throw new Error(`Access denied outside workspace: ${given}`);
  return target;
}

// An outward action (an MCP server, a remote call) asks the user through the
// run; when the system control mode refuses the action outright no prompt
// appears, and the agent must read that, not "cancelled by user".
export async function askOutwardAction(
  ctx: Pick<ZemraToolContext, "requestActionPermission">,
  tool: string,
  detail: string,
  args?: Record<string, unknown>,
): Promise<void> {
  const decision = getPermissionDecision("cloud_sync_mutation", { isAgent: true });
  if (!decision.allowed) {
    throw new Error(`${tool} was not run: the ${decision.mode} mode does not allow calls to outside tools or services. Choose Developer Mode in Settings → Security to allow them with approval.`);
  }
  if (!(await ctx.requestActionPermission("cloud_sync_mutation", detail, "critical", args))) throw new Error(`${tool} cancelled by user.`);
}
