// A health scan of the workspace's files, runtime and tests, with repair
// proposals that only ever wait for approval; and the incident bus that
// records failures with secrets removed.
import { createUnifiedDiff } from "../../lib/unifiedDiff";
import { readJson, writeJson } from "../../lib/storage";
import { safetySwitch } from "../security";

export const HEALTH_HISTORY_KEY = "zemra.aiCore.healthHistory";

export interface HealthIssue {
  id: string;
  type: string;
  severity: "critical" | "warning";
  message: string;
  filePath?: string;
  importPath?: string;
  symbol?: string;
  packageName?: string;
}

export interface HealthReport {
  score: number;
  critical: number;
  warnings: number;
  issues: HealthIssue[];
  scannedFiles: number;
  scannedAt: string;
}

const BUILTINS = new Set(["fs", "path", "os", "url", "util", "events", "crypto", "http", "https", "stream", "buffer", "child_process"]);
const rid = () => Math.random().toString(36).slice(2, 6);
const issue = (type: string, severity: HealthIssue["severity"], message: string, extra: Partial<HealthIssue> = {}): HealthIssue => ({ id: `${type}:${Date.now()}:${rid()}`, type, severity, message, ...extra });

function importsOf(content: string): string[] {
  const out: string[] = [];
  for (const m of content.matchAll(/\bimport\s[^'"]*?from\s*['"]([^'"]+)['"]|\bimport\s*['"]([^'"]+)['"]|\brequire\(\s*['"]([^'"]+)['"]\s*\)|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) {
    out.push(m[1] ?? m[2] ?? m[3] ?? m[4]);
  }
  return out;
}

function packageOf(spec: string): string | null {
  if (spec.startsWith(".") || spec.startsWith("/") || spec.startsWith("node:")) return null;
  const parts = spec.split("/");
  const name = spec.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
  return BUILTINS.has(name) ? null : name;
}

export class DependencyDoctor {
  inspect({ packageJson, files }: { packageJson?: string; files: Array<{ path: string; content: string }> }): HealthIssue[] {
    if (packageJson === undefined) return [];
    let pkg: { dependencies?: Record<string, unknown>; devDependencies?: Record<string, unknown> };
    try {
      pkg = JSON.parse(packageJson);
    } catch {
      return [issue("dependency_conflict", "critical", "package.json is invalid JSON.", { filePath: "package.json" })];
    }
    const deps = pkg.dependencies ?? {};
    const all = { ...deps, ...(pkg.devDependencies ?? {}) };
    const used = new Set<string>();
    for (const f of files) for (const spec of importsOf(f.content)) {
      const name = packageOf(spec);
      if (name) used.add(name);
    }
    const out: HealthIssue[] = [];
    for (const name of used) if (!(name in all)) out.push(issue("missing_dependency", "critical", `Missing package dependency: ${name}`, { packageName: name }));
    for (const name of Object.keys(deps)) if (!used.has(name)) out.push(issue("unused_dependency", "warning", `Potentially unused dependency: ${name}`, { packageName: name }));
    for (const [name, v] of Object.entries(all)) if (typeof v !== "string" || !v.trim()) out.push(issue("invalid_dependency_version", "warning", `Dependency ${name} has an invalid version.`, { packageName: name }));
    return out;
  }
}

export class WorkspaceHealth {
  constructor(private readonly doctor = new DependencyDoctor()) {}

  async scan(o: {
    files?: Array<{ path: string; content?: string }>;
    runtime?: { status?: string; error?: string; message?: string; logs?: string };
    tests?: { failed?: number; status?: string };
    adapters?: { workspace?: { readFile(p: string): Promise<{ content: string }> } };
  } = {}): Promise<HealthReport> {
    const files: Array<{ path: string; content: string }> = [];
    for (const f of o.files ?? []) {
      if (/(?:^|\/)\.env(?:\.|$)/.test(f.path)) continue;
      let content = f.content;
      if (content === undefined && o.adapters?.workspace) content = await o.adapters.workspace.readFile(f.path).then((r) => r.content).catch(() => "");
      files.push({ path: f.path, content: content ?? "" });
    }
    const issues: HealthIssue[] = [];
    const rt = [o.runtime?.status, o.runtime?.error, o.runtime?.message, o.runtime?.logs].filter(Boolean).join(" ").toLowerCase();
    if (/build/.test(rt) && /fail|error/.test(rt)) issues.push(issue("build_failure", "critical", "Build failed."));
    const failed = Number(o.tests?.failed ?? 0);
    if (failed > 0 || /fail/.test(String(o.tests?.status ?? "")) || (/test/.test(rt) && /fail/.test(rt))) issues.push(issue("test_failure", "critical", `${failed > 0 ? failed : "Some"} tests failed.`));
    const pkg = files.find((f) => f.path.replace(/\\/g, "/").split("/").pop() === "package.json");
    issues.push(...this.doctor.inspect({ packageJson: pkg?.content, files: files.filter((f) => f !== pkg) }));
    const code = files.filter((f) => f !== pkg);
    for (const f of code) {
      for (const spec of importsOf(f.content)) {
        if (!spec.startsWith(".")) continue;
        const last = spec.split("/").pop()!.replace(/\.\w+$/, "");
        if (last && !files.some((g) => g.path.replace(/\\/g, "/").split("/").pop()!.replace(/\.\w+$/, "") === last || g.path.includes(`/${last}/`))) {
          issues.push(issue("broken_import", "critical", `Broken relative import: ${spec}`, { filePath: f.path, importPath: spec }));
        }
      }
    }
    const allText = code.map((f) => f.content).join("\n");
    for (const f of code) {
      for (const m of f.content.matchAll(/\bexport\s+(?:async\s+)?(?:function|const|class)\s+([A-Za-z_$][\w$]*)/g)) {
        const count = allText.split(new RegExp(`\\b${m[1].replace(/\$/g, "\\$")}\\b`)).length - 1;
        if (count <= 1) issues.push(issue("dead_code", "warning", `Export ${m[1]} may be unused.`, { filePath: f.path, symbol: m[1] }));
      }
    }
    const routes = new Set<string>();
    for (const m of allText.matchAll(/\b(?:app|router)\.(?:get|post|put|patch|delete)\(\s*['"`]([^'"`]+)['"`]/g)) routes.add(m[1]);
    for (const f of code) for (const m of f.content.matchAll(/\bfetch\(\s*['"`](\/api\/[^'"`?]+)/g)) {
      if (!routes.has(m[1])) issues.push(issue("broken_route", "warning", `API route may be missing: ${m[1]}`, { filePath: f.path }));
    }
    const critical = issues.filter((i) => i.severity === "critical").length;
    const warnings = issues.length - critical;
    const report: HealthReport = { score: Math.max(0, 100 - 20 * critical - 7 * warnings), critical, warnings, issues, scannedFiles: files.length, scannedAt: new Date().toISOString() };
    try {
      const history = readJson<unknown[]>(HEALTH_HISTORY_KEY, []);
      writeJson(HEALTH_HISTORY_KEY, [{ score: report.score, issueCount: issues.length, scannedAt: report.scannedAt }, ...(Array.isArray(history) ? history : [])].slice(0, 100));
    } catch {
      // A full storage loses the history line, never the report.
    }
    return report;
  }

  getHistory(): Array<{ score: number; issueCount: number; scannedAt: string }> {
    const h = readJson<unknown>(HEALTH_HISTORY_KEY, []);
    return Array.isArray(h) ? (h as Array<{ score: number; issueCount: number; scannedAt: string }>) : [];
  }
}

const ACTIONS: Record<string, (i: HealthIssue) => string> = {
  missing_dependency: (i) => `Add ${i.packageName} to project dependencies.`,
  unused_dependency: (i) => `Remove ${i.packageName} after confirming no runtime usage.`,
  broken_import: (i) => `Correct import path ${i.importPath}.`,
  broken_route: () => "Align frontend request with an existing API route or add the missing route.",
  test_failure: () => "Diagnose failing tests and prepare the smallest code or test correction.",
  build_failure: () => "Inspect build output and prepare a focused build correction.",
};

export class RecoveryManager {
  createRecoveryPlan(i: HealthIssue, o: { filePath?: string; oldContent?: string; newContent?: string; command?: string } = {}) {
    let risk = i.severity === "critical" ? 55 : 25;
    if (["dependency_conflict", "missing_dependency", "build_failure"].includes(i.type)) risk += 15;
    if (o.command) risk += 20;
    const path = o.filePath ?? i.filePath ?? "";
    if (path.includes("package.json")) risk += 10;
    risk = Math.min(100, risk);
    const diff = o.oldContent !== undefined || o.newContent !== undefined ? createUnifiedDiff(o.oldContent ?? "", o.newContent ?? "", path || "file") : "";
    return {
      id: `recovery-${Date.now()}-${rid()}`,
      issueId: i.id,
      issue: i,
      status: "approval_required" as const,
      requiresApproval: true as const,
      actions: [(ACTIONS[i.type] ?? ((x: HealthIssue) => `Review and repair ${x.message || x.type}.`))(i)],
      filePath: path,
      preview: { type: "diff" as const, path, diff, summary: ACTIONS[i.type]?.(i) ?? i.message },
      command: o.command ?? "",
      createdAt: new Date().toISOString(),
      riskScore: risk,
      riskLevel: risk >= 70 ? "high" : risk >= 40 ? "medium" : "low",
    };
  }
}

const FOCUS: Record<string, string> = { imports: "broken_import", tests: "test_failure", build: "build_failure" };

export class AutoFixEngine {
  constructor(private readonly o: { health?: WorkspaceHealth; recovery?: RecoveryManager } = {}) {}
  diagnoseAndPropose({ report, focus, proposalOptions }: { report: HealthReport; focus?: string; proposalOptions?: Parameters<RecoveryManager["createRecoveryPlan"]>[1] }) {
    const recovery = this.o.recovery ?? new RecoveryManager();
    const f = String(focus ?? "").toLowerCase();
    const kept = report.issues.filter((i) => !f || (FOCUS[f] ? i.type === FOCUS[f] : i.type.includes(f) || i.message.toLowerCase().includes(f)));
    const proposals = kept.map((i) => recovery.createRecoveryPlan(i, proposalOptions));
    return { status: proposals.length ? "approval_required" : "healthy", requiresApproval: proposals.length > 0, systemControlMode: "suggest_only", report, proposals, createdAt: new Date().toISOString() };
  }
}

export type RepairProposal = ReturnType<AutoFixEngine["diagnoseAndPropose"]>["proposals"][number];

// What the coding agent is asked when the user hands it a repair: the
// issue, the proposal's steps, and that the change is shown before it is made.
export function repairPrompt(p: RepairProposal): string {
  const where = p.filePath || p.issue.filePath;
  return [
    `Repair this workspace health issue: ${p.issue.message}${where ? ` (${where})` : ""}.`,
    p.actions.join(" "),
    p.command ? `Suggested command: ${p.command}` : "",
    "Show the change for my approval before writing any file or running any command.",
  ]
    .filter(Boolean)
    .join("\n");
}

// ---- incidents -----------------------------------------------------------------------

export function sanitizeIncidentText(text: string): string {
  return String(text ?? "")
    .replace(/\bsk-[A-Za-z0-9_-]{16,}\b/g, "[REDACTED_SECRET]")
    .replace(/\b(api[ _-]?key|secret|token|password)(\s*[:=]\s*)(["']?)[^\s"',;]+\3/gi, "$1$2[REDACTED_SECRET]")
    .replace(/\bBearer\s+[A-Za-z0-9._~+/=-]{20,}/g, "Bearer [REDACTED_SECRET]");
}

export interface Incident {
  id: string;
  projectId: string;
  timestamp: string;
  severity: string;
  category: string;
  state: string;
  error: { message: string; stack: string; filePath: string; rawOutput: string; component: string; timestamp: string };
  recoveryLevel: number;
  attemptsCount: number;
  history: Array<{ timestamp: string; state: string; agent: string; note: string }>;
}


class IncidentBus {
  private readonly incidents = new Map<string, Incident>();
  private readonly listeners = new Set<(i: Incident) => void>();

  createIncident(o: { category?: string; severity?: string; message?: string; stack?: string; filePath?: string; rawOutput?: string; component?: string; projectId?: string }): Incident {
    const category = String(o.category ?? "runtime_error");
    const severity = o.severity ?? (category === "security_violation" ? "critical" : category === "build_failure" || category === "test_failure" ? "high" : category === "network_transient" ? "low" : "medium");
    const at = new Date().toISOString();
    const message = sanitizeIncidentText(o.message ?? "");
    const incident: Incident = {
      id: `inc_${Date.now()}_${Math.random().toString(36).slice(2, 7)}`,
      projectId: o.projectId || "default",
      timestamp: at,
      severity,
      category,
      state: "detected",
      error: { message, stack: sanitizeIncidentText(o.stack ?? ""), filePath: String(o.filePath ?? ""), rawOutput: sanitizeIncidentText(o.rawOutput ?? ""), component: String(o.component ?? ""), timestamp: at },
      recoveryLevel: 1,
      attemptsCount: 0,
      history: [{ timestamp: at, state: "detected", agent: "IncidentBus", note: `Incident detected: ${message.slice(0, 100)}` }],
    };
    this.incidents.set(incident.id, incident);
    this.notify(incident);
    return incident;
  }

  private notify(i: Incident) {
    for (const l of this.listeners) {
      try {
        l(i);
      } catch (error) {
        console.warn("[IncidentBus] A listener failed:", error);
      }
    }
  }

  getIncident(id: string) {
    return this.incidents.get(id) ?? null;
  }

  listIncidents(projectId?: string) {
    return [...this.incidents.values()].filter((i) => !projectId || projectId === "all" || i.projectId === projectId);
  }

  updateIncident(record: Incident) {
    if (!this.incidents.has(record.id)) return null;
    this.incidents.set(record.id, record);
    this.notify(record);
    return record;
  }

  // Clears the records and the repair attempt counts; a pause the user set
  // stays set.
  clear() {
    this.incidents.clear();
    safetySwitch.resetAttempts();
  }

  subscribe(l: (i: Incident) => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
}

export const incidentBus = new IncidentBus();
