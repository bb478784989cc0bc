// The one place where a call that acts (an agent tool, a bot or
// orchestrator step, a plug-in, a work packet, the companion) waits for the
// user. The permission policy of the security setting decides first: allow,
// ask or deny. A call that must ask becomes a pending record under a
// generated id, holding the exact call the user is shown; only the user
// interface answers it (approve, deny, allow always). Approval is never
// read from the call itself: "approved", "approvedTools" and
// "doubleConfirmed" in a call's arguments, details or incoming context are
// dropped, so a model, a page or a remote packet cannot approve itself.
// Pending records live in this page's memory only: a reload or restart
// drops them and their callers' waits end as denied.
import { landsInsideWorkspace } from "../lib/guards";
import { isAbsoluteLike, isWithin } from "../lib/paths";
import { createRecordStore, readText, writeText, type WriteResult } from "../lib/storage";
import { getPermissionDecision, type PermissionDecision, type PermissionDetails } from "./security";

export type ApprovalSurface = "agent" | "bot" | "orchestrator" | "plugin" | "packet" | "companion";

// What a surface asks to do.
export interface ApprovalRequest {
  surface: ApprovalSurface;
  // The tool or operation ("write_file", "run_command", "plugin_install").
  tool: string;
  // The policy's action; the tool name when absent.
  action?: string;
  path?: string;
  command?: string;
  // What the user is shown: a diff, the command line, a summary.
  preview?: string;
  reason?: string;
  // The arguments the call will run with, kept as shown.
  args?: Record<string, unknown>;
  // Further policy details (destructive, outsideWorkspace, ...).
  details?: PermissionDetails;
  // What "allow always" would cover; the path, else the command, else the
  // action.
  scope?: string;
  // The surface's own rule asks the user even where the policy alone would
  // let the call run (a tool marked as needing approval). It can only make
  // a call ask, never let one through.
  ask?: boolean;
  // An edit of a file that the user's approval mode of this surface applies
  // without a dialog ("Edit automatically", or "Auto" for an edit that
  // passed the safety check). The service reads the mode the user picked
  // itself: the flag alone lets nothing through.
  modeApplies?: "edit";
  // The surface that shows this request where the user works (the
  // engineer's permission cards). It changes only where the question is
  // shown, never what an answer does.
  presenter?: string;
}

// The call as the user saw it; a surface runs this copy once approved.
export interface ShownCall {
  readonly surface: ApprovalSurface;
  readonly tool: string;
  readonly action: string;
  readonly path?: string;
  readonly command?: string;
  readonly preview: string;
  readonly args: Readonly<Record<string, unknown>>;
  readonly scope: string;
}

export interface PendingApproval {
  readonly id: string;
  readonly call: ShownCall;
  readonly reason: string;
  readonly riskLevel: PermissionDecision["riskLevel"];
  readonly needsSecondConfirmation: boolean;
  readonly createdAt: string;
  readonly presenter?: string;
}

export type ApprovalAnswer =
  | { approved: true; id: string; call: ShownCall; secondConfirmation: boolean; always: boolean }
  | { approved: false; id: string; call: ShownCall; reason: string };

export type ApprovalOutcome =
  | { status: "allowed"; call: ShownCall; decision: PermissionDecision; standing: boolean }
  | { status: "denied"; call: ShownCall; decision: PermissionDecision; reason: string }
  | { status: "pending"; id: string; call: ShownCall; decision: PermissionDecision; answer: Promise<ApprovalAnswer> };

export type AnswerResult = { ok: true } | { ok: false; error: string };

export const NOT_FOUND = "Approval not found or already answered.";
export const DROPPED = "The approval request was dropped.";
export const TOO_MANY = "Too many approvals are waiting: answer or deny some first.";
export const MAX_PENDING = 100;

// Names a call may carry that claim an approval the user never gave.
export const APPROVAL_CLAIMS = ["approved", "approvedTools", "doubleConfirmed", "confirmation"] as const;

export function stripApprovalClaims<T extends Record<string, unknown>>(value: T | null | undefined): Omit<T, (typeof APPROVAL_CLAIMS)[number]> {
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value ?? {})) {
    if (!(APPROVAL_CLAIMS as readonly string[]).includes(key)) out[key] = item;
  }
  return out as Omit<T, (typeof APPROVAL_CLAIMS)[number]>;
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const item of Object.values(value as Record<string, unknown>)) deepFreeze(item);
  }
  return value;
}

// A copy the caller cannot change after the user saw it; null when the
// arguments cannot be copied (a cycle through something not cloneable).
function copyArgs(args: Record<string, unknown> | undefined): Record<string, unknown> | null {
  const stripped = stripApprovalClaims(args);
  try {
    return structuredClone(stripped);
  } catch {
    try {
      // Functions and the like are not part of what can be shown.
      return JSON.parse(JSON.stringify(stripped)) as Record<string, unknown>;
    } catch {
      return null;
    }
  }
}

export const UNSHOWABLE = "The call's arguments cannot be shown, so it cannot be approved.";

function newId(): string {
  const c = globalThis.crypto;
  if (c?.randomUUID) return `approval-${c.randomUUID()}`;
  const bytes = new Uint8Array(16);
  c.getRandomValues(bytes);
  return `approval-${[...bytes].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

function shownCall(request: ApprovalRequest): { call: ShownCall; showable: boolean } {
  const action = String(request.action || request.tool || "");
  const path = typeof request.path === "string" && request.path ? request.path : undefined;
  const command = typeof request.command === "string" && request.command ? request.command : undefined;
  const args = copyArgs(request.args);
  const call: ShownCall = deepFreeze({
    surface: request.surface,
    tool: String(request.tool ?? ""),
    action,
    ...(path ? { path } : {}),
    ...(command ? { command } : {}),
    preview: String(request.preview ?? command ?? path ?? ""),
    args: args ?? {},
    scope: String(request.scope || path || command || action),
  });
  return { call, showable: args !== null };
}

// The policy's view of a call. Every surface here acts on its own, so the
// zero-delete rule always applies; a path outside the workspace counts as
// such whatever the caller says.
function decide(call: ShownCall, details: PermissionDetails | undefined): PermissionDecision {
  const given = stripApprovalClaims(details ?? {}) as PermissionDetails;
  const outside = given.outsideWorkspace === true || (!!call.path && !landsInsideWorkspace(call.path));
  return getPermissionDecision(call.action, {
    ...given,
    ...(call.command ? { command: call.command } : {}),
    outsideWorkspace: outside,
    isAgent: true,
    caller: call.surface,
  });
}

// ---- the approval mode the user picked ---------------------------------------------

// How the agent asks, chosen by the user in the chat's or the coding
// panel's picker (one choice shared by both). Only that picker writes it.
export type ApprovalMode = "manual" | "auto_edit" | "plan" | "auto";
export const APPROVAL_MODES: ReadonlyArray<{ id: ApprovalMode; label: string; description: string }> = [
  { id: "manual", label: "Manual", description: "Ask for approval before making each edit" },
  { id: "auto_edit", label: "Edit automatically", description: "Apply edits without asking, and show every diff" },
  { id: "plan", label: "Plan", description: "Explore and present a plan before changing anything" },
  { id: "auto", label: "Auto", description: "Approve actions that pass a safety check, pause for anything risky" },
];

export const approvalModeKey = (surface: string) => `zemra.approvalMode.v1.${surface}`;

export function getApprovalMode(surface: string): ApprovalMode {
  const v = readText(approvalModeKey(surface));
  return APPROVAL_MODES.some((m) => m.id === v) ? (v as ApprovalMode) : "auto";
}

const modeListeners = new Set<(surface: string, mode: ApprovalMode) => void>();

export function setApprovalMode(surface: string, mode: ApprovalMode): WriteResult {
  const stored = writeText(approvalModeKey(surface), mode);
  if (stored.ok) for (const l of modeListeners) l(surface, mode);
  return stored;
}

// This page's changes and other windows' changes alike.
export function onApprovalModeChange(listener: (surface: string, mode: ApprovalMode) => void): () => void {
  modeListeners.add(listener);
  const onStorage = (e: StorageEvent) => {
    const m = e.key ? /^zemra\.approvalMode\.v1\.(.+)$/.exec(e.key) : null;
    if (m) listener(m[1], getApprovalMode(m[1]));
  };
  if (typeof window !== "undefined") window.addEventListener("storage", onStorage);
  return () => {
    modeListeners.delete(listener);
    if (typeof window !== "undefined") window.removeEventListener("storage", onStorage);
  };
}

// "Plan" too: its surface asks nothing while the plan waits, and goes on as
// under "Auto" once the user approved the plan.
const appliesEdits = (mode: ApprovalMode) => mode !== "manual";

// ---- standing "allow always" choices ---------------------------------------------

export interface StandingApproval {
  id: string;
  surface: ApprovalSurface;
  tool: string;
  scope: string;
  createdAt: string;
}

export const STANDING_KEY = "zemra.approvals.allowAlways.v1";

function isStanding(v: unknown): v is StandingApproval {
  const r = v as StandingApproval;
  return !!r && typeof r.surface === "string" && typeof r.tool === "string" && typeof r.scope === "string" && !!r.scope;
}

const standing = createRecordStore<StandingApproval>(STANDING_KEY, { accept: isStanding, max: 500 });

function covers(rule: StandingApproval, call: ShownCall): boolean {
  if (rule.surface !== call.surface || rule.tool !== call.tool) return false;
  if (call.path && isAbsoluteLike(rule.scope)) return isWithin(rule.scope, call.path);
  return rule.scope === call.scope;
}

export function listStandingApprovals(): StandingApproval[] {
  return standing.list();
}

export function revokeStandingApproval(id: string): WriteResult {
  return standing.remove(id);
}

// This page's changes and other windows' changes alike.
export function onStandingApprovalsChange(listener: (rules: StandingApproval[]) => void): () => void {
  return standing.subscribe(listener);
}

// ---- pending records --------------------------------------------------------------

interface Entry {
  record: PendingApproval;
  details: PermissionDetails | undefined;
  settle: (answer: ApprovalAnswer) => void;
}

const pending = new Map<string, Entry>();
const listeners = new Set<(records: PendingApproval[]) => void>();

export function listPendingApprovals(): PendingApproval[] {
  return [...pending.values()].map((e) => e.record);
}

export function subscribePendingApprovals(listener: (records: PendingApproval[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The presenters on screen now. While one is, the approval prompt leaves
// the requests that name it to it; once it is gone they are asked there.
const presenters = new Map<string, number>();

export function presentApprovals(presenter: string): () => void {
  presenters.set(presenter, (presenters.get(presenter) ?? 0) + 1);
  changed();
  let gone = false;
  return () => {
    if (gone) return;
    gone = true;
    const left = (presenters.get(presenter) ?? 1) - 1;
    if (left > 0) presenters.set(presenter, left);
    else presenters.delete(presenter);
    changed();
  };
}

export function shownByPresenter(record: PendingApproval): boolean {
  return !!record.presenter && presenters.has(record.presenter);
}

function changed(): void {
  const records = listPendingApprovals();
  for (const l of listeners) {
    try {
      l(records);
    } catch (error) {
      console.warn("[Approvals] A listener failed:", error);
    }
  }
}

// Asks the policy and, when it says ask, waits for the user. Nothing the
// request carries besides the call itself is read.
export function requestApproval(request: ApprovalRequest): ApprovalOutcome {
  const { call, showable } = shownCall(request);
  const decision = decide(call, request.details);
  if (!decision.allowed) return { status: "denied", call, decision, reason: decision.reason };
  if (!showable) return { status: "denied", call, decision, reason: UNSHOWABLE };
  if (!decision.requiresApproval && request.ask !== true) return { status: "allowed", call, decision, standing: false };
  // An edit inside the workspace under the agent's mode, when that mode
  // applies edits; only the agent's surfaces have the picker.
  if (request.modeApplies === "edit" && request.ask !== true && !decision.requiresDoubleConfirmation && call.action === "write_file" && call.surface === "agent" && appliesEdits(getApprovalMode(call.surface))) {
    return { status: "allowed", call, decision, standing: true };
  }
  if (!decision.requiresDoubleConfirmation && standing.list().some((rule) => covers(rule, call))) {
    return { status: "allowed", call, decision, standing: true };
  }
  if (pending.size >= MAX_PENDING) return { status: "denied", call, decision, reason: TOO_MANY };
  const id = newId();
  let settle!: (answer: ApprovalAnswer) => void;
  const answer = new Promise<ApprovalAnswer>((resolve) => (settle = resolve));
  const record: PendingApproval = deepFreeze({
    id,
    call,
    reason: String(request.reason || decision.reason),
    riskLevel: decision.riskLevel,
    needsSecondConfirmation: decision.requiresDoubleConfirmation,
    createdAt: new Date().toISOString(),
    ...(request.presenter ? { presenter: String(request.presenter) } : {}),
  });
  pending.set(id, { record, details: request.details ? stripApprovalClaims(request.details) : undefined, settle });
  changed();
  return { status: "pending", id, call, decision, answer };
}

// The same, as one wait: true only when the policy allows the call or the
// user approved it.
export async function awaitApproval(request: ApprovalRequest): Promise<{ approved: boolean; reason: string; call: ShownCall }> {
  const outcome = requestApproval(request);
  if (outcome.status === "allowed") return { approved: true, reason: outcome.decision.reason, call: outcome.call };
  if (outcome.status === "denied") return { approved: false, reason: outcome.reason, call: outcome.call };
  const answer = await outcome.answer;
  return answer.approved ? { approved: true, reason: "Approved by user.", call: answer.call } : { approved: false, reason: answer.reason, call: answer.call };
}

function finish(id: string, answer: (record: PendingApproval) => ApprovalAnswer): AnswerResult {
  const entry = pending.get(id);
  if (!entry) return { ok: false, error: NOT_FOUND };
  pending.delete(id);
  entry.settle(answer(entry.record));
  changed();
  return { ok: true };
}

// The surface that asked withdraws its request (its task was cancelled).
// It can only ever end as denied.
export function cancelApproval(id: string, reason = "Cancelled."): AnswerResult {
  return finish(id, (r) => ({ approved: false, id, call: r.call, reason }));
}

function approve(id: string, options: { secondConfirmation?: boolean } = {}): AnswerResult {
  const entry = pending.get(id);
  if (!entry) return { ok: false, error: NOT_FOUND };
  const { record } = entry;
  // The mode may have changed while the request waited.
  const now = decide(record.call, entry.details);
  if (!now.allowed) {
    finish(id, (r) => ({ approved: false, id, call: r.call, reason: now.reason }));
    return { ok: false, error: now.reason };
  }
  const second = options.secondConfirmation === true;
  if ((record.needsSecondConfirmation || now.requiresDoubleConfirmation) && !second) {
    return { ok: false, error: `${record.call.tool} requires a second confirmation.` };
  }
  return finish(id, (r) => ({ approved: true, id, call: r.call, secondConfirmation: second, always: false }));
}

function deny(id: string, reason = "Denied by user."): AnswerResult {
  return finish(id, (r) => ({ approved: false, id, call: r.call, reason }));
}

// Approves and remembers the choice for this surface, tool and scope (the
// scope the user picked, else the call's). Calls that need a second
// confirmation are asked about every time.
function allowAlways(id: string, scope?: string): AnswerResult {
  const entry = pending.get(id);
  if (!entry) return { ok: false, error: NOT_FOUND };
  const { call } = entry.record;
  if (entry.record.needsSecondConfirmation) {
    return { ok: false, error: `${call.tool} is asked about every time: it cannot be allowed always.` };
  }
  const chosen = String(scope || call.scope);
  const rule: StandingApproval = {
    id: `${call.surface}|${call.tool}|${chosen}`,
    surface: call.surface,
    tool: call.tool,
    scope: chosen,
    createdAt: new Date().toISOString(),
  };
  const stored = standing.put(rule);
  if (!stored.ok) return { ok: false, error: stored.error };
  return finish(id, (r) => ({ approved: true, id, call: r.call, secondConfirmation: false, always: true }));
}

// The answers, for the user interface only: a component calls these from
// the user's click. Nothing that a model, a page or a packet drives may
// import them.
export const approvalAnswers = Object.freeze({ approve, deny, allowAlways });

// A reload ends every wait of this page as denied rather than leaving a
// surface hanging on an answer that can no longer come.
if (typeof window !== "undefined") {
  window.addEventListener("pagehide", () => {
    for (const id of [...pending.keys()]) finish(id, (r) => ({ approved: false, id, call: r.call, reason: DROPPED }));
  });
}
