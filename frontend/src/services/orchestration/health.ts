// A health scan of the workspace's files, runtime and tests, with repair
// proposals that only ever wait for approval; and the incident bus that
// records failures with secrets removed.
import { createUnifiedDiff } from "../../lib/unifiedDiff";
import { readJson, writeJson } from "../../lib/storage";
import { isSecretField, redactSecrets } from "../../lib/redact";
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

export const INCIDENT_REDACTED = "[REDACTED_SECRET]";

// A name that holds a secret: its last word (split at "_", "-", blanks and
// lower-to-upper case changes) ends in token, secret or password, or is a
// key ("GITHUB_TOKEN", "OPENAI_API_KEY", "access_token", "clientSecret",
// "api key"). "maxTokens", "token_count" and "monkey" are not.
function isSecretName(name: string): boolean {
  const last = name.split(/[\s_-]+|(?<=[a-z0-9])(?=[A-Z])/).filter(Boolean).pop()?.toLowerCase() ?? "";
  return /(?:token|secret|passw(?:or)?d|passphrase)$/.test(last) || /^(?:api|access|secret|private|signing|client|master)?key$/.test(last);
}

// "NAME=" or "name:" (quoted as a JSON field or not); the value is read by hand
// so that a pair whose name is not secret never hides one inside its value.
const PAIR_HEAD = /(?<![\w-])(["']?)(api key|[A-Za-z_][\w-]{0,63})\1[ \t]*[:=][ \t]*/gi;
const UNQUOTED_VALUE = /[^\s"',;&]+/y;
const OPENAI_KEY = /\bsk-[A-Za-z0-9_-]{16,}/g;
const BEARER = /\bBearer\s+[A-Za-z0-9._~+/=-]{20,}/g;

type Hidden = { start: number; end: number; text: string };

function secretPairs(text: string): Hidden[] {
  const out: Hidden[] = [];
  PAIR_HEAD.lastIndex = 0;
  for (let m = PAIR_HEAD.exec(text); m; m = PAIR_HEAD.exec(text)) {
    const head = m.index + m[0].length;
    const open = text[head];
    let end = -1;
    let shown = INCIDENT_REDACTED;
    if (open === '"' || open === "'") {
      const close = text.indexOf(open, head + 1);
      const eol = text.slice(head + 1).search(/[\r\n]/);
      const stop = eol < 0 ? text.length : head + 1 + eol;
      // An unclosed quote hides the rest of its line.
      end = close > head && close < stop ? close + 1 : stop;
      if (close > head && close < stop) shown = `${open}${INCIDENT_REDACTED}${open}`;
    } else if (open !== "=" && open !== ">") {
      UNQUOTED_VALUE.lastIndex = head;
      if (UNQUOTED_VALUE.test(text)) end = UNQUOTED_VALUE.lastIndex;
    }
    if (end > head && isSecretName(m[2])) {
      out.push({ start: head, end, text: shown });
      PAIR_HEAD.lastIndex = end;
    } else {
      // The value may itself hold a pair ("url=https://h/?token=…").
      PAIR_HEAD.lastIndex = m.index + m[1].length + m[2].length;
    }
  }
  return out;
}

function matches(text: string, re: RegExp, shown: string): Hidden[] {
  return [...text.matchAll(re)].map((m) => ({ start: m.index, end: m.index + m[0].length, text: shown }));
}

// What an incident keeps of a failure's text: the values of secret-named
// pairs, OpenAI-form keys and bearer tokens become "[REDACTED_SECRET]" with
// their names kept; the rest goes through the app's shared redaction (tokens
// of known shapes, header lines, the values the secure store handled).
export function sanitizeIncidentText(text: string): string {
  const input = String(text ?? "");
  const hidden = [...secretPairs(input), ...matches(input, OPENAI_KEY, INCIDENT_REDACTED), ...matches(input, BEARER, `Bearer ${INCIDENT_REDACTED}`)].sort((a, b) => a.start - b.start || b.end - a.end);
  let out = "";
  let at = 0;
  for (const h of hidden) {
    // An overlap is hidden under the marker before it.
    if (h.start < at) {
      at = Math.max(at, h.end);
      continue;
    }
    out += redactSecrets(input.slice(at, h.start), INCIDENT_REDACTED) + h.text;
    at = h.end;
  }
  return out + redactSecrets(input.slice(at), INCIDENT_REDACTED);
}

const MAX_VALUE_DEPTH = 8;

// A copy of a record with every text sanitised and the values under
// secret-looking field names hidden whole.
export function sanitizeIncidentValue<T>(value: T): T {
  const walk = (v: unknown, depth: number): unknown => {
    if (typeof v === "string") return sanitizeIncidentText(v);
    if (v === null || typeof v !== "object") return v;
    if (depth >= MAX_VALUE_DEPTH) return INCIDENT_REDACTED;
    if (Array.isArray(v)) return v.map((x) => walk(x, depth + 1));
    return Object.fromEntries(
      Object.entries(v as Record<string, unknown>).map(([k, x]) => [k, isSecretField(k) && typeof x === "string" && x !== "" ? INCIDENT_REDACTED : walk(x, depth + 1)]),
    );
  };
  return walk(value, 0) as T;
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


// Incidents are kept in memory only, the newest MAX_INCIDENTS of them; a
// failure's raw output keeps its last RAW_OUTPUT_KEPT characters.
export const MAX_INCIDENTS = 200;
export const RAW_OUTPUT_KEPT = 8_000;

// The end of a text, from the start of a line (or word) so that a pair cut
// in two never leaves a value without its name.
const tail = (text: unknown, n: number) => {
  const t = String(text ?? "");
  if (t.length <= n) return t;
  const cut = t.slice(-n);
  const from = cut.search(/\n/) >= 0 ? cut.search(/\n/) : cut.search(/\s/);
  return from >= 0 ? cut.slice(from + 1) : "";
};

function sanitizedIncident(i: Incident): Incident {
  return {
    ...i,
    error: {
      ...i.error,
      message: sanitizeIncidentText(i.error.message),
      stack: sanitizeIncidentText(i.error.stack),
      rawOutput: sanitizeIncidentText(tail(i.error.rawOutput, RAW_OUTPUT_KEPT)),
      filePath: sanitizeIncidentText(i.error.filePath),
    },
    history: i.history.map((h) => ({ ...h, note: sanitizeIncidentText(h.note) })),
  };
}

class IncidentBus {
  private readonly incidents = new Map<string, Incident>();
  private readonly listeners = new Set<(i: Incident) => void>();

  // `detectedAt`: when the failure happened, if it is reported later.
  createIncident(o: { category?: string; severity?: string; message?: string; stack?: string; filePath?: string; rawOutput?: string; component?: string; projectId?: string; detectedAt?: string }): Incident {
    const category = String(o.category ?? "runtime_error");
    const severity = o.severity ?? (category === "security_violation" ? "critical" : category === "build_failure" || category === "test_failure" ? "high" : category === "network_transient" ? "low" : "medium");
    const at = o.detectedAt && !Number.isNaN(Date.parse(o.detectedAt)) ? new Date(o.detectedAt).toISOString() : new Date().toISOString();
    const message = sanitizeIncidentText(o.message ?? "");
    const incident: Incident = {
      id: `inc_${Date.now()}_${Math.random().toString(36).slice(2, 7)}`,
      projectId: o.projectId || "default",
      timestamp: at,
      severity,
      category,
      state: "detected",
      error: {
        message,
        stack: sanitizeIncidentText(o.stack ?? ""),
        filePath: sanitizeIncidentText(String(o.filePath ?? "")),
        rawOutput: sanitizeIncidentText(tail(o.rawOutput, RAW_OUTPUT_KEPT)),
        component: String(o.component ?? ""),
        timestamp: at,
      },
      recoveryLevel: 1,
      attemptsCount: 0,
      history: [{ timestamp: at, state: "detected", agent: "IncidentBus", note: `Incident detected: ${message.slice(0, 100)}` }],
    };
    this.incidents.set(incident.id, incident);
    for (const id of this.incidents.keys()) {
      if (this.incidents.size <= MAX_INCIDENTS) break;
      this.incidents.delete(id);
    }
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

  // A changed record replaces the stored one, its texts sanitised again.
  updateIncident(record: Incident) {
    if (!this.incidents.has(record.id)) return null;
    const clean = sanitizedIncident(record);
    this.incidents.set(record.id, clean);
    this.notify(clean);
    return clean;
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
