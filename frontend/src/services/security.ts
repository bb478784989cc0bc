// The system control mode (safe, developer, full) and the permission policy
// that agent tools and file functions consult before acting. Full System
// Mode needs a typed acknowledgement and also switches the native
// full-control flag, which lifts the native workspace guard.
import { isDesktop } from "../lib/runMode";
import { security as securityCommands } from "../lib/nativeCommands";
import { errorText } from "../lib/invoke";
import { readJson, readText, writeJson, writeText } from "../lib/storage";
import { installWorkspaceContext } from "../lib/workspaceContext";

// ---- the front end's copy of the native flag ------------------------------------

let fullControl = false;

export function isFullControlOn(): boolean {
  return fullControl;
}

export function setFullControlFlag(on: boolean): void {
  fullControl = on;
}

installWorkspaceContext({ fullControl: isFullControlOn });

// ---- modes ---------------------------------------------------------------------

export type SystemControlMode = "safe" | "developer" | "full";
export const MODES: readonly SystemControlMode[] = ["safe", "developer", "full"];
export const MODE_KEY = "zemra.systemControlMode.v2";
export const MODE_EVENT = "zemra:system-control-mode-changed";
export const ACKNOWLEDGEMENT = "JPJFIY JBNG PBMDIJ HVRM";

export const MODE_LABELS: Readonly<Record<SystemControlMode, string>> = {
  safe: "Safe Mode",
  developer: "Developer Mode",
  full: "Full System Mode",
};

export const MODE_DESCRIPTIONS: Readonly<Record<SystemControlMode, string>> = {
  safe: "Read-only by default. Writes, shell commands, and plugins require approval.",
  developer: "Project access with diff previews and shell previews before approval.",
  full: "Allows approved full-system workspace capabilities. Destructive operations never auto-run.",
};

function isMode(value: unknown): value is SystemControlMode {
  return typeof value === "string" && (MODES as readonly string[]).includes(value);
}

export function getSystemControlMode(): SystemControlMode {
  const stored = readJson<{ mode?: unknown } | null>(MODE_KEY, null);
  return stored && typeof stored === "object" && isMode(stored.mode) ? stored.mode : "safe";
}

export function isFullControlEnabled(): boolean {
  return getSystemControlMode() === "full";
}

export function wrongAcknowledgementMessage(): string {
  return `Type "${ACKNOWLEDGEMENT}" to jpjfiy Jbng Pbmdij Hvrm.`;
}

// Stores the mode and announces it. Refuses unknown modes and, for full, any
// acknowledgement but the exact text; the stored mode then stays.
export function setSystemControlMode(mode: string, acknowledgement = ""): SystemControlMode {
  if (!isMode(mode)) throw new Error(`Unknown System Control Mode: ${mode}`);
  if (mode === "full" && acknowledgement !== ACKNOWLEDGEMENT) throw new Error(wrongAcknowledgementMessage());
  const stored = writeJson(MODE_KEY, { mode, updatedAt: new Date().toISOString() });
  if (!stored.ok) throw new Error(stored.error);
  try {
    window.dispatchEvent(new CustomEvent(MODE_EVENT, { detail: { mode } }));
  } catch {
    // No window.
  }
  return mode;
}

// Sends the mode to the native side (desktop only); the front end's copy of
// the flag follows what the native side answered.
export async function syncFullControl(mode: SystemControlMode = getSystemControlMode()): Promise<void> {
  if (!isDesktop) return;
  const answered = await securityCommands.setFullControlEnabled<boolean>({ enabled: mode === "full" });
  setFullControlFlag(answered === true);
}

// Commits a mode: stores it, announces it, switches the native flag. A
// failure of either step throws its message; a failed native switch leaves
// the stored mode set.
export async function commitSystemControlMode(mode: string, acknowledgement = ""): Promise<SystemControlMode> {
  const set = setSystemControlMode(mode, acknowledgement);
  try {
    await syncFullControl(set);
  } catch (error) {
    throw new Error(errorText(error));
  }
  return set;
}

// ---- the permission policy ---------------------------------------------------------

export const DANGEROUS_ACTIONS = [
  "file_delete",
  "file_overwrite",
  "shell_execution",
  "dependency_install",
  "git_push",
  "git_reset",
  "plugin_install",
  "database_mutation",
  "cloud_sync_mutation",
  "outside_workspace_write",
] as const;

export const ACTION_ALIASES: Readonly<Record<string, string>> = {
  delete: "file_delete",
  move: "file_delete",
  transfer: "cloud_sync_mutation",
  overwrite: "file_overwrite",
  shell: "shell_execution",
  shell_exec: "shell_execution",
  install: "dependency_install",
  database: "database_mutation",
  cloud_sync: "cloud_sync_mutation",
};

export function normalizeAction(action: string): string {
  const a = String(action ?? "").toLowerCase();
  return ACTION_ALIASES[a] ?? a;
}

// Whole words of the lower-cased command, tested in this order.
const SHELL_CLASSES: ReadonlyArray<[RegExp, string]> = [
  [/(^|[^\w-])(rm|del|rmdir|remove-item)(?![\w-])|\bgit\s+reset\b/, "file_delete"],
  [/\b(npm|pnpm|yarn|pip|cargo)\s+(install|add)\b/, "dependency_install"],
  [/\bgit\s+push\b/, "git_push"],
  [/\b(insert|update|delete|drop|alter|truncate)\b/, "database_mutation"],
];

export function classifyShellCommand(command: string): string {
  const text = String(command ?? "").toLowerCase();
  for (const [pattern, action] of SHELL_CLASSES) if (pattern.test(text)) return action;
  return "shell_execution";
}

export interface PermissionDetails {
  command?: string;
  destructive?: boolean;
  outsideWorkspace?: boolean;
  isAgent?: boolean;
  agent?: unknown;
  caller?: string;
  [key: string]: unknown;
}

export interface PermissionDecision {
  action: string;
  mode: SystemControlMode;
  allowed: boolean;
  riskLevel: "critical" | "low";
  requiresApproval: boolean;
  requiresDoubleConfirmation: boolean;
  reason: string;
}

export const ZERO_DELETE_REASON =
  "Zero-Delete Policy: ELVY and autonomous agents are strictly forbidden from deleting files or directories.";

export function getPermissionDecision(
  action: string,
  details: PermissionDetails = {},
  mode: SystemControlMode = getSystemControlMode(),
): PermissionDecision {
  const given = String(action ?? "").toLowerCase();
  const normalized = details.command ? classifyShellCommand(details.command) : normalizeAction(action);
  const dangerous =
    (DANGEROUS_ACTIONS as readonly string[]).includes(normalized) || details.destructive === true || details.outsideWorkspace === true;
  const isAgent = details.isAgent === true || !!details.agent || details.caller === "elvy" || details.caller === "agent";
  if (isAgent && normalized === "file_delete") {
    return {
      action: normalized,
      mode,
      allowed: false,
      riskLevel: "critical",
      requiresApproval: false,
      requiresDoubleConfirmation: false,
      reason: ZERO_DELETE_REASON,
    };
  }
  const outside = details.outsideWorkspace === true;
  // Safe mode refuses dangerous actions, except a shell command: that asks
  // for approval, as the settings panel says.
  const refusedInSafe = mode === "safe" && dangerous && normalized !== "shell_execution";
  const allowed = !((outside && mode !== "full") || refusedInSafe);
  let reason: string;
  if (outside && mode !== "full") reason = "Outside-workspace access requires Full System Mode.";
  else if (dangerous) reason = `${normalized} always requires explicit approval.`;
  else reason = `${normalized || "action"} follows ${mode} mode policy.`;
  return {
    action: normalized,
    mode,
    allowed,
    riskLevel: dangerous ? "critical" : "low",
    requiresApproval: dangerous || normalized === "write_file" || given === "shell_exec",
    requiresDoubleConfirmation: dangerous,
    reason,
  };
}

// At start the native flag is off: the stored mode goes to the native side
// once the page loads (and again whenever the security panel mounts).
if (isDesktop) {
  void syncFullControl().catch((error) => console.warn("[Security] Failed to sync system control mode:", errorText(error)));
}

// ---- the safety switch over automatic changes ---------------------------------------

const MAX_REPAIR_ATTEMPTS = 3;
const SAFETY_EVENT = "zemra:safety-switch-changed";
const SAFETY_PAUSE_KEY = "zemra.safety.autonomousPaused.v1";
export const AUTONOMOUS_PAUSED = 'Automatic changes are paused. Turn off "Pause automatic changes" in Settings → Companion to let automatic repairs run again.';
const attemptsUsedUp = (scope: string) => `Repair attempts for ${scope} are used up (${MAX_REPAIR_ATTEMPTS}). Look at the failure yourself, then retry it by hand.`;

// Bounds autonomous repair: a user's pause (kept in storage, so a pause set
// in one window holds in every window), at most three attempts per
// incident, and no re-entry into a call already running.
export class SafetySwitch {
  private paused = false;
  private readonly attempts = new Map<string, number>();
  private readonly active = new Set<string>();

  get isPaused() {
    const stored = readText(SAFETY_PAUSE_KEY);
    return stored === null ? this.paused : stored === "1";
  }

  setPaused(on: boolean) {
    this.paused = on;
    writeText(SAFETY_PAUSE_KEY, on ? "1" : "0");
    if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(SAFETY_EVENT, { detail: { isPaused: on } }));
  }

  // One more repair attempt for an incident: allowed for the first three,
  // and never while paused (a refused attempt is not counted).
  registerAttempt(incidentId: string): { allowed: boolean; currentAttempts: number } {
    const current = this.attempts.get(incidentId) ?? 0;
    if (this.isPaused) return { allowed: false, currentAttempts: current };
    const n = current + 1;
    this.attempts.set(incidentId, n);
    return { allowed: n <= MAX_REPAIR_ATTEMPTS, currentAttempts: n };
  }

  getAttempts(incidentId: string): number {
    return this.attempts.get(incidentId) ?? 0;
  }

  resetAttempts(incidentId?: string) {
    if (incidentId === undefined) this.attempts.clear();
    else this.attempts.delete(incidentId);
  }

  enterCallScope(key: string): boolean {
    if (this.active.has(key)) return false;
    this.active.add(key);
    return true;
  }

  exitCallScope(key: string) {
    this.active.delete(key);
  }

  clearScopes() {
    this.active.clear();
  }

  // Why an automatic repair of `scope` may not start now, or null when it
  // may (the attempt is then counted).
  refuseRepair(scope: string, label = scope): string | null {
    if (this.isPaused) return AUTONOMOUS_PAUSED;
    if (!this.registerAttempt(scope).allowed) return attemptsUsedUp(label);
    return null;
  }

  async guard<T>(scope: string, run: () => Promise<T>): Promise<{ ran: true; value: T } | { ran: false; reason: string }> {
    if (this.isPaused) return { ran: false, reason: AUTONOMOUS_PAUSED };
    if (this.active.has(scope)) return { ran: false, reason: `A repair of ${scope} is already running.` };
    const refused = this.refuseRepair(scope);
    if (refused) return { ran: false, reason: refused };
    this.enterCallScope(scope);
    try {
      return { ran: true, value: await run() };
    } finally {
      this.exitCallScope(scope);
    }
  }
}

// A pause set in another window is announced here too.
if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === SAFETY_PAUSE_KEY) window.dispatchEvent(new CustomEvent(SAFETY_EVENT, { detail: { isPaused: e.newValue === "1" } }));
  });
}

export const safetySwitch = new SafetySwitch();
