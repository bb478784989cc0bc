// Background agents that turn file, git, runtime and test events into
// findings. A finding only suggests: any fix must be approved first.
import { readJson, writeJson } from "../../lib/storage";
import { getSystemControlMode } from "../security";
import { ZemNotifications } from "../systemNotifications";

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

export class BackgroundAgentManager {
  private readonly watchers: Watcher[];
  private detach: Array<() => void> = [];
  private running = false;
  private paused = false;
  private readonly listeners = new Set<(f: BackgroundFinding) => void>();

  private readonly systemNotify: (title: string, body: string, type: "info" | "warn" | "error") => Promise<unknown>;
  private readonly now: () => number;
  // When each finding text last reached the desktop: several agents answer
  // one event, and a saved file fires its change more than once.
  private readonly announced = new Map<string, number>();

  constructor(
    o: {
      watchers?: Watcher[];
      fileWatcherOptions?: { largeChangeThreshold?: number };
      gitWatcherOptions?: { largeCommitThreshold?: number };
      systemNotify?: (title: string, body: string, type: "info" | "warn" | "error") => Promise<unknown>;
      now?: () => number;
    } = {},
  ) {
    this.watchers = o.watchers ?? [new FileWatcher(o.fileWatcherOptions), new GitWatcher(o.gitWatcherOptions), new RuntimeWatcher(), new TestWatcher()];
    this.systemNotify = o.systemNotify ?? ((title, body, type) => ZemNotifications.send(title, body, type));
    this.now = o.now ?? Date.now;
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
    return this.running && !this.paused;
  }

  listAgents(): BackgroundAgent[] {
    const stored = readJson<unknown>(AGENTS_KEY, []);
    const overrides = new Map((Array.isArray(stored) ? (stored as BackgroundAgent[]) : []).filter((a) => a && typeof a.id === "string").map((a) => [a.id, a]));
    return BUILT_IN.map((a) => ({ ...a, ...(overrides.get(a.id) ?? {}) }));
  }

  private saveAgents(agents: BackgroundAgent[]) {
    try {
      writeJson(AGENTS_KEY, agents);
    } catch {
      // A full storage never stops the agents.
    }
  }

  listFindings(o?: Parameters<typeof listBackgroundFindings>[0]) {
    return listBackgroundFindings(o);
  }

  subscribe(l: (f: BackgroundFinding) => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private attach() {
    this.detach = this.watchers.map((w) => w.subscribe((e) => void this.handleEvent(e)));
    for (const w of this.watchers) w.start();
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.paused = false;
    this.attach();
    this.saveAgents(this.listAgents());
  }

  stop() {
    for (const w of this.watchers) w.stop();
    for (const d of this.detach) d();
    this.detach = [];
    this.running = false;
  }

  pause() {
    this.paused = true;
    this.saveAgents(this.listAgents().map((a) => ({ ...a, status: a.enabled ? "paused" : "disabled" })));
  }

  resume() {
    this.paused = false;
    this.saveAgents(this.listAgents().map((a) => ({ ...a, status: "idle" })));
    if (this.running && !this.detach.length) this.attach();
  }

  // The git and test watchers hear of commits and test runs from the views
  // that make them; a change reaches the agents only while they run.
  ingest(kind: "git" | "test", change: Record<string, unknown>): WatcherEvent | null {
    const w = this.watchers.find((x) => x.kind === kind);
    return w ? w.ingest(change) : null;
  }

  handleEvent(e: WatcherEvent): BackgroundFinding[] {
    if (!this.running || this.paused) return [];
    const agents = this.listAgents();
    const out: BackgroundFinding[] = [];
    for (const a of agents) {
      if (!a.enabled || !a.triggers.includes(e.type)) continue;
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
    }
    return out;
  }
}

export const backgroundAgentManager = new BackgroundAgentManager();
