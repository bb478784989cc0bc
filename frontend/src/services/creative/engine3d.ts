// 3D jobs, the GLB check every returned model passes, and the Blender
// export script. Buffers come from outside services: the check reads only
// within them and answers a value, never an exception.
import { decodeBase64 } from "../../lib/base64";
import { listen } from "../../lib/events";
import { errorText } from "../../lib/invoke";
import { blender, teachingLocal } from "../../lib/nativeCommands";

export interface GlbCheck {
  valid: boolean;
  version?: number;
  byteLength?: number;
  error?: string;
}

const GLB_MAGIC = 0x46546c67;
const CHUNK_JSON = 0x4e4f534a;
const CHUNK_BIN = 0x004e4942;

function asBytes(input: ArrayBuffer | ArrayBufferView | null | undefined): Uint8Array | null {
  if (!input) return null;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  return null;
}

function printable(bytes: Uint8Array): string {
  return Array.from(bytes.subarray(0, 4), (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : "?")).join("");
}

export function validateGlbBuffer(input: ArrayBuffer | ArrayBufferView | null | undefined): GlbCheck {
  const bytes = asBytes(input);
  if (!bytes || bytes.length === 0) return { valid: false, error: "Empty or null buffer provided" };
  const n = bytes.length;
  if (n < 12) return { valid: false, error: `Invalid GLB file size (${n} bytes). Minimum GLB header is 12 bytes.` };
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const magic = view.getUint32(0, true);
  if (magic !== GLB_MAGIC) {
    return {
      valid: false,
      error: `Invalid GLB magic header: expected 'glTF' (0x46546C67), received '${printable(bytes)}' (0x${magic.toString(16).toUpperCase().padStart(8, "0")})`,
    };
  }
  const version = view.getUint32(4, true);
  if (version !== 2 && version !== 1) return { valid: false, error: `Unsupported glTF version: ${version}. Zemora requires glTF 2.0.` };
  const declared = view.getUint32(8, true);
  if (declared > n) return { valid: false, error: `Truncated GLB file: header declares ${declared} bytes but only ${n} bytes received.` };
  if (version === 2) {
    // The chunks of a 2.0 file: each a length and a type, 4-byte aligned,
    // the first one JSON, all inside the declared length.
    if (declared < 20) return { valid: false, error: "GLB file has no JSON chunk." };
    let at = 12;
    let index = 0;
    while (at < declared) {
      if (at + 8 > declared) return { valid: false, error: `GLB chunk ${index} header runs past the end of the file.` };
      const length = view.getUint32(at, true);
      const type = view.getUint32(at + 4, true);
      if (length % 4 !== 0) return { valid: false, error: `GLB chunk ${index} length ${length} is not a multiple of 4.` };
      if (at + 8 + length > declared) return { valid: false, error: `GLB chunk ${index} runs past the end of the file.` };
      if (index === 0) {
        if (type !== CHUNK_JSON) return { valid: false, error: "The first GLB chunk is not JSON." };
        try {
          const json = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(at + 8, at + 8 + length)));
          if (!json || typeof json !== "object" || Array.isArray(json)) throw new Error("not an object");
        } catch {
          return { valid: false, error: "The GLB JSON chunk is not valid JSON." };
        }
      } else if (index === 1 && type !== CHUNK_BIN) {
        // Unknown chunk types after the binary one are allowed and skipped.
      }
      at += 8 + length;
      index += 1;
    }
  }
  return { valid: true, version, byteLength: declared };
}

export type JobType = "image_to_3d" | "text_to_3d";
export type JobStatus = "queued" | "running" | "completed" | "failed";

export interface Job3D {
  id: string;
  type: JobType;
  engine: string;
  prompt: string;
  imageUrl: string;
  status: JobStatus;
  progress: number;
  createdAt: number;
  updatedAt: number;
  error?: string;
  outputUrl?: string;
  outputFilePath?: string;
  outputGlbPath?: string;
  metadata?: { format: "glb"; vertexCount?: number; faceCount?: number; fileSizeBytes?: number; durationMs: number };
}

export const JOB_EVENT = "zem:3d-job:update";

const rand5 = () => Math.random().toString(36).slice(2, 7).padEnd(5, "0");

export class Creative3DEngineService {
  private jobs = new Map<string, Job3D>();
  private listeners = new Set<(job: Job3D) => void>();
  constructor(private now: () => number = Date.now) {}

  private changed(job: Job3D) {
    for (const l of this.listeners) l(job);
    if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(JOB_EVENT, { detail: job }));
  }

  submitJob({ type, engine, prompt = "", imageUrl = "" }: { type: JobType; engine?: string; prompt?: string; imageUrl?: string }): Job3D {
    if (type === "image_to_3d" && !imageUrl.trim()) throw new Error("Image-to-3D generation requires an input image URL or data URI.");
    if (type === "text_to_3d" && !prompt.trim()) throw new Error("Text-to-3D generation requires a descriptive prompt.");
    const t = this.now();
    const job: Job3D = { id: `job_3d_${t}_${rand5()}`, type, engine: engine || (type === "image_to_3d" ? "triposr" : "hunyuan3d"), prompt, imageUrl, status: "queued", progress: 0, createdAt: t, updatedAt: t };
    this.jobs.set(job.id, job);
    this.changed(job);
    return job;
  }

  updateJobProgress(id: string, progress: number, status: JobStatus = "running"): Job3D | null {
    const job = this.jobs.get(id);
    if (!job) return null;
    Object.assign(job, { progress: Math.min(100, Math.max(0, Number(progress) || 0)), status, updatedAt: this.now() });
    this.changed(job);
    return job;
  }

  completeJob(id: string, o: { outputBuffer?: ArrayBuffer | ArrayBufferView | null; outputUrl?: string; outputFilePath?: string; vertexCount?: number; faceCount?: number }): Job3D | null {
    const job = this.jobs.get(id);
    if (!job) return null;
    const t = this.now();
    if (o.outputBuffer !== undefined) {
      const check = validateGlbBuffer(o.outputBuffer);
      if (!check.valid) {
        Object.assign(job, { status: "failed", error: `GLB validation error: ${check.error}`, updatedAt: t });
        this.changed(job);
        return job;
      }
    }
    Object.assign(job, {
      status: "completed",
      progress: 100,
      updatedAt: t,
      outputUrl: o.outputUrl,
      outputFilePath: o.outputFilePath,
      outputGlbPath: o.outputFilePath || o.outputUrl || "exports/3d/model.glb",
      metadata: { format: "glb", vertexCount: o.vertexCount, faceCount: o.faceCount, fileSizeBytes: asBytes(o.outputBuffer)?.length, durationMs: t - job.createdAt },
    });
    this.changed(job);
    return job;
  }

  failJob(id: string, error: string): Job3D | null {
    const job = this.jobs.get(id);
    if (!job) return null;
    Object.assign(job, { status: "failed", error, updatedAt: this.now() });
    this.changed(job);
    return job;
  }

  getJob(id: string): Job3D | undefined {
    return this.jobs.get(id);
  }

  listJobs(): Job3D[] {
    return [...this.jobs.values()].sort((a, b) => b.createdAt - a.createdAt);
  }

  subscribe(listener: (job: Job3D) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export const GLB_PATH_RULE = "The export path must be an absolute path ending in .glb.";
export const GLB_PATH_OUTSIDE = "The export path must be inside the workspace.";

// A Python string literal for any text: JSON's escapes are Python's.
function pyString(text: string): string {
  return JSON.stringify(String(text));
}

export function checkExportPath(exportPath: string, workspaceRoot?: string | null): string {
  const p = String(exportPath ?? "");
  if (!p.startsWith("/") || !/\.glb$/i.test(p) || p.includes("\0") || p.split("/").some((seg) => seg === "..")) throw new Error(GLB_PATH_RULE);
  if (workspaceRoot) {
    const root = workspaceRoot.replace(/\/+$/, "");
    if (!p.startsWith(`${root}/`)) throw new Error(GLB_PATH_OUTSIDE);
  }
  return p;
}

// The subject and the path reach the script only as string literals.
export function buildBlenderExportScript(subject: string, exportPath: string, workspaceRoot?: string | null): string {
  const path = checkExportPath(exportPath, workspaceRoot);
  return [
    "import bpy",
    "from pathlib import Path",
    "",
    `SUBJECT = ${pyString(subject || "Model")}`,
    `EXPORT_PATH = Path(${pyString(path)})`,
    "",
    "bpy.ops.wm.read_factory_settings(use_empty=True)",
    "bpy.ops.mesh.primitive_cylinder_add(radius=1, depth=2, location=(0, 0, 1))",
    "bpy.context.active_object.name = SUBJECT",
    'light_data = bpy.data.lights.new(name="KeyLight", type="SUN")',
    "light_data.energy = 5",
    'light = bpy.data.objects.new("KeyLight", light_data)',
    "light.location = (4, -4, 5)",
    "bpy.context.collection.objects.link(light)",
    'camera_data = bpy.data.cameras.new("StudioCamera")',
    'camera = bpy.data.objects.new("StudioCamera", camera_data)',
    "camera.location = (0, -5, 2)",
    "camera.rotation_euler = (1.2, 0, 0)",
    "bpy.context.collection.objects.link(camera)",
    "bpy.context.scene.camera = camera",
    "EXPORT_PATH.parent.mkdir(parents=True, exist_ok=True)",
    'bpy.ops.export_scene.gltf(filepath=str(EXPORT_PATH), export_format="GLB")',
    'print("Zemora: exported", SUBJECT, "to", EXPORT_PATH)',
    "",
  ].join("\n");
}

export async function runBlenderExport(subject: string, exportPath: string, workspaceRoot?: string | null): Promise<unknown> {
  const script = buildBlenderExportScript(subject, exportPath, workspaceRoot);
  return blender.runScript({ script, label: "glb-export" });
}

export function generate3DModel(): Promise<{ success: false; error: string }> {
  return Promise.resolve({ success: false, error: "3D generation is not connected to a real model provider." });
}

// ---- the local 3D runtime of this PC ----

// The runtime's location as the native side stores it.
export interface Local3DConfig {
  python: string;
  root: string;
  weights: string;
}

export interface Local3DStatus {
  configured: boolean;
  config?: Local3DConfig;
  message: string;
}

export interface Local3DDeps {
  status(): Promise<unknown>;
  configure(args: { config: Local3DConfig }): Promise<unknown>;
  generate(args: { id: string; reference: string }): Promise<{ base64?: unknown; outputPath?: unknown; name?: unknown; engine?: unknown } | null>;
  cancel(args: { id: string }): Promise<unknown>;
  onProgress(handler: (p: { id?: unknown; message?: unknown }) => void): Promise<() => void>;
}

export const local3DCommands: Local3DDeps = {
  status: () => teachingLocal.status(),
  configure: (args) => teachingLocal.configure(args),
  generate: (args) => teachingLocal.generate(args),
  cancel: (args) => teachingLocal.cancel(args),
  onProgress: (handler) => listen<{ id?: unknown; message?: unknown }>("teaching:local-progress", (e) => handler(e.payload ?? {})),
};

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function readLocal3DStatus(answer: unknown): Local3DStatus {
  const a = (answer ?? {}) as { configured?: unknown; config?: Partial<Record<keyof Local3DConfig, unknown>>; message?: unknown };
  const configured = a.configured === true;
  const config = configured && a.config ? { python: text(a.config.python), root: text(a.config.root), weights: text(a.config.weights) } : undefined;
  return { configured, config, message: text(a.message) || (configured ? "" : "The local 3D runtime did not report its state.") };
}

export async function local3DStatus(deps: Local3DDeps = local3DCommands): Promise<Local3DStatus> {
  return readLocal3DStatus(await deps.status());
}

// Stores the runtime's location (the native side checks its files first and
// refuses with what is missing), then reads back what it now reports.
export async function configureLocal3D(config: Local3DConfig, deps: Local3DDeps = local3DCommands): Promise<Local3DStatus> {
  await deps.configure({ config: { python: config.python, root: config.root, weights: config.weights } });
  return local3DStatus(deps);
}

export const creative3DJobs = new Creative3DEngineService();

// A progress line that names a percentage moves the job's bar.
function percentOf(line: string): number | null {
  const m = /(\d{1,3}(?:\.\d+)?)\s*%/.exec(line);
  if (!m) return null;
  const n = Number(m[1]);
  return n >= 0 && n <= 100 ? n : null;
}

// One photo through the local runtime: the job's stages are the runtime's
// output lines; the model it hands back passes the GLB check before the job
// counts as completed. The job never throws: a failure is the job's error.
export async function runLocalImageTo3D(
  reference: string,
  { signal, onStage, service = creative3DJobs }: { signal?: AbortSignal; onStage?: (line: string) => void; service?: Creative3DEngineService } = {},
  deps: Local3DDeps = local3DCommands,
): Promise<{ job: Job3D; bytes: Uint8Array | null }> {
  const job = service.submitJob({ type: "image_to_3d", engine: "triposr", imageUrl: reference });
  // The runtime takes letters, digits and "-" only.
  const runId = crypto.randomUUID();
  const stop = await deps
    .onProgress((p) => {
      if (p?.id !== runId || typeof p.message !== "string" || !p.message) return;
      onStage?.(p.message);
      service.updateJobProgress(job.id, percentOf(p.message) ?? service.getJob(job.id)?.progress ?? 0, "running");
    })
    .catch(() => () => undefined);
  const abort = () => void deps.cancel({ id: runId }).catch(() => undefined);
  signal?.addEventListener("abort", abort, { once: true });
  service.updateJobProgress(job.id, 0, "running");
  try {
    const answer = await deps.generate({ id: runId, reference });
    const bytes = decodeBase64(text(answer?.base64));
    if (!bytes) return { job: service.failJob(job.id, "GLB validation error: The runtime's model is not valid base64.")!, bytes: null };
    const done = service.completeJob(job.id, { outputBuffer: bytes, outputFilePath: text(answer?.outputPath) || undefined })!;
    return { job: done, bytes: done.status === "completed" ? bytes : null };
  } catch (error) {
    return { job: service.failJob(job.id, errorText(error) || "Local 3D failed.")!, bytes: null };
  } finally {
    signal?.removeEventListener("abort", abort);
    stop();
  }
}
