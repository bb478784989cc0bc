// The account service's detailed model of a lesson's subject: the subject
// and its root part names go up, the job is polled until its model is
// ready, and the model is checked before the board reads it (a GLB of one
// mesh per presented part, matched by name). The job is deleted at the end
// whatever happened; any failure leaves the generated illustration.
import { storedAuthToken } from "../../lib/authToken";
import { errorText } from "../../lib/invoke";
import { productUrl } from "../../lib/productApi";
import { checkGlb, GLB_MAX } from "./glb";
import type { Lesson } from "./types";

export const CLOUD_UNAVAILABLE = "Cloud model unavailable · showing generated illustration";
export const CLOUD_POLL_MS = 2_500;
export const CLOUD_STAGES: Record<string, string> = {
  generating: "Generating detailed 3D model…",
  texturing: "Adding surface materials…",
  separating: "Separating model parts…",
};
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const JOB_LIMIT_MS = 10 * 60_000;

export interface CloudDeps {
  fetch: typeof fetch;
  url: (path: string) => string;
  token: () => string | null;
  sleep: (ms: number, signal?: AbortSignal) => Promise<void>;
  now: () => number;
}

const defaults = (): CloudDeps => ({
  fetch: (...a) => fetch(...a),
  url: (path) => productUrl(path),
  token: () => storedAuthToken(),
  sleep: (ms, signal) =>
    new Promise((ok, fail) => {
      const t = setTimeout(ok, ms);
      signal?.addEventListener("abort", () => (clearTimeout(t), fail(new Error("cancelled"))), { once: true });
    }),
  now: () => Date.now(),
});

const normalName = (s: string) => s.toLowerCase().normalize("NFKC").replace(/[^\p{L}\p{N}]+/gu, "");

// The parts the service is asked to model: the presented root parts, not
// arrows; 2 to 10 of them, else there is nothing to ask for.
export function cloudModelRequest(lesson: Lesson): { subject: string; parts: string[] } | null {
  const pres = lesson.presentation;
  const parts = lesson.scene3d?.parts ?? [];
  if (!pres) return null;
  const rows = new Set(pres.parts.map((r) => r.id));
  const roots = parts.filter((p) => rows.has(p.id) && p.shape !== "arrow" && !p.parentId).map((p) => p.label || p.id);
  if (roots.length < 2 || roots.length > 10) return null;
  return { subject: pres.subject || lesson.title, parts: roots };
}

// A received model: a checked GLB with exactly one mesh per asked part,
// matched by normalised name, none skinned and none of several materials.
export function checkCloudModel(bytes: Uint8Array, parts: string[]): void {
  const { json } = checkGlb(bytes);
  const list = (k: string) => (Array.isArray(json[k]) ? (json[k] as Array<Record<string, unknown>>) : []);
  const meshes = list("meshes");
  const nodes = list("nodes");
  if (meshes.length < 2 || meshes.length !== parts.length) throw new Error("The cloud model does not have one mesh per part.");
  if (nodes.some((n) => n && n.skin !== undefined) || list("skins").length) throw new Error("The cloud model has skinned meshes.");
  const names = meshes.map((m, i) => {
    const prims = Array.isArray(m?.primitives) ? (m.primitives as Array<{ material?: unknown }>) : [];
    if (new Set(prims.map((p) => p?.material)).size > 1) throw new Error("The cloud model has a mesh of several materials.");
    const node = nodes.find((n) => n?.mesh === i);
    return normalName(String(m?.name ?? node?.name ?? ""));
  });
  const wanted = parts.map(normalName).sort();
  if (JSON.stringify([...names].sort()) !== JSON.stringify(wanted)) throw new Error("The cloud model's meshes do not match the lesson's parts.");
}

function decodeBase64(text: string): Uint8Array {
  const t = text.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(t) || t.length % 4) throw new Error("The cloud model is not valid base64.");
  if ((t.length / 4) * 3 > GLB_MAX + 3) throw new Error("The cloud model is larger than 32 MiB.");
  const bin = atob(t);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export interface CloudModel {
  bytes: Uint8Array;
  jobId: string;
}

// Runs one job to its end. `onStage` hears each status line; the answer is
// the checked model, or an error whose text is CLOUD_UNAVAILABLE (the
// cause follows in `cause`).
export async function runCloudTeachingModel(
  lesson: Lesson,
  { signal, onStage }: { signal?: AbortSignal; onStage?: (text: string) => void } = {},
  deps: CloudDeps = defaults(),
): Promise<CloudModel> {
  const ask = cloudModelRequest(lesson);
  const token = deps.token();
  let jobId = "";
  const call = async (method: string, path: string, body?: unknown) => {
    const r = await deps.fetch(deps.url(path), {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      // The job is deleted even after a cancel.
      signal: method === "DELETE" ? undefined : signal,
      credentials: "omit",
    });
    if (!r.ok) throw new Error(`The model service answered ${r.status}.`);
    const declared = Number(r.headers.get("content-length") ?? "0");
    if (declared > GLB_MAX * 1.4) throw new Error("The cloud model is larger than 32 MiB.");
    const text = await r.text();
    if (text.length > GLB_MAX * 1.4) throw new Error("The cloud model is larger than 32 MiB.");
    return (text ? JSON.parse(text) : {}) as Record<string, unknown>;
  };
  try {
    if (!ask) throw new Error("The lesson has no presented parts to model.");
    if (!token) throw new Error("Sign in to use the cloud model.");
    const started = await call("POST", "/api/elvy/teaching-model", ask);
    const id = String(started.jobId ?? started.id ?? "");
    if (!UUID.test(id) || id.length !== 36) throw new Error("The model service returned no valid job id.");
    jobId = id;
    const until = deps.now() + JOB_LIMIT_MS;
    for (;;) {
      if (signal?.aborted) throw new Error("cancelled");
      const job = await call("GET", `/api/elvy/teaching-model/${jobId}`);
      const status = String(job.status ?? "");
      if (status === "ready") {
        const model = typeof job.model === "string" ? job.model : typeof (job.model as { base64?: unknown } | undefined)?.base64 === "string" ? String((job.model as { base64: string }).base64) : "";
        if (!model) throw new Error("The model service sent no model.");
        const bytes = decodeBase64(model);
        checkCloudModel(bytes, ask.parts);
        return { bytes, jobId };
      }
      const stage = CLOUD_STAGES[status];
      if (!stage) throw new Error(`The model job ended as "${status || "unknown"}".`);
      onStage?.(stage);
      if (deps.now() > until) throw new Error("The model job took too long.");
      await deps.sleep(CLOUD_POLL_MS, signal);
    }
  } catch (e) {
    throw new Error(CLOUD_UNAVAILABLE, { cause: errorText(e) });
  } finally {
    if (jobId) await call("DELETE", `/api/elvy/teaching-model/${jobId}`).catch(() => undefined);
  }
}
