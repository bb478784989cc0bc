// Background agents that turn file, git, runtime and test events into
// findings. A finding only suggests: any fix must be approved first.
import { readJson, writeJson } from "../../lib/storage";
import { getSystemControlMode } from "../security";
import { ZemNotifications } from "../systemNotifications";
import { errorText } from "../../lib/invoke";
import { sanitizeIncidentText, sanitizeIncidentValue } from "./health";
import { listenForAgentFailures } from "./selfHealing";

export const AGENTS_KEY = "zemra.aiCore.backgroundAgents";
export const FINDINGS_KEY = "zemra.aiCore.backgroundFindings";
export const MAX_FINDINGS = 200;
export const ANNOUNCE_REPEAT_MS = 60_000;

export interface WatcherEvent {
  watcher: "file" | "git" | "runtime" | "test";
  type: string;
  path?: string;
  message?: string;
  failed?: number;
  at: string;
  raw: unknown;
}

type Sink = (e: WatcherEvent) => void;

abstract class Watcher {
  abstract readonly kind: WatcherEvent["watcher"];
  protected readonly sinks = new Set<Sink>();
  protected running = false;
  subscribe(s: Sink) {
    this.sinks.add(s);
    return () => this.sinks.delete(s);
  }
  start() {
    this.running = true;
  }
  stop() {
    this.running = false;
  }
  protected emit(e: WatcherEvent | null): WatcherEvent | null {
    if (!e) return null;
    if (this.running) for (const s of this.sinks) s(e);
    return e;
  }
  abstract ingest(change: Record<string, unknown>): WatcherEvent | null;
}

const lastPart = (p: string) => p.replace(/\\/g, "/").split("/").filter(Boolean).pop() ?? "";

export function isCriticalFile(path: string): boolean {
  const name = lastPart(path).toLowerCase();
  const norm = path.replace(/\\/g, "/").toLowerCase();
  return (
    name === "package.json" ||
    name === "package-lock.json" ||
    name.startsWith("vite.config") ||
    name === "zemora.conf.json" ||
    /(?:^|\/)src-native\/cargo\.toml$/.test(norm) ||
    name.startsWith("auth") ||
    name.startsWith("security")
  );
}

export class FileWatcher extends Watcher {
  readonly kind = "file" as const;
  private readonly threshold: number;
  private readonly handler = (e: Event) => void this.ingest(((e as CustomEvent).detail ?? {}) as Record<string, unknown>);
  constructor(o: { largeChangeThreshold?: number } = {}) {
    super();
    this.threshold = o.largeChangeThreshold ?? 500;
  }
  start() {
    if (this.running) return;
    super.start();
    if (typeof window !== "undefined") for (const n of ["zem:fs_change", "zemra:artifact-changed"]) window.addEventListener(n, this.handler);
  }
  stop() {
    super.stop();
    if (typeof window !== "undefined") for (const n of ["zem:fs_change", "zemra:artifact-changed"]) window.removeEventListener(n, this.handler);
  }
  ingest(change: Record<string, unknown>): WatcherEvent | null {
    const path = String(change.path ?? change.filePath ?? change.from ?? "");
    const norm = path.replace(/\\/g, "/");
    // The app's own state folder (logs, runs, artifacts) is not project work.
    if (!path || /(?:^|\/)\.env(?:\.|$)/.test(norm) || /(?:^|\/)\.zemra(?:\/|$)/.test(norm)) return null;
    const op = String(change.operation ?? change.command ?? change.type ?? "modified").toLowerCase();
    const size = Number(change.linesChanged ?? change.changeSize ?? change.sizeDelta ?? 0) || 0;
    let type = "file_changed";
    if (/delete|remove/.test(op)) type = "file_deleted";
    else if (/create|new|add/.test(op)) type = "file_created";
    else if (isCriticalFile(path)) type = "critical_file_changed";
    else if (size >= this.threshold) type = "large_change";
    return this.emit({ watcher: "file", type, path, at: new Date().toISOString(), raw: change });
  }
}

export class GitWatcher extends Watcher {
  readonly kind = "git" as const;
  private readonly threshold: number;
  constructor(o: { largeCommitThreshold?: number } = {}) {
    super();
    this.threshold = o.largeCommitThreshold ?? 20;
  }
  ingest(change: Record<string, unknown>): WatcherEvent | null {
    const files = ((change.files ?? change.changedFiles ?? []) as unknown[]).map(String);
    const lines = Number(change.linesChanged ?? change.lines ?? 0) || 0;
    let type = "commit";
    if (files.some((f) => /(?:package\.json|package-lock\.json|Cargo\.toml|Cargo\.lock|requirements\.txt)$/.test(f))) type = "dependency_update";
    else if (files.some((f) => f.replace(/\\/g, "/").split("/").some((p) => /^(?:vite\.config|zemora\.conf|tsconfig|eslint)/.test(p)) || f.includes(".github/workflows"))) type = "config_change";
    else if (files.length >= this.threshold || lines >= 1_000) type = "large_commit";
    return this.emit({ watcher: "git", type, at: new Date().toISOString(), raw: change });
  }
}

export class RuntimeWatcher extends Watcher {
  readonly kind = "runtime" as const;
  private readonly handler = (e: Event) => void this.ingest(((e as CustomEvent).detail ?? {}) as Record<string, unknown>);
  start() {
    if (this.running) return;
    super.start();
    if (typeof window !== "undefined") window.addEventListener("zemra:runtime-event", this.handler);
  }
  stop() {
    super.stop();
    if (typeof window !== "undefined") window.removeEventListener("zemra:runtime-event", this.handler);
  }
  ingest(change: Record<string, unknown>): WatcherEvent | null {
    const text = ["status", "message", "error", "type"].map((k) => String(change[k] ?? "")).join(" ").toLowerCase();
    let type = "runtime_event";
    if (/crash|exception|fatal/.test(text)) type = "crash";
    else if (/build/.test(text) && /fail|error|blocked/.test(text)) type = "build_failure";
    else if (/test/.test(text) && /fail|error/.test(text)) type = "test_failure";
    return this.emit({ watcher: "runtime", type, message: String(change.message ?? change.error ?? ""), at: new Date().toISOString(), raw: change });
  }
}

export class TestWatcher extends Watcher {
  readonly kind = "test" as const;
  ingest(change: Record<string, unknown>): WatcherEvent | null {
    const failed = Number(change.failed ?? 0) || 0;
    const passed = Number(change.passed ?? 0) || 0;
    const status = String(change.status ?? "").toLowerCase();
    const type = failed > 0 || /fail|error/.test(status) ? "test_failure" : passed > 0 || status === "passed" ? "tests_passed" : "test_event";
    return this.emit({ watcher: "test", type, failed, at: new Date().toISOString(), raw: change });
  }
}

export interface BackgroundAgent {
  id: string;
  name: string;
  type: string;
  enabled: boolean;
  triggers: string[];
  status: "idle" | "paused" | "disabled" | "finding_ready";
  lastRun: string | null;
  nextRun: string | null;
  // The agent asks the model to review each finding it makes (off unless
  // the user turns it on).
  autoReview?: boolean;
}

const BUILT_IN: BackgroundAgent[] = (
  [
    ["security_agent", "Security Agent", ["critical_file_changed", "dependency_update", "large_change"]],
    ["code_quality_agent", "Code Quality Agent", ["large_change", "file_created", "large_commit"]],
    ["test_agent", "Test Agent", ["test_failure", "critical_file_changed"]],
    ["dependency_agent", "Dependency Agent", ["dependency_update"]],
    ["architecture_agent", "Architecture Agent", ["config_change", "large_commit", "file_created"]],
    ["performance_agent", "Performance Agent", ["build_failure", "crash", "large_change"]],
  ] as Array<[string, string, string[]]>
).map(([id, name, triggers]) => ({ id, name, type: id.replace(/_agent$/, ""), enabled: true, triggers, status: "idle", lastRun: null, nextRun: null }));

export interface BackgroundFinding {
  id: string;
  agentId: string;
  agentName: string;
  type: string;
  severity: "critical" | "warning" | "info";
  message: string;
  suggestion: string;
  action: "suggest";
  requiresApproval: true;
  systemControlMode: string;
  event: WatcherEvent;
  createdAt: string;
  // The agent's review by the model, once one ended.
  review?: FindingReview;
}

export interface FindingReview {
  status: "done" | "failed";
  text: string;
  at: string;
}

export function severityOf(type: string): BackgroundFinding["severity"] {
  if (type === "crash" || type === "critical_file_changed") return "critical";
  if (["test_failure", "build_failure", "dependency_update", "large_change", "large_commit"].includes(type)) return "warning";
  return "info";
}

export function findingMessage(agentName: string, e: WatcherEvent): string {
  const path = e.path || "A project file";
  switch (e.type) {
    case "critical_file_changed":
      return `Critical file changed: ${e.path}`;
    case "large_change":
      return `${path} changed significantly`;
    case "file_created":
      return /api|route|controller/i.test(e.path ?? "") ? `New API endpoint file added: ${e.path}` : `New project file added: ${e.path}`;
    case "file_deleted":
      return `Project file deleted: ${e.path}`;
    case "dependency_update":
      return "Project dependencies changed; review security and compatibility.";
    case "config_change":
      return "Project configuration changed.";
    case "large_commit":
      return "A large commit may need architecture and quality review.";
    case "build_failure":
      return `Build failure detected${e.message ? `: ${e.message}` : "."}`;
    case "test_failure":
      return `Test failure detected${e.failed ? ` (${e.failed} failed)` : "."}`;
    case "crash":
      return `Runtime crash detected${e.message ? `: ${e.message}` : "."}`;
    default:
      return `${agentName} observed ${e.type}.`;
  }
}

export function listBackgroundFindings(o: { severity?: string; since?: string | number; limit?: number } = {}): BackgroundFinding[] {
  const list = readJson<unknown>(FINDINGS_KEY, []);
  const since = o.since ? new Date(o.since).getTime() : 0;
  return (Array.isArray(list) ? (list as BackgroundFinding[]) : [])
    .filter((f) => f && typeof f.id === "string")
    .filter((f) => (!o.severity || f.severity === o.severity) && (!since || new Date(f.createdAt).getTime() >= since))
    .slice(0, o.limit ?? 100);
}

export function answerFindingsQuestion(question: string, now = new Date()): string {
  const q = question.toLowerCase();
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const found = listBackgroundFindings({ ...(/\b(?:today|changed)\b/.test(q) ? { since: midnight.getTime() } : {}), ...(/\b(?:security|risk)\b/.test(q) ? { severity: "critical" } : {}), limit: 5 });
  return found.length ? found.map((f) => `${f.severity}: ${f.message}`).join(" ") : "No matching background agent findings.";
}

// What a background agent's review asks of the model; the answer is text.
export type BackgroundAgentRunner = (request: { agent: BackgroundAgent; finding: BackgroundFinding; system: string; prompt: string; signal: AbortSignal }) => Promise<string>;

export const REVIEW_TIMEOUT_MS = 90_000;
export const MAX_WAITING_REVIEWS = 3;
export const REVIEW_STOPPED = "Stopped: the background agents were paused.";
export const REVIEW_SWITCHED_OFF = "Stopped: the agent was switched off.";
export const NO_REVIEW_TEXT = "The model returned no review.";
export const AGENTS_PAUSED = "The background agents are paused. Resume them to let an agent work again.";
export const agentSwitchedOff = (name: string) => `${name} is switched off. Switch it on to let it work.`;
const reviewsWaiting = (name: string) => `${name} already has ${MAX_WAITING_REVIEWS} reviews waiting. Try again when one has finished.`;

// A review through the page's model accounts: one call, no tools.
const modelReview: BackgroundAgentRunner = async ({ system, prompt, signal }) => {
  const { accountManager } = await import("../providers/AccountManager");
  return (await accountManager().call(prompt, { system, maxTokens: 400, signal })).result;
};

// What the model is told: the agent's role, the finding and the event's
// details with their secrets removed, and that it can only advise.
export function reviewRequest(agent: BackgroundAgent, f: BackgroundFinding): { system: string; prompt: string } {
  const details = [
    ["watcher", f.event?.watcher],
    ["event", f.type],
    ["path", f.event?.path],
    ["message", f.event?.message],
    ["failed", f.event?.failed ? String(f.event.failed) : ""],
  ]
    .filter(([, v]) => v)
    .map(([k, v]) => `${k}: ${sanitizeIncidentText(String(v)).slice(0, 500)}`)
    .join("\n");
  return {
    system: `You are ${agent.name}, a background reviewer in the user's code workspace. You cannot read files, run commands or change anything, and nothing has been changed for you. Advise only; any fix must be approved by the user before it is applied.`,
    prompt: `A watcher reported this ${f.severity} finding: ${sanitizeIncidentText(f.message)}\n${details}\n\nIn at most five short lines, say what the user should check first and what could go wrong if it is left as it is.`,
  };
}

export class BackgroundAgentManager {
  private readonly watchers: Watcher[];
  private detach: Array<() => void> = [];
  private running = false;
  // Set when a pause could not be stored: this page stays paused anyway.
  private pausedHere = false;
  private readonly listeners = new Set<(f: BackgroundFinding) => void>();
  private readonly changeListeners = new Set<() => void>();

  private readonly systemNotify: (title: string, body: string, type: "info" | "warn" | "error") => Promise<unknown>;
  private readonly agentRunner: BackgroundAgentRunner;
  private readonly now: () => number;
  // When each finding text last reached the desktop: several agents answer
  // one event, and a saved file fires its change more than once.
  private readonly announced = new Map<string, number>();
  // The same, for the reviews an agent asks for by itself.
  private readonly reviewed = new Map<string, number>();
  // Reviews running or waiting, per agent, and the findings they are for.
  private readonly queues = new Map<string, Promise<void>>();
  private readonly waiting = new Map<string, string>();
  private readonly inFlight = new Map<string, { agentId: string; controller: AbortController }>();

  constructor(
    o: {
      watchers?: Watcher[];
      fileWatcherOptions?: { largeChangeThreshold?: number };
      gitWatcherOptions?: { largeCommitThreshold?: number };
      systemNotify?: (title: string, body: string, type: "info" | "warn" | "error") => Promise<unknown>;
      agentRunner?: BackgroundAgentRunner;
      now?: () => number;
    } = {},
  ) {
    this.watchers = o.watchers ?? [new FileWatcher(o.fileWatcherOptions), new GitWatcher(o.gitWatcherOptions), new RuntimeWatcher(), new TestWatcher()];
    this.systemNotify = o.systemNotify ?? ((title, body, type) => ZemNotifications.send(title, body, type));
    this.agentRunner = o.agentRunner ?? modelReview;
    this.now = o.now ?? Date.now;
    // A pause or a switch set in another window holds here too.
    if (typeof window !== "undefined")
      window.addEventListener("storage", (e) => {
        if (e.key !== AGENTS_KEY) return;
        if (this.isPaused) this.stopReviews();
        this.changed();
      });
  }

  private announce(f: BackgroundFinding) {
    const at = this.now();
    for (const [k, t] of this.announced) if (at - t >= ANNOUNCE_REPEAT_MS) this.announced.delete(k);
    const key = `${f.severity}\u0000${f.message}`;
    if (this.announced.has(key)) return;
    this.announced.set(key, at);
    void this.systemNotify(f.agentName, f.message, f.severity === "critical" ? "error" : f.severity === "warning" ? "warn" : "info").catch(() => undefined);
  }

  get isRunning() {
    return this.running && !this.isPaused;
  }

  // Paused as the stored agents say (so a pause outlives the page and holds
  // in every window), or here when the pause could not be stored.
  get isPaused() {
    return this.pausedHere || this.listAgents().some((a) => a.enabled && a.status === "paused");
  }

  listAgents(): BackgroundAgent[] {
    const stored = readJson<unknown>(AGENTS_KEY, []);
    const overrides = new Map((Array.isArray(stored) ? (stored as BackgroundAgent[]) : []).filter((a) => a && typeof a.id === "string").map((a) => [a.id, a]));
    return BUILT_IN.map((a) => ({ ...a, ...(overrides.get(a.id) ?? {}) }));
  }

  private saveAgents(agents: BackgroundAgent[]): boolean {
    try {
      writeJson(AGENTS_KEY, agents);
      return true;
    } catch {
      // A full storage never stops the agents.
      return false;
    } finally {
      this.changed();
    }
  }

  listFindings(o?: Parameters<typeof listBackgroundFindings>[0]) {
    return listBackgroundFindings(o);
  }

  subscribe(l: (f: BackgroundFinding) => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  // Told of every change the views show: a pause, a switch, a finding, a review.
  onChange(l: () => void) {
    this.changeListeners.add(l);
    return () => void this.changeListeners.delete(l);
  }

  private changed() {
    for (const l of this.changeListeners) {
      try {
        l();
      } catch {
        // A view that fails never stops the agents.
      }
    }
  }

  private attach() {
    this.detach = this.watchers.map((w) => w.subscribe((e) => void this.handleEvent(e)));
    for (const w of this.watchers) w.start();
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.attach();
    this.saveAgents(this.listAgents());
  }

  stop() {
    for (const w of this.watchers) w.stop();
    for (const d of this.detach) d();
    this.detach = [];
    this.running = false;
    this.changed();
  }

  // Every enabled agent stops working: events are ignored and running
  // reviews are stopped until `resume`.
  // Answers whether the pause was stored (else it holds in this page only).
  pause(): boolean {
    const stored = this.saveAgents(this.listAgents().map((a) => ({ ...a, status: a.enabled ? "paused" : "disabled" })));
    this.pausedHere = !stored;
    this.stopReviews();
    return stored;
  }

  // Answers whether the agents run again everywhere (a failed write leaves
  // the stored pause in place).
  resume(): boolean {
    this.pausedHere = false;
    const stored = this.saveAgents(this.listAgents().map((a) => ({ ...a, status: a.enabled ? "idle" : "disabled" })));
    if (this.running && !this.detach.length) this.attach();
    return stored;
  }

  // Switches one agent on or off; an agent switched on while the others
  // are paused is paused too. Answers whether the switch was stored.
  setEnabled(id: string, enabled: boolean): boolean {
    const paused = this.isPaused;
    const stored = this.saveAgents(this.listAgents().map((a) => (a.id === id ? { ...a, enabled, status: !enabled ? "disabled" : paused ? "paused" : "idle" } : a)));
    if (!enabled) this.stopReviews(id);
    return stored;
  }

  setAutoReview(id: string, on: boolean): boolean {
    return this.saveAgents(this.listAgents().map((a) => (a.id === id ? { ...a, autoReview: on } : a)));
  }

  isReviewing(findingId: string) {
    return this.inFlight.has(findingId) || this.waiting.has(findingId);
  }

  private stopReviews(agentId?: string) {
    for (const run of this.inFlight.values()) if (!agentId || run.agentId === agentId) run.controller.abort(agentId ? "switched_off" : "paused");
    for (const [findingId, owner] of this.waiting) if (!agentId || owner === agentId) this.waiting.delete(findingId);
    this.changed();
  }

  private storeReview(findingId: string, review: FindingReview) {
    try {
      const list = listBackgroundFindings({ limit: MAX_FINDINGS });
      writeJson(FINDINGS_KEY, list.map((f) => (f.id === findingId ? { ...f, review } : f)));
    } catch {
      // A full storage loses the review's record, never the review shown.
    }
  }

  // Asks the finding's agent for a review: refused while the agents are
  // paused or the agent is switched off; one review at a time per agent,
  // a few more waiting. Answers null when it is queued, else why not.
  reviewFinding(findingId: string): string | null {
    const finding = listBackgroundFindings({ limit: MAX_FINDINGS }).find((f) => f.id === findingId);
    if (!finding) return "This finding is no longer stored.";
    const agent = this.listAgents().find((a) => a.id === finding.agentId);
    if (!agent) return "This finding's agent is not known here.";
    if (this.isPaused) return AGENTS_PAUSED;
    if (!agent.enabled) return agentSwitchedOff(agent.name);
    if (this.isReviewing(findingId)) return null;
    const queued = [...this.waiting.values()].filter((owner) => owner === agent.id).length;
    if (queued >= MAX_WAITING_REVIEWS) return reviewsWaiting(agent.name);
    this.waiting.set(findingId, agent.id);
    const before = this.queues.get(agent.id) ?? Promise.resolve();
    const next = before.then(() => this.runReview(agent.id, finding));
    this.queues.set(agent.id, next);
    void next.finally(() => this.queues.get(agent.id) === next && this.queues.delete(agent.id));
    this.changed();
    return null;
  }

  private async runReview(agentId: string, finding: BackgroundFinding) {
    // Taken off the queue by a pause or a switch while it waited.
    if (!this.waiting.delete(finding.id)) return;
    const agent = this.listAgents().find((a) => a.id === agentId);
    if (!agent || !agent.enabled || this.isPaused) return this.changed();
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort("timeout"), REVIEW_TIMEOUT_MS);
    this.inFlight.set(finding.id, { agentId, controller });
    this.changed();
    let review: FindingReview;
    try {
      const { system, prompt } = reviewRequest(agent, finding);
      const text = String((await this.agentRunner({ agent, finding, system, prompt, signal: controller.signal })) ?? "").trim();
      review = controller.signal.aborted ? this.stoppedReview(controller) : { status: text ? "done" : "failed", text: text || NO_REVIEW_TEXT, at: new Date(this.now()).toISOString() };
    } catch (error) {
      review = controller.signal.aborted ? this.stoppedReview(controller) : { status: "failed", text: `The review failed: ${sanitizeIncidentText(errorText(error))}`, at: new Date(this.now()).toISOString() };
    } finally {
      clearTimeout(timer);
      this.inFlight.delete(finding.id);
    }
    this.storeReview(finding.id, review);
    this.changed();
  }

  private stoppedReview(controller: AbortController): FindingReview {
    const at = new Date(this.now()).toISOString();
    if (controller.signal.reason === "timeout") return { status: "failed", text: `The review took longer than ${REVIEW_TIMEOUT_MS / 1000} seconds and was stopped.`, at };
    return { status: "failed", text: controller.signal.reason === "switched_off" ? REVIEW_SWITCHED_OFF : REVIEW_STOPPED, at };
  }

  // The git and test watchers hear of commits and test runs from the views
  // that make them; a change reaches the agents only while they run.
  ingest(kind: "git" | "test", change: Record<string, unknown>): WatcherEvent | null {
    const w = this.watchers.find((x) => x.kind === kind);
    return w ? w.ingest(change) : null;
  }

  handleEvent(given: WatcherEvent): BackgroundFinding[] {
    if (!this.running || this.isPaused) return [];
    // A run's error line can hold a credential: findings are stored and shown.
    const e = sanitizeIncidentValue(given);
    const agents = this.listAgents();
    const out: BackgroundFinding[] = [];
    const reviews: BackgroundFinding[] = [];
    for (const a of agents) {
      if (!a.enabled || a.status === "paused" || a.status === "disabled" || !a.triggers.includes(e.type)) continue;
      const severity = severityOf(e.type);
      const finding: BackgroundFinding = {
        id: `finding-${Date.now()}-${Math.random().toString(36).slice(2, 7)}`,
        agentId: a.id,
        agentName: a.name,
        type: e.type,
        severity,
        message: findingMessage(a.name, e),
        suggestion: `Review this finding with ${a.name}. Any fix must be approved before it is applied.`,
        action: "suggest",
        requiresApproval: true,
        systemControlMode: getSystemControlMode(),
        event: e,
        createdAt: new Date().toISOString(),
      };
      a.status = "finding_ready";
      a.lastRun = finding.createdAt;
      out.push(finding);
      if (a.autoReview && this.firstReviewOf(finding)) reviews.push(finding);
      for (const l of this.listeners) {
        try {
          l(finding);
        } catch {
          // ignored
        }
      }
      if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("zemra:background-finding", { detail: finding }));
      this.announce(finding);
    }
    if (out.length) {
      try {
        writeJson(FINDINGS_KEY, [...out, ...listBackgroundFindings({ limit: MAX_FINDINGS })].slice(0, MAX_FINDINGS));
      } catch {
        // A full storage loses the record, never the event.
      }
      this.saveAgents(agents);
      for (const f of reviews) this.reviewFinding(f.id);
    }
    return out;
  }

  // One review of a finding text per agent within the repeat window: a
  // saved file fires its change more than once.
  private firstReviewOf(f: BackgroundFinding): boolean {
    const at = this.now();
    for (const [k, t] of this.reviewed) if (at - t >= ANNOUNCE_REPEAT_MS) this.reviewed.delete(k);
    const key = `${f.agentId}\u0000${f.type}\u0000${f.message}`;
    if (this.reviewed.has(key)) return false;
    this.reviewed.set(key, at);
    return true;
  }
}

export const backgroundAgentManager = new BackgroundAgentManager();

// This module loads when the page starts: from then on the coding agent's
// failed tool calls reach the incident record.
listenForAgentFailures();
