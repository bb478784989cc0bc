// The workflow library: every saved workflow of this device, mirrored to
// other windows and, for a signed-in account, to the account service.
// Secrets are sealed into the secure store before anything is written.
import { storedAuthToken } from "../../lib/authToken";
import { productFetch } from "../../lib/productApi";
import { readJson, readText, writeJson, type WriteResult } from "../../lib/storage";
import { secureGet, secureSet } from "../secureStore";
import type { CanvasEdge, CanvasNode } from "./rudoExecutor";
import { importFilter, scrubWorkflow, sealWorkflow, unsealWorkflow } from "./secrets";

export const LIBRARY_KEY = "zemra.aiRudo.workflowLibrary.v1";
export const OLD_KEYS = ["zemra.aiRudo.workspace.v2", "zemra.aiRudo.workspace.v1"];
export const SYNC_CHANNEL = "corvanta_flows_realtime_sync";
export const SYNC_PATH = "/api/corvanta/flows/sync";

export type Lifecycle = "draft" | "published" | "active" | "paused";
export type RuntimeTarget = "cloud" | "desktop-background" | "app-only";

export interface CanvasGroup {
  id: string;
  label: string;
  nodeIds: string[];
  x: number;
  y: number;
  width: number;
  height: number;
  collapsed: boolean;
}
export interface CanvasSubflow {
  id: string;
  name: string;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
}

export interface WorkflowRecord {
  workflowId: string;
  name: string;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  groups: CanvasGroup[];
  subflows: CanvasSubflow[];
  lifecycle: Lifecycle;
  publishedVersion: number | null;
  activeVersion: number | null;
  runtime: { target: RuntimeTarget; background: boolean; autoStart: boolean; runMissedOnResume: boolean; deviceId: string; updatedAt: string };
  createdAt: string;
  updatedAt: string;
  lastRunAt: string | null;
  nextRunAt: string | null;
  lastError: string | null;
  sourceTemplateId: string | null;
}

export interface WorkflowLibrary {
  schemaVersion: 1;
  activeWorkflowId: string | null;
  workflows: WorkflowRecord[];
}

export function workflowSlug(name: string): string {
  return (
    String(name ?? "")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "workflow"
  );
}

export function uniqueWorkflowId(base: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  if (!used.has(base)) return base;
  for (let i = 2; ; i++) if (!used.has(`${base}-${i}`)) return `${base}-${i}`;
}

const arr = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const LIFECYCLES = new Set(["draft", "published", "active", "paused"]);
const TARGETS = new Set(["cloud", "desktop-background", "app-only"]);

export function normaliseWorkflow(raw: Partial<WorkflowRecord> & Record<string, unknown>, taken: string[] = []): WorkflowRecord {
  const now = new Date().toISOString();
  const name = String(raw.name || "Untitled workflow");
  const runtime = (raw.runtime ?? {}) as Partial<WorkflowRecord["runtime"]>;
  const id = String(raw.workflowId || "") || uniqueWorkflowId(workflowSlug(name), taken);
  return {
    workflowId: id,
    name,
    nodes: arr<CanvasNode>(raw.nodes).map((n) => ({ ...n, id: String(n.id), typeId: String(n.typeId ?? (n as { type?: string }).type ?? ""), x: Number(n.x) || 0, y: Number(n.y) || 0, label: String(n.label ?? ""), config: n.config && typeof n.config === "object" ? n.config : {} })),
    edges: arr<CanvasEdge & { source?: string; target?: string }>(raw.edges).map((e, i) => ({ id: String(e.id ?? `e${i + 1}`), from: String(e.from ?? e.source ?? ""), to: String(e.to ?? e.target ?? ""), ...(e.branch ? { branch: String(e.branch) } : {}) })),
    groups: arr<CanvasGroup>(raw.groups),
    subflows: arr<CanvasSubflow>(raw.subflows),
    lifecycle: LIFECYCLES.has(String(raw.lifecycle)) ? (raw.lifecycle as Lifecycle) : "draft",
    publishedVersion: typeof raw.publishedVersion === "number" ? raw.publishedVersion : null,
    activeVersion: typeof raw.activeVersion === "number" ? raw.activeVersion : null,
    runtime: {
      target: TARGETS.has(String(runtime.target)) ? (runtime.target as RuntimeTarget) : "app-only",
      background: runtime.background === true,
      autoStart: runtime.autoStart === true,
      runMissedOnResume: runtime.runMissedOnResume !== false,
      deviceId: String(runtime.deviceId ?? ""),
      updatedAt: String(runtime.updatedAt ?? now),
    },
    createdAt: String(raw.createdAt ?? now),
    updatedAt: String(raw.updatedAt ?? now),
    lastRunAt: (raw.lastRunAt as string) ?? null,
    nextRunAt: (raw.nextRunAt as string) ?? null,
    lastError: (raw.lastError as string) ?? null,
    sourceTemplateId: (raw.sourceTemplateId as string) ?? null,
  };
}

export function emptyLibrary(): WorkflowLibrary {
  return { schemaVersion: 1, activeWorkflowId: null, workflows: [] };
}

function fromValue(value: unknown): WorkflowLibrary | null {
  const v = value as Partial<WorkflowLibrary> | null;
  if (!v || v.schemaVersion !== 1 || !Array.isArray(v.workflows)) return null;
  const taken: string[] = [];
  const workflows = v.workflows.map((w) => {
    const rec = normaliseWorkflow(w as never, taken);
    taken.push(rec.workflowId);
    return rec;
  });
  const active = workflows.some((w) => w.workflowId === v.activeWorkflowId) ? String(v.activeWorkflowId) : (workflows[0]?.workflowId ?? null);
  return { schemaVersion: 1, activeWorkflowId: active, workflows };
}

// The stored library as written (secrets still sealed).
export function readLibrary(): WorkflowLibrary {
  const lib = fromValue(readJson<unknown>(LIBRARY_KEY, null));
  if (lib) return lib;
  for (const key of OLD_KEYS) {
    const raw = readText(key);
    if (!raw) continue;
    let old: Record<string, unknown> | null = null;
    try {
      old = JSON.parse(raw);
    } catch {
      old = null;
    }
    if (old && typeof old === "object" && (Array.isArray(old.nodes) || Array.isArray(old.edges) || old.name)) {
      const rec = normaliseWorkflow(old as never);
      const next: WorkflowLibrary = { schemaVersion: 1, activeWorkflowId: rec.workflowId, workflows: [rec] };
      writeLibrary(next);
      return next;
    }
  }
  return emptyLibrary();
}

let channel: BroadcastChannel | null | undefined;
function syncChannel(): BroadcastChannel | null {
  if (channel === undefined) {
    try {
      channel = typeof BroadcastChannel !== "undefined" ? new BroadcastChannel(SYNC_CHANNEL) : null;
    } catch {
      channel = null;
    }
  }
  return channel;
}

// Tokens a guest or offline session holds are not an account.
export function isAccountToken(token: string | null): token is string {
  if (!token) return false;
  return !/^(guest|local|offline|demo|placeholder)[-_:]/i.test(token) && token !== "guest";
}

export type SyncPoster = (body: { workflows: unknown[]; lastSyncAt: string }, token: string) => Promise<unknown>;
const defaultPoster: SyncPoster = (body, token) => productFetch(SYNC_PATH, { body, token });
let poster: SyncPoster = defaultPoster;
export function setFlowSyncPosterForTests(next: SyncPoster | null): void {
  poster = next ?? defaultPoster;
}

// Seals secrets, writes, tells other windows, mirrors to the account.
// Storage, broadcast and mirror failures never stop the editor.
export function writeLibrary(lib: WorkflowLibrary): WriteResult {
  const sealed: WorkflowRecord[] = [];
  for (const w of lib.workflows) {
    const { graph, secrets } = sealWorkflow(w, w.workflowId);
    for (const s of secrets) void secureSet(s.ref, s.value).catch(() => undefined);
    sealed.push(scrubWorkflow(graph, { keepRefs: true }));
  }
  const stored: WorkflowLibrary = { ...lib, workflows: sealed };
  const result = writeJson(LIBRARY_KEY, stored);
  const updatedAt = new Date().toISOString();
  try {
    syncChannel()?.postMessage({ type: "SYNC_EVENT", updatedAt });
  } catch {
    // Another window learns on its next read.
  }
  const token = storedAuthToken();
  if (isAccountToken(token)) {
    const workflows = sealed.map((w) => scrubWorkflow(w));
    void Promise.resolve()
      .then(() => poster({ workflows, lastSyncAt: updatedAt }, token))
      .catch(() => undefined);
  }
  return result;
}

export function upsertWorkflow(lib: WorkflowLibrary, record: WorkflowRecord, open = true): WorkflowLibrary {
  const workflows = lib.workflows.some((w) => w.workflowId === record.workflowId)
    ? lib.workflows.map((w) => (w.workflowId === record.workflowId ? record : w))
    : [...lib.workflows, record];
  return { ...lib, workflows, activeWorkflowId: open ? record.workflowId : lib.activeWorkflowId };
}

// A stored workflow with its sealed secrets back, for the canvas or a run.
export function openWorkflow(record: WorkflowRecord): Promise<WorkflowRecord> {
  return unsealWorkflow(record, (ref) => secureGet(ref));
}

// A workflow from a template, a hand-off or another outside source:
// filtered, normalised as a fresh draft, given a unique id.
export function workflowFromOutside(
  lib: WorkflowLibrary,
  source: { name?: string; nodes?: unknown[]; edges?: unknown[]; workflowId?: string; groups?: unknown[]; subflows?: unknown[] },
  options: { name?: string; sourceTemplateId?: string | null; keepId?: boolean } = {},
): WorkflowRecord {
  const filtered = importFilter({ ...source, nodes: (source.nodes ?? []) as never[] });
  const name = options.name ?? String(source.name ?? "Untitled workflow");
  const taken = lib.workflows.map((w) => w.workflowId);
  const id = options.keepId && source.workflowId ? String(source.workflowId) : uniqueWorkflowId(workflowSlug(name), taken);
  const now = new Date().toISOString();
  return normaliseWorkflow(
    {
      ...(filtered as Record<string, unknown>),
      workflowId: id,
      name,
      lifecycle: "draft",
      runtime: { target: "app-only", background: false, autoStart: false, runMissedOnResume: true, deviceId: "", updatedAt: now },
      sourceTemplateId: options.sourceTemplateId ?? null,
      createdAt: now,
      updatedAt: now,
    } as never,
    taken,
  );
}
