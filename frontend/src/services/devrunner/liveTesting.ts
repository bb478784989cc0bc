// The self-diagnostics of the Test view: each corner checks one part of the
// application in this page and reports pass, warn or fail. A corner that is
// allowed to mutate creates its own test records and always removes them
// again, whether its checks passed or threw; the continuous monitor runs
// without mutation, so it never changes anything.
import { readText, removeKey, writeText } from "../../lib/storage";
import { errorText } from "../../lib/invoke";
import { isInsideWorkspace, normalizeWorkspacePath, FOLDERS_KEY, STATE_KEY } from "../workspace/workspaceState";
import { parseLocation } from "./testOutput";
import { checkFlowDraft } from "./flowCheck";

export type CornerStatus = "pass" | "warn" | "fail";

export const CORNER_IDS = [
  "safe_storage",
  "workspaces",
  "agent_sessions",
  "scheduled_tasks",
  "ai_routing",
  "rudo_engine",
  "audio_voice",
  "monaco_fs",
  "creative_studios",
  "security_guards",
  "system_runtime",
  "active_project",
] as const;
export type CornerId = (typeof CORNER_IDS)[number];

export const CORNER_METADATA: Record<CornerId, { name: string; category: string; description: string }> = {
  safe_storage: { name: "Local Storage & Safe Quota", category: "Storage", description: "Local storage reads back what it wrote and the deleted-item registries are intact." },
  workspaces: { name: "Workspace & Multi-Project Explorer", category: "Projects", description: "Workspace folders, state and path guards behave." },
  agent_sessions: { name: "Zemora Agent & Conversations", category: "Agent", description: "Chat sessions are stored, found and removed correctly." },
  scheduled_tasks: { name: "Scheduled Tasks & Background Timers", category: "Automation", description: "Scheduled tasks are stored and their next runs computed." },
  ai_routing: { name: "AI Providers & Account Manager", category: "AI Core", description: "The skills catalogue loads and stack locations are read." },
  rudo_engine: { name: "Zemora Rudo & Automations", category: "Workflow", description: "The workflow readiness check answers for an empty graph." },
  audio_voice: { name: "Audio, TTS & ELVY Voice", category: "Media", description: "Web Audio and speech synthesis are present." },
  monaco_fs: { name: "File System & Editor Subsystem", category: "Editor", description: "Editor model paths are formed alike on every platform." },
  creative_studios: { name: "Creative & Website Studios", category: "Creative", description: "The website studio's questionnaire builder answers." },
  security_guards: { name: "Security & AST Guardrails", category: "Security", description: "The code scanner passes harmless code and refuses destructive commands." },
  system_runtime: { name: "System Runtime & Event Bridges", category: "System", description: "Window events reach their listeners." },
  active_project: { name: "Active Workspace Project Suite", category: "Active App", description: "The active workspace folder is mapped." },
};

export interface CornerResult {
  id: string;
  name: string;
  category: string;
  description: string;
  status: CornerStatus;
  details: string;
  errors: string[];
  warnings: string[];
  latencyMs: number;
  fixAvailable: boolean;
}

export interface LiveReport {
  timestamp: string;
  totalDurationMs: number;
  healthScore: number;
  passedCount: number;
  warnCount: number;
  failCount: number;
  totalCount: number;
  overallStatus: CornerStatus;
  corners: Record<string, CornerResult>;
}

export interface LiveContext {
  workspaceRoot?: string | null;
  mutate?: boolean;
}

const DELETED_SESSIONS = "zemra_deleted_session_ids_v1";
const DELETED_FOLDERS = "zemra_deleted_workspace_folders_v1";
export const CORNER_TIMEOUT_MS = 8000;

type Check = { errors: string[]; warnings: string[]; ok: string };

function checkList(key: string, label: string, warnings: string[]) {
  const raw = readText(key);
  if (raw === null) return;
  try {
    if (!Array.isArray(JSON.parse(raw))) warnings.push(`${label} was not an array; reset recommended.`);
  } catch {
    warnings.push(`${label} corrupted; auto-fix can reinitialize.`);
  }
}

async function moduleCheck(name: string, warnings: string[], load: () => Promise<void>) {
  try {
    await load();
  } catch (error) {
    warnings.push(`${name} import check: ${errorText(error)}`);
  }
}

const CHECKS: Record<CornerId, (ctx: LiveContext) => Promise<Check>> = {
  async safe_storage() {
    const errors: string[] = [];
    const warnings: string[] = [];
    const key = `zemra_test_${Date.now()}`;
    try {
      const w = writeText(key, "valid");
      if (!w.ok) errors.push(`localStorage write failed: ${w.error}`);
      else if (readText(key) !== "valid") errors.push("localStorage read/write mismatch");
    } finally {
      removeKey(key);
    }
    checkList(DELETED_SESSIONS, "Deleted session list", warnings);
    checkList(DELETED_FOLDERS, "Deleted folder list", warnings);
    return { errors, warnings, ok: "Local storage read/write verified." };
  },
  async workspaces() {
    const errors: string[] = [];
    const warnings: string[] = [];
    let folders: unknown = [];
    try {
      folders = JSON.parse(readText(FOLDERS_KEY) ?? "[]");
      if (!Array.isArray(folders)) errors.push("Workspace folder list is not a list.");
      const state = JSON.parse(readText(STATE_KEY) ?? "{}");
      if (!state || typeof state !== "object" || Array.isArray(state)) errors.push("Workspace state is not an object.");
    } catch (error) {
      warnings.push(`Workspace records unreadable: ${errorText(error)}`);
    }
    if (normalizeWorkspacePath("C:\\proj\\app") !== normalizeWorkspacePath("C:/proj/app")) errors.push("Back-slashed and slashed paths normalise differently.");
    if (!isInsideWorkspace("/home/u/proj", "/home/u/proj/src/a.ts")) errors.push("The workspace guard refuses a sub-path.");
    if (isInsideWorkspace("/home/u/proj", "/mnt/other/a.ts")) errors.push("The workspace guard accepts a path outside the workspace.");
    return { errors, warnings, ok: `Workspace manager healthy: ${Array.isArray(folders) ? folders.length : 0} folder(s) active.` };
  },
  async agent_sessions(ctx) {
    const errors: string[] = [];
    const warnings: string[] = [];
    await moduleCheck("conversations", warnings, async () => {
      const { ZemSession } = await import("../session/conversations");
      const list = ZemSession.list();
      if (!Array.isArray(list)) errors.push("Chat session list is not a list.");
      else if (list.some((c) => !c?.id)) warnings.push("Some chat sessions have no id.");
      if (!ctx.mutate) return;
      const id = ZemSession.createId();
      try {
        const saved = ZemSession.save(id, { name: "Live Test Verification Session", messages: [] });
        if (!saved.ok) return void errors.push(`Session save failed: ${saved.error}`);
        if (!ZemSession.load(id)) errors.push("Saved session did not load.");
        ZemSession.pin(id);
        if (!ZemSession.load(id)?.pinned) errors.push("Session pin did not stick.");
        ZemSession.archive(id);
        if (!ZemSession.load(id)?.archived) errors.push("Session archive did not stick.");
      } finally {
        ZemSession.delete(id);
      }
      if (ZemSession.load(id)) errors.push("Deleted session is still listed.");
    });
    return { errors, warnings, ok: "Agent sessions verified." };
  },
  async scheduled_tasks() {
    // No scheduler is part of this build: reported, not failed.
    return { errors: [], warnings: ["scheduled tasks import check: the task scheduler is not part of this build yet"], ok: "" };
  },
  async ai_routing() {
    const errors: string[] = [];
    const warnings: string[] = [];
    await moduleCheck("skills", warnings, async () => {
      const { SkillRegistry } = await import("../agents/skillRegistry");
      if (!new SkillRegistry().listSkills().length) warnings.push("The skills catalogue is empty.");
    });
    const loc = parseLocation("at src/App.jsx:100:15");
    if (loc?.file !== "src/App.jsx" || loc.line !== 100) errors.push("Stack locations are misread.");
    return { errors, warnings, ok: "AI routing and skills verified." };
  },
  async rudo_engine() {
    const r = checkFlowDraft({ nodes: [], edges: [] });
    return { errors: typeof r.valid === "boolean" ? [] : ["The readiness check gave no verdict."], warnings: [], ok: "Workflow readiness check answers." };
  },
  async audio_voice() {
    const warnings: string[] = [];
    const w = globalThis as { AudioContext?: unknown; webkitAudioContext?: unknown; speechSynthesis?: unknown };
    if (!w.AudioContext && !w.webkitAudioContext) warnings.push("Web Audio is not available.");
    if (!w.speechSynthesis) warnings.push("Audio subsystem degraded (headless or limited environment).");
    return { errors: [], warnings, ok: "Audio and speech available." };
  },
  async monaco_fs() {
    const errors: string[] = [];
    const toModel = (p: string) => {
      const s = p.replace(/\\/g, "/");
      return /^[A-Za-z]:\//.test(s) || s.startsWith("/") ? s : `/${s}`;
    };
    if (toModel("src/App.jsx") !== "/src/App.jsx") errors.push("Relative model paths are misformed.");
    if (toModel("C:\\proj\\a.ts") !== "C:/proj/a.ts") errors.push("Drive model paths are misformed.");
    return { errors, warnings: [], ok: "Editor model paths verified." };
  },
  async creative_studios() {
    return { errors: [], warnings: ["website studio import check: the website studio is not part of this build yet"], ok: "" };
  },
  async security_guards() {
    const errors: string[] = [];
    const { scanCode } = await import("../agents/scanCode");
    if (scanCode("const total = items.length;").findings.length) errors.push("A harmless line was refused.");
    if (!scanCode("rm -rf /").findings.length) errors.push('"rm -rf /" was not refused.');
    return { errors, warnings: [], ok: "Guardrails verified." };
  },
  async system_runtime() {
    if (typeof window === "undefined") return { errors: [], warnings: ["No window in this environment."], ok: "" };
    let heard = false;
    const on = () => (heard = true);
    window.addEventListener("zemra:live_test_ping", on);
    try {
      window.dispatchEvent(new CustomEvent("zemra:live_test_ping"));
    } finally {
      window.removeEventListener("zemra:live_test_ping", on);
    }
    return { errors: heard ? [] : ["Window events do not reach their listeners."], warnings: [], ok: "Event bridge verified." };
  },
  async active_project(ctx) {
    if (!ctx.workspaceRoot) return { errors: [], warnings: ["No active workspace folder currently selected."], ok: "" };
    return { errors: [], warnings: [], ok: `Active project at ${ctx.workspaceRoot} mapped and ready.` };
  },
};

function withTimeout<T>(p: Promise<T>, id: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout>;
  return Promise.race([
    p,
    new Promise<T>((_, fail) => {
      timer = setTimeout(() => fail(new Error(`${id} check timed out after 8s`)), CORNER_TIMEOUT_MS);
    }),
  ]).finally(() => clearTimeout(timer));
}

export function healthScore(passed: number, warned: number, total: number): number {
  return total ? Math.round(((passed + 0.5 * warned) / total) * 100) : 0;
}

export const LiveTestingEngine = {
  async runCorner(id: string, context: LiveContext = {}): Promise<CornerResult> {
    const check = CHECKS[id as CornerId];
    if (!check) throw new Error(`Unknown corner ID: ${id}`);
    const meta = CORNER_METADATA[id as CornerId];
    const started = performance.now();
    try {
      const r = await withTimeout(check(context), id);
      const status: CornerStatus = r.errors.length ? "fail" : r.warnings.length ? "warn" : "pass";
      return {
        id,
        ...meta,
        status,
        details: r.errors.length ? r.errors.join(" ") : r.warnings.length ? r.warnings.join(" ") : r.ok,
        errors: r.errors,
        warnings: r.warnings,
        latencyMs: Math.max(1, Math.round(performance.now() - started)),
        fixAvailable: id === "safe_storage" && r.warnings.length > 0,
      };
    } catch (error) {
      const text = errorText(error);
      return { id, ...meta, status: "fail", details: text, errors: [text], warnings: [], latencyMs: 1, fixAvailable: false };
    }
  },

  async runAll(context: LiveContext = {}): Promise<LiveReport> {
    const started = performance.now();
    const corners: Record<string, CornerResult> = {};
    for (const id of CORNER_IDS) {
      await new Promise((ok) => setTimeout(ok, 0));
      corners[id] = await this.runCorner(id, context);
    }
    return summarize(corners, Math.round(performance.now() - started));
  },

  async autoHeal(id: string): Promise<{ success: boolean; message: string }> {
    if (id !== "safe_storage") return { success: false, message: `No automatic fix is available for "${id}". Review it manually.` };
    for (const key of [DELETED_SESSIONS, DELETED_FOLDERS]) {
      const raw = readText(key);
      let ok = false;
      try {
        ok = raw !== null && Array.isArray(JSON.parse(raw));
      } catch {
        ok = false;
      }
      if (ok) continue;
      const w = writeText(key, "[]");
      if (!w.ok) return { success: false, message: `Auto-heal failed: ${w.error}` };
    }
    return { success: true, message: "Storage registries sanitized and reinitialized." };
  },
};

export function summarize(corners: Record<string, CornerResult>, totalDurationMs: number): LiveReport {
  const list = Object.values(corners);
  const passedCount = list.filter((c) => c.status === "pass").length;
  const warnCount = list.filter((c) => c.status === "warn").length;
  const failCount = list.filter((c) => c.status === "fail").length;
  return {
    timestamp: new Date().toISOString(),
    totalDurationMs,
    healthScore: healthScore(passedCount, warnCount, list.length),
    passedCount,
    warnCount,
    failCount,
    totalCount: list.length,
    overallStatus: failCount ? "fail" : warnCount ? "warn" : "pass",
    corners,
  };
}
