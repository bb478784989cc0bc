// The phone relay: the maker's phone application, signed in to the same
// account, pairs with this computer through the account service, sees this
// computer's agent runs, answers their approvals and has images made on the
// local image engine.
//
// The phone is a peer this computer does not control, so: pairing is asked
// of the user through the approval service; nothing from the phone counts
// until this machine approved a pairing and the service still reports it;
// a decision applies only to an approval this machine itself mirrored and
// that is still waiting here; the only job kind is an image, generated from
// the prompt as data on an engine of this computer; titles and texts are
// redacted before they leave; and every request goes through the account
// object, which alone holds the token.
import { redactSecrets } from "../../lib/redact";

export const PC_ID_KEY = "zemra_phone_relay_pc_id";
export const DISABLED_KEY = "zemra_phone_relay_disabled";
export const PC_NAME_KEY = "zemra_phone_relay_pc_name";
export const PAIRED_KEY = "zemra_phone_relay_paired_v1";
export const CREATIVE_SETTINGS_KEY = "zemra_creative_ai_settings_v1";
export const DEFAULT_PC_NAME = "Zemora desktop";
export const DEFAULT_IMAGE_URL = "http://127.0.0.1:7860";

export const HEARTBEAT_MS = 20_000;
export const POLL_MS = 5_000;
export const GENERATING_REPEAT_MS = 45_000;
const RESULT_MS = 60_000;
const REQUEST_MS = 15_000;
const IMAGE_MS = 10 * 60_000;
const MAX_RUNS = 10;
const ERROR_LIMIT = 300;

export const UNSUPPORTED_JOB = "This PC does not support that job type yet.";
export const ENGINE_OFF_PC = "The local image engine must run on this PC.";
export const NO_PNG = "The local image engine returned no PNG.";
export const STAGE_STARTING = "Starting the Zem Image Engine";
export const STAGE_GENERATING = "Generating on your PC";
// The PNG signature's first bytes, as base64 writes them.
const PNG_BASE64 = "iVBORw0KGgo";

export type RunStatus = "running" | "waiting_approval" | "completed" | "failed";

export interface PendingRelayApproval {
  approvalId: string;
  toolName: string;
  reason: string;
  riskLevel: string;
}

export interface MirroredRun {
  runId: string;
  title: string;
  status: RunStatus;
  step: string;
  summary: string;
  pendingApproval: PendingRelayApproval | null;
  updatedAt: number;
}

export interface RelayRequestOptions {
  method?: string;
  body?: unknown;
  timeoutMs?: number;
}

// The account object as the relay uses it: its state and its authenticated
// request. The relay never sees the token itself.
export interface RelayAuth {
  signedIn(): boolean;
  guest(): boolean;
  onChange(listener: () => void): () => void;
  request<T = unknown>(path: string, options?: RelayRequestOptions): Promise<T>;
}

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface RelayStorage {
  read(key: string): string | null;
  write(key: string, value: string): void;
  remove(key: string): void;
}

export interface RelayApprovals {
  // Whether an approval with this id is waiting on this page.
  isPending(id: string): boolean;
  // Applies the phone's answer; ok false when the approval service refused
  // (gone, or it needs a second confirmation given here).
  answer(id: string, approve: boolean): { ok: boolean; error?: string };
  // Asks the user on this computer; true only on an explicit approval.
  askPairing(question: string): Promise<boolean>;
}

export interface RelayTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  now(): number;
}

export interface RelayDeps {
  auth: RelayAuth;
  invoke: Invoke;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  storage: RelayStorage;
  approvals: RelayApprovals;
  timers: RelayTimers;
  log: (...args: unknown[]) => void;
  randomUUID?: () => string;
}

const clip = (text: unknown, n: number) => Array.from(String(text ?? "")).slice(0, n).join("");
const message = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));
const safe = (text: unknown, n: number) => clip(redactSecrets(String(text ?? "")), n);

export function isValidPcId(id: unknown): id is string {
  return typeof id === "string" && /^[A-Za-z0-9_-]{6,80}$/.test(id);
}

export function newPcId(randomUUID?: () => string): string {
  try {
    const uuid = randomUUID?.() ?? globalThis.crypto?.randomUUID?.();
    const hex = String(uuid ?? "").replace(/-/g, "").toLowerCase();
    if (/^[0-9a-f]{32}$/.test(hex)) return `pc_${hex}`;
  } catch {
    // No random UUIDs here: the fallback below.
  }
  return `pc_${Date.now().toString(36)}${Math.random().toString(36).slice(2, 12)}`;
}

export function relayPcId(storage: RelayStorage, randomUUID?: () => string): string {
  const stored = storage.read(PC_ID_KEY);
  if (isValidPcId(stored)) return stored;
  const id = newPcId(randomUUID);
  storage.write(PC_ID_KEY, id);
  return id;
}

export function imageSize(aspect: unknown): { width: number; height: number } {
  switch (String(aspect ?? "")) {
    case "16:9":
      return { width: 768, height: 448 };
    case "9:16":
      return { width: 448, height: 768 };
    case "4:5":
      return { width: 512, height: 640 };
    default:
      return { width: 512, height: 512 };
  }
}

// The phone's name as the question shows it: one line, no control
// characters, bounded.
export function phoneLabel(name: unknown): string {
  const text = clip(String(typeof name === "string" ? name : "").replace(/[\u0000-\u001f\u007f-\u009f"]/g, " ").replace(/\s+/g, " ").trim(), 60);
  return text || "Phone";
}

export function pairingQuestion(phoneName: unknown): string {
  return `Allow the Zemora phone app "${phoneLabel(phoneName)}" (signed in to this same account) to make images on this PC and see or approve this PC's agent runs? You can turn this off later.`;
}

// The image engine's address from the creative settings, only when it is
// on this computer.
export function localImageBase(storage: RelayStorage): string {
  let address = DEFAULT_IMAGE_URL;
  try {
    const raw = storage.read(CREATIVE_SETTINGS_KEY);
    const v = raw ? (JSON.parse(raw) as { localImageUrl?: unknown }).localImageUrl : undefined;
    if (typeof v === "string" && v.trim()) address = v.trim();
  } catch {
    // Unreadable settings: the default address.
  }
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    throw new Error(ENGINE_OFF_PC);
  }
  if ((u.protocol !== "http:" && u.protocol !== "https:") || u.username || u.password || (u.hostname !== "127.0.0.1" && u.hostname !== "localhost")) {
    throw new Error(ENGINE_OFF_PC);
  }
  return `${u.origin}${u.pathname.replace(/\/+$/, "")}`;
}

// ---- mirrored runs ------------------------------------------------------------------

export class RunMirror {
  private runs = new Map<string, MirroredRun>();
  constructor(private readonly now: () => number) {}

  // Newest first. The map keeps its entries in the order they were last
  // touched, so the first one is always the least recently updated.
  list(): MirroredRun[] {
    return [...this.runs.values()].reverse().map((r) => ({ ...r, pendingApproval: r.pendingApproval ? { ...r.pendingApproval } : null }));
  }

  private touch(runId: string, change: (run: MirroredRun) => void): void {
    const id = clip(runId, 120);
    if (!id) return;
    const run = this.runs.get(id) ?? { runId: id, title: "", status: "running" as RunStatus, step: "", summary: "", pendingApproval: null, updatedAt: 0 };
    change(run);
    run.updatedAt = this.now();
    this.runs.delete(id);
    this.runs.set(id, run);
    while (this.runs.size > MAX_RUNS) this.runs.delete(this.runs.keys().next().value as string);
  }

  assigned(runId: string, title: unknown): void {
    this.touch(runId, (r) => {
      r.title = safe(title, 200);
      r.status = "running";
    });
  }

  step(runId: string, step: unknown, status?: unknown): void {
    this.touch(runId, (r) => {
      if (step !== undefined && step !== null && step !== "") r.step = safe(step, 200);
      if (status === "failed") r.status = "failed";
      else if (r.status !== "waiting_approval") r.status = "running";
    });
  }

  approval(runId: string, a: { approvalId?: unknown; toolName?: unknown; reason?: unknown; riskLevel?: unknown }): void {
    if (typeof a.approvalId !== "string" || !a.approvalId) return;
    this.touch(runId, (r) => {
      r.status = "waiting_approval";
      r.pendingApproval = {
        approvalId: a.approvalId as string,
        toolName: safe(a.toolName, 120),
        reason: safe(a.reason, 600),
        riskLevel: typeof a.riskLevel === "string" && a.riskLevel ? a.riskLevel : "confirm",
      };
    });
  }

  completed(runId: string, d: { success?: unknown; summary?: unknown }): void {
    this.touch(runId, (r) => {
      const summary = safe(d.summary, 600);
      r.summary = summary;
      r.status = d.success === false || /\bfail(?:ed|ure|s)?\b/i.test(summary) ? "failed" : "completed";
      r.pendingApproval = null;
    });
  }

  // The run whose pending approval has this id, if this machine sent it.
  holder(approvalId: string): MirroredRun | undefined {
    return [...this.runs.values()].find((r) => r.pendingApproval?.approvalId === approvalId);
  }

  clearApproval(approvalId: string): void {
    const run = this.holder(approvalId);
    if (!run) return;
    this.touch(run.runId, (r) => {
      r.pendingApproval = null;
      if (r.status === "waiting_approval") r.status = "running";
    });
  }
}

// ---- the worker ---------------------------------------------------------------------

interface HeartbeatReply {
  paired?: unknown;
  decisions?: unknown;
  pairingRequests?: unknown;
  pairings?: unknown;
}

interface RelayJob {
  id?: unknown;
  kind?: unknown;
  type?: unknown;
  prompt?: unknown;
  aspect?: unknown;
  aspectRatio?: unknown;
}

class Cancelled extends Error {}

export interface PhoneRelay {
  heartbeat(): Promise<void>;
  poll(): Promise<void>;
  paired(): boolean;
  mirror: RunMirror;
  start(): void;
  stop(): void;
}

export function createPhoneRelay(deps: RelayDeps): PhoneRelay {
  const mirror = new RunMirror(deps.timers.now);
  const asked = new Set<string>();
  let pairedNow = false;
  let beating = false;
  let polling = false;
  let timers: unknown[] = [];
  let offAuth: (() => void) | null = null;

  const active = () => deps.auth.signedIn() && !deps.auth.guest() && deps.storage.read(DISABLED_KEY) !== "true";
  const approvedHere = () => deps.storage.read(PAIRED_KEY) === "true";
  const pcId = () => relayPcId(deps.storage, deps.randomUUID);
  const pcName = () => clip(deps.storage.read(PC_NAME_KEY)?.trim() || DEFAULT_PC_NAME, 80);

  const setPaired = (value: boolean) => {
    pairedNow = value;
    if (value) deps.storage.write(PAIRED_KEY, "true");
    else deps.storage.remove(PAIRED_KEY);
  };

  function applyDecisions(list: unknown): void {
    if (!Array.isArray(list)) return;
    for (const d of list) {
      const id = (d as { approvalId?: unknown })?.approvalId;
      if (typeof id !== "string" || !id) continue;
      // Only an approval this machine sent and that still waits here.
      if (!mirror.holder(id) || !deps.approvals.isPending(id)) continue;
      const approve = (d as { approve?: unknown }).approve === true;
      const result = deps.approvals.answer(id, approve);
      if (result.ok) mirror.clearApproval(id);
      else deps.log("[PhoneRelay] The phone's answer was not applied:", result.error ?? "");
    }
  }

  async function askPairings(list: unknown, id: string): Promise<void> {
    if (!Array.isArray(list)) return;
    for (const p of list) {
      const pairingId = (p as { id?: unknown })?.id;
      if (typeof pairingId !== "string" || !pairingId || asked.has(pairingId)) continue;
      asked.add(pairingId);
      const approve = await deps.approvals.askPairing(pairingQuestion((p as { phoneName?: unknown }).phoneName)).catch(() => false);
      await deps.auth.request(`/api/pc/pairings/${encodeURIComponent(pairingId)}/decide`, { method: "POST", body: { pcId: id, approve }, timeoutMs: REQUEST_MS });
      if (approve) setPaired(true);
    }
  }

  async function heartbeat(): Promise<void> {
    if (beating || !active()) return;
    beating = true;
    try {
      const id = pcId();
      const reply = (await deps.auth.request<HeartbeatReply>("/api/pc/heartbeat", {
        method: "POST",
        body: { pcId: id, name: pcName(), engines: ["image"], runs: mirror.list() },
        timeoutMs: REQUEST_MS,
      })) ?? {};
      // The service's word alone does not pair: this machine must have
      // approved a pairing. A service that reports none clears ours.
      if (reply.paired === true) pairedNow = approvedHere();
      else setPaired(false);
      if (pairedNow) applyDecisions(reply.decisions);
      await askPairings(reply.pairingRequests ?? reply.pairings, id);
    } catch (e) {
      deps.log("[PhoneRelay] Heartbeat failed:", redactSecrets(message(e)));
    } finally {
      beating = false;
    }
  }

  async function progress(jobId: string, stage: string): Promise<void> {
    const reply = await deps.auth.request<{ cancelled?: unknown } | null>(`/api/pc/jobs/${encodeURIComponent(jobId)}/progress`, {
      method: "POST",
      body: { pcId: pcId(), stage },
      timeoutMs: REQUEST_MS,
    });
    if (reply?.cancelled === true) throw new Cancelled();
  }

  async function generate(jobId: string, job: RelayJob): Promise<string> {
    await progress(jobId, STAGE_STARTING);
    await deps.invoke("zem_engine_ensure", { id: "image" }).catch((e: unknown) => deps.log("[PhoneRelay] Image engine start:", message(e)));
    const base = localImageBase(deps.storage);
    await progress(jobId, STAGE_GENERATING);
    const ctl = new AbortController();
    let cancelled = false;
    const repeat = deps.timers.setInterval(() => {
      progress(jobId, STAGE_GENERATING).catch((e: unknown) => {
        if (e instanceof Cancelled) {
          cancelled = true;
          ctl.abort();
        }
      });
    }, GENERATING_REPEAT_MS);
    const limit = deps.timers.setInterval(() => ctl.abort(), IMAGE_MS);
    try {
      const { width, height } = imageSize(job.aspect ?? job.aspectRatio);
      let res: Response;
      try {
        res = await deps.fetch(`${base}/sdapi/v1/txt2img`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ prompt: clip(job.prompt, 4000), steps: 20, width, height }),
          credentials: "omit",
          signal: ctl.signal,
        });
      } catch (e) {
        if (cancelled) throw new Cancelled();
        throw e;
      }
      const raw = await res.text().catch(() => "");
      if (cancelled) throw new Cancelled();
      let body: { images?: unknown; detail?: unknown; error?: unknown } | null = null;
      try {
        body = JSON.parse(raw);
      } catch {
        body = null;
      }
      if (!res.ok) {
        const detail = typeof body?.detail === "string" && body.detail ? body.detail : typeof body?.error === "string" && body.error ? body.error : "";
        throw new Error(clip(detail || `Local image engine error (${res.status})`, ERROR_LIMIT));
      }
      const first = Array.isArray(body?.images) ? body!.images[0] : undefined;
      if (typeof first !== "string" || !first.startsWith(PNG_BASE64)) throw new Error(NO_PNG);
      return first;
    } finally {
      deps.timers.clearInterval(repeat);
      deps.timers.clearInterval(limit);
    }
  }

  async function runJob(job: RelayJob): Promise<void> {
    const jobId = typeof job.id === "string" || typeof job.id === "number" ? String(job.id) : "";
    if (!jobId) return;
    const resultPath = `/api/pc/jobs/${encodeURIComponent(jobId)}/result`;
    const kind = job.kind ?? job.type;
    try {
      if (kind !== "image") throw new Error(UNSUPPORTED_JOB);
      const image = await generate(jobId, job);
      await deps.auth.request(resultPath, { method: "POST", body: { pcId: pcId(), status: "completed", image }, timeoutMs: RESULT_MS });
    } catch (e) {
      if (e instanceof Cancelled) return;
      const error = safe(message(e) || "The job failed.", ERROR_LIMIT);
      deps.log("[PhoneRelay] Job failed:", error);
      await deps.auth
        .request(resultPath, { method: "POST", body: { pcId: pcId(), status: "failed", error }, timeoutMs: REQUEST_MS })
        .catch((err: unknown) => deps.log("[PhoneRelay] Could not report the failure:", redactSecrets(message(err))));
    }
  }

  async function poll(): Promise<void> {
    if (polling || !active() || !pairedNow || !approvedHere()) return;
    polling = true;
    try {
      const reply = await deps.auth.request<{ job?: RelayJob | null } | RelayJob | null>(`/api/pc/jobs/next?pcId=${encodeURIComponent(pcId())}`, {
        method: "GET",
        timeoutMs: REQUEST_MS,
      });
      const job = reply && typeof reply === "object" && "job" in reply ? reply.job : (reply as RelayJob | null);
      if (job && typeof job === "object" && job.id !== undefined && job.id !== null) await runJob(job);
    } catch (e) {
      deps.log("[PhoneRelay] Job poll failed:", redactSecrets(message(e)));
    } finally {
      polling = false;
    }
  }

  return {
    heartbeat,
    poll,
    paired: () => pairedNow,
    mirror,
    start() {
      if (timers.length) return;
      void heartbeat();
      timers = [deps.timers.setInterval(() => void heartbeat(), HEARTBEAT_MS), deps.timers.setInterval(() => void poll(), POLL_MS)];
      offAuth = deps.auth.onChange(() => void heartbeat());
    },
    stop() {
      for (const t of timers) deps.timers.clearInterval(t);
      timers = [];
      offAuth?.();
      offAuth = null;
    },
  };
}
