// Image generation for the studios and the reel pipeline: candidates in
// the order the user's provider policy gives, each answer checked for what
// it is (its first bytes, not its label) before anything shows it, and the
// local motion engine's node graph for image-to-video clips.
import { encodeBase64 } from "../../lib/base64";
import { localEngines as engineCommands } from "../../lib/nativeCommands";

export type ImageFormat = "png" | "jpeg" | "webp";

// The first bytes of the image formats a page may show.
export function imageFormatOf(bytes: Uint8Array): ImageFormat | null {
  const b = bytes;
  if (b.length >= 8 && [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((v, i) => b[i] === v)) return "png";
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "jpeg";
  if (b.length >= 12 && String.fromCharCode(...b.subarray(0, 4)) === "RIFF" && String.fromCharCode(...b.subarray(8, 12)) === "WEBP") return "webp";
  return null;
}

const DATA_URL = /^data:image\/(png|jpeg|jpg|webp);base64,([A-Za-z0-9+/]+={0,2})$/i;

export function checkImageOutput(output: string): { kind: "data"; format: ImageFormat; bytes: Uint8Array } | { kind: "url"; url: string } {
  const text = String(output ?? "").trim();
  if (text.startsWith("data:")) {
    const m = DATA_URL.exec(text);
    if (!m || m[2]!.length < 32) throw new Error("Malformed or truncated base64 image data URI");
    let bytes: Uint8Array;
    try {
      bytes = Uint8Array.from(atob(m[2]!), (c) => c.charCodeAt(0));
    } catch {
      throw new Error("Malformed or truncated base64 image data URI");
    }
    const format = imageFormatOf(bytes);
    if (!format) throw new Error("The image bytes are not PNG, JPEG or WebP.");
    return { kind: "data", format, bytes };
  }
  if (/^https?:/i.test(text)) {
    try {
      return { kind: "url", url: new URL(text).toString() };
    } catch {
      throw new Error("Invalid image URL structure");
    }
  }
  throw new Error("Output is neither a valid base64 image nor a reachable HTTP/HTTPS image URL");
}

export interface ImageCandidate {
  provider: string;
  model: string;
  cost: number;
  run: (req: { prompt: string; width: number; height: number; signal?: AbortSignal }) => Promise<string | Uint8Array>;
}

export interface ImageRequest {
  prompt: string;
  aspectRatio?: "16:9" | "9:16" | "1:1" | string;
  policy?: "free-first" | "free-only" | "best" | "manual" | string;
  candidates: ImageCandidate[];
  signal?: AbortSignal;
}

export interface ImageResult {
  success: boolean;
  url?: string;
  provider: string;
  model: string;
  format?: ImageFormat;
  fileSizeBytes?: number;
  error?: string;
  candidatesTried: number;
  diagnostics: string[];
  durationMs?: number;
}

function sizeFor(aspect?: string): { width: number; height: number } {
  if (aspect === "16:9") return { width: 1280, height: 720 };
  if (aspect === "9:16") return { width: 720, height: 1280 };
  return { width: 1024, height: 1024 };
}

function toDataUrl(bytes: Uint8Array, format: ImageFormat): string {
  return `data:image/${format};base64,${encodeBase64(bytes)}`;
}

export async function generateImage(req: ImageRequest): Promise<ImageResult> {
  const started = Date.now();
  const diagnostics: string[] = [];
  let list = [...req.candidates];
  if (req.policy === "free-only") {
    const paid = list.filter((c) => c.cost > 0).length;
    list = list.filter((c) => c.cost <= 0);
    if (paid) diagnostics.push(`Free Only mode skipped ${paid} paid provider(s).`);
    if (!list.length)
      return { success: false, provider: "none", model: "none", candidatesTried: 0, diagnostics, error: "BLOCKED BY POLICY: Free Only mode is active, but no zero-cost image generation providers (e.g. NVIDIA NIM Free Tier or Local SD) are configured." };
  } else if (req.policy === "free-first" || !req.policy) {
    list.sort((a, b) => a.cost - b.cost);
  }
  if (!list.length)
    return { success: false, provider: "none", model: "none", candidatesTried: 0, diagnostics, error: "NO_IMAGE_PROVIDER: No configured image-generation provider found. Please add an NVIDIA NIM key (free tier with FLUX) or an OpenAI key in AI Provider Settings." };
  const size = sizeFor(req.aspectRatio);
  let last = "";
  let tried = 0;
  for (const c of list) {
    tried += 1;
    try {
      const out = await c.run({ prompt: req.prompt, ...size, signal: req.signal });
      if (typeof out !== "string" && ArrayBuffer.isView(out)) {
        const format = imageFormatOf(out);
        if (!format) throw new Error("The image bytes are not PNG, JPEG or WebP.");
        return { success: true, url: toDataUrl(out, format), provider: c.provider, model: c.model, format, fileSizeBytes: out.length, candidatesTried: tried, diagnostics, durationMs: Date.now() - started };
      }
      const checked = checkImageOutput(out);
      if (checked.kind === "data") return { success: true, url: out, provider: c.provider, model: c.model, format: checked.format, fileSizeBytes: checked.bytes.length, candidatesTried: tried, diagnostics, durationMs: Date.now() - started };
      return { success: true, url: checked.url, provider: c.provider, model: c.model, candidatesTried: tried, diagnostics, durationMs: Date.now() - started };
    } catch (error) {
      if (req.signal?.aborted) throw error;
      last = error instanceof Error ? error.message : String(error);
      diagnostics.push(`${c.provider}/${c.model}: ${last}`);
    }
  }
  return { success: false, provider: list.at(-1)!.provider, model: list.at(-1)!.model, candidatesTried: tried, diagnostics, error: `All image generation candidates failed. Last error: ${last}` };
}

export const creativeGenerationEngine = { generateImage };

// ---- local addresses ----

export const NOT_LOOPBACK = "Local image URL must use a loopback address.";

export function loopbackBase(address: string): string {
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    throw new Error(NOT_LOOPBACK);
  }
  if (!/^https?:$/.test(u.protocol) || u.username || u.password || !["localhost", "127.0.0.1", "[::1]"].includes(u.hostname)) throw new Error(NOT_LOOPBACK);
  return `${u.protocol}//${u.host}`;
}

// ---- local motion clips ----

export const MOTION_BASE = "http://127.0.0.1:8188";
const MOTION_NODES = ["CheckpointLoaderSimple", "CLIPLoader", "LoadImage", "CLIPTextEncode", "LTXVImgToVideo", "LTXVConditioning", "LTXVScheduler", "KSamplerSelect", "SamplerCustom", "VAEDecodeTiled", "CreateVideo", "SaveVideo"];
const CHECKPOINT = "ltx-video-2b-v0.9.5.safetensors";
const ENCODERS = ["t5xxl_fp16.safetensors", "t5xxl_fp8_e4m3fn.safetensors"];

export function motionFrames(seconds: number): number {
  const s = Math.min(6, Math.max(2, Number(seconds) || 4));
  return Math.round((s * 24) / 8) * 8 + 1;
}

export function safeEngineName(name: unknown): boolean {
  return typeof name === "string" && name.length > 0 && !name.includes("..") && !/[\\/]/.test(name);
}

export function motionGraph(o: { checkpoint: string; encoder: string; image: string; prompt: string; seconds: number; seed: number }): Record<string, unknown> {
  return {
    "1": { class_type: "CheckpointLoaderSimple", inputs: { ckpt_name: o.checkpoint } },
    "2": { class_type: "CLIPLoader", inputs: { clip_name: o.encoder, type: "ltxv", device: "default" } },
    "3": { class_type: "LoadImage", inputs: { image: o.image } },
    "4": { class_type: "CLIPTextEncode", inputs: { clip: ["2", 0], text: o.prompt } },
    "5": { class_type: "CLIPTextEncode", inputs: { clip: ["2", 0], text: "distorted product, changed identity, melting, deformed, blurry, text, watermark, motion artifacts" } },
    "6": { class_type: "LTXVImgToVideo", inputs: { positive: ["4", 0], negative: ["5", 0], vae: ["1", 2], image: ["3", 0], width: 384, height: 640, length: motionFrames(o.seconds), batch_size: 1, strength: 1 } },
    "7": { class_type: "LTXVConditioning", inputs: { positive: ["6", 0], negative: ["6", 1], frame_rate: 24 } },
    "8": { class_type: "LTXVScheduler", inputs: { steps: 20, max_shift: 2.05, base_shift: 0.95, stretch: true, terminal: 0.1, latent: ["6", 2] } },
    "9": { class_type: "KSamplerSelect", inputs: { sampler_name: "euler" } },
    "10": { class_type: "SamplerCustom", inputs: { model: ["1", 0], add_noise: true, noise_seed: o.seed, cfg: 3, positive: ["7", 0], negative: ["7", 1], sampler: ["9", 0], sigmas: ["8", 0], latent_image: ["6", 2] } },
    "11": { class_type: "VAEDecodeTiled", inputs: { samples: ["10", 0], vae: ["1", 2], tile_size: 256, overlap: 64, temporal_size: 16, temporal_overlap: 4 } },
    "12": { class_type: "CreateVideo", inputs: { images: ["11", 0], fps: 24 } },
    "13": { class_type: "SaveVideo", inputs: { video: ["12", 0], filename_prefix: "zemra-motion/clip", format: "mp4", codec: { codec: "h264" } } },
  };
}

export class MotionNotReady extends Error {
  readonly notReady = true;
}

export interface MotionOptions {
  image: string;
  prompt: string;
  seconds?: number;
  signal?: AbortSignal;
  pollMs?: number;
  maxPolls?: number;
  fetcher?: typeof fetch;
  ensure?: () => Promise<unknown>;
}

async function json(fetcher: typeof fetch, path: string, init: RequestInit = {}, signal?: AbortSignal): Promise<unknown> {
  const res = await fetcher(`${MOTION_BASE}${path}`, { ...init, signal: signal ?? AbortSignal.timeout(15_000) });
  if (!res.ok) throw new Error(`Local video engine HTTP ${res.status}`);
  return res.json();
}

export async function probeLocalMotion({ signal, fetcher = fetch, ensure }: { signal?: AbortSignal; fetcher?: typeof fetch; ensure?: () => Promise<unknown> } = {}): Promise<{ checkpoint: string; encoder: string }> {
  try {
    await (ensure ?? (() => engineCommands.ensure({ id: "motion" })))();
  } catch {
    // The check below says what is missing.
  }
  const info = (await json(fetcher, "/object_info", {}, signal)) as Record<string, { input?: { required?: Record<string, unknown[]> } }>;
  const missing = MOTION_NODES.filter((n) => !info?.[n]);
  if (missing.length) throw new MotionNotReady(`The Zem Motion Engine is missing video components: ${missing.join(", ")}. Update it in Rudadozi DI settings.`);
  const list = (node: string, key: string) => ((info[node]?.input?.required?.[key]?.[0] as unknown[]) ?? []).map((x) => String(x));
  const checkpoint = list("CheckpointLoaderSimple", "ckpt_name").find((n) => n.toLowerCase() === CHECKPOINT);
  const encoder = list("CLIPLoader", "clip_name").find((n) => ENCODERS.includes(n.toLowerCase()));
  if (!checkpoint || !encoder) throw new MotionNotReady("The Zem Motion Engine needs its motion model files. Set them up in Rudadozi DI settings before generating motion video.");
  return { checkpoint, encoder };
}

export async function generateLocalMotion(o: MotionOptions): Promise<{ videoUri: string; route: "local-ltx-i2v"; sourceResolution: "384x640"; promptId: string }> {
  const fetcher = o.fetcher ?? fetch;
  const m = /^data:image\/(png|jpeg|jpg);base64,/i.exec(o.image);
  if (!m || o.image.length >= 8_000_000) throw new Error("Motion generation requires a PNG/JPEG source image under 6 MB.");
  const { checkpoint, encoder } = await probeLocalMotion({ signal: o.signal, fetcher, ensure: o.ensure });
  const ext = m[1]!.toLowerCase() === "png" ? "png" : "jpg";
  const bytes = Uint8Array.from(atob(o.image.slice(m[0].length)), (c) => c.charCodeAt(0));
  const form = new FormData();
  form.append("image", new Blob([bytes], { type: ext === "png" ? "image/png" : "image/jpeg" }), `zemra-${crypto.randomUUID()}.${ext}`);
  form.append("type", "input");
  const uploaded = (await json(fetcher, "/upload/image", { method: "POST", body: form }, o.signal)) as { name?: string; subfolder?: string };
  if (!safeEngineName(uploaded?.name) || uploaded.subfolder) throw new Error("Local engine returned an invalid image reference.");
  const promptId = crypto.randomUUID();
  let done = false;
  const cleanUp = async () => {
    for (const [path, body] of [
      ["/queue", { delete: [promptId] }],
      ["/interrupt", { prompt_id: promptId }],
    ] as const) {
      await fetcher(`${MOTION_BASE}${path}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) }).catch(() => {});
    }
  };
  try {
    const graph = motionGraph({ checkpoint, encoder, image: uploaded.name!, prompt: o.prompt, seconds: o.seconds ?? 4, seed: crypto.getRandomValues(new Uint32Array(1))[0]! });
    await json(fetcher, "/prompt", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ prompt: graph, prompt_id: promptId }) }, o.signal);
    const polls = o.maxPolls ?? 600;
    for (let i = 0; i < polls; i++) {
      if (o.signal?.aborted) throw new Error("Cancelled.");
      const history = (await json(fetcher, `/history/${promptId}`, {}, o.signal)) as Record<string, { status?: { status_str?: string; completed?: boolean; messages?: unknown[] }; outputs?: Record<string, Record<string, Array<{ filename?: string; subfolder?: string }>>> }>;
      const entry = history?.[promptId];
      if (entry?.status?.status_str === "error") {
        const msg = (entry.status.messages ?? []).map((x) => (Array.isArray(x) && x[0] === "execution_error" ? (x[1] as { exception_message?: string })?.exception_message : null)).find(Boolean);
        throw new Error(msg || "Local video generation failed.");
      }
      if (entry?.status?.completed) {
        const out = entry.outputs?.["13"] ?? {};
        const file = [...(out.images ?? []), ...(out.videos ?? []), ...(out.gifs ?? [])].find((f) => typeof f.filename === "string" && f.filename.toLowerCase().endsWith(".mp4"));
        if (!file || !safeEngineName(file.filename) || (file.subfolder && file.subfolder.split("/").some((s) => s === ".." || s === "") )) throw new Error("Local video job completed without an MP4.");
        done = true;
        const q = new URLSearchParams({ filename: file.filename!, subfolder: file.subfolder ?? "", type: "output" });
        return { videoUri: `${MOTION_BASE}/view?${q}`, route: "local-ltx-i2v", sourceResolution: "384x640", promptId };
      }
      await new Promise((ok) => setTimeout(ok, o.pollMs ?? 1500));
    }
    throw new Error("Local video generation timed out.");
  } finally {
    if (!done) await cleanUp();
  }
}

// ---- illustrations ----

export const ILLUSTRATION_STYLES: Record<string, string> = {
  flat: "flat vector illustration style, clean shapes, minimal shading",
  realistic: "photorealistic, detailed, natural lighting",
  "3d": "3D rendered, soft studio lighting, sense of depth",
  sketch: "hand-drawn sketch style, pencil linework",
  icon: "simple flat icon, centered composition, minimal detail",
};

export function illustrationSize(aspect: string): string {
  if (aspect === "16:9" || aspect === "1792x1024" || aspect === "1536x1024") return "1536x1024";
  if (aspect === "9:16" || aspect === "1024x1792" || aspect === "1024x1536") return "1024x1536";
  return "1024x1024";
}

export interface IllustrationAccount {
  provider: string;
  model: string;
  generate: (body: { prompt: string; size: string }) => Promise<string>;
}

export async function generateIllustration(
  o: { prompt: string; style?: string; aspectRatio?: string; provider?: string; onFailover?: (e: { from: string; to: string; reason: string }) => void },
  accounts: IllustrationAccount[] = [],
): Promise<{ url: string; provider: string; model: string; prompt: string; style: string; aspectRatio: string; attempts: string[] }> {
  if (!o.prompt || !o.prompt.trim()) throw new Error("Illustration prompt is required.");
  const style = o.style ?? "flat";
  const aspectRatio = o.aspectRatio ?? "1:1";
  const prompt = ILLUSTRATION_STYLES[style] ? `${o.prompt.trim()} — ${ILLUSTRATION_STYLES[style]}` : o.prompt.trim();
  const size = illustrationSize(aspectRatio);
  const attempts: string[] = [];
  const wanted = o.provider && o.provider !== "auto" ? accounts.filter((a) => a.provider === o.provider) : accounts;
  for (let i = 0; i < wanted.length; i++) {
    const a = wanted[i]!;
    try {
      const url = await a.generate({ prompt: prompt.slice(0, 4000), size });
      checkImageOutput(url);
      return { url, provider: a.provider, model: a.model, prompt, style, aspectRatio, attempts };
    } catch (error) {
      const reason = error instanceof Error ? error.message : String(error);
      attempts.push(`${a.provider}: ${reason}`);
      if (wanted[i + 1]) o.onFailover?.({ from: a.provider, to: wanted[i + 1]!.provider, reason });
    }
  }
  if (o.provider && o.provider !== "auto") throw new Error(`${o.provider} has no usable image-generation account/model. ${attempts.join("; ")} Connect an image-capable provider in Settings.`.replace(/\s+/g, " "));
  throw new Error(`No image-capable provider is connected.${attempts.length ? ` Tried: ${attempts.join("; ")}.` : ""} Connect an image-capable provider in Settings.`);
}

// The local image engine as a candidate: loopback only, checked before any
// request leaves the page.
export function localImageCandidate(address = "http://127.0.0.1:7860", fetcher: typeof fetch = (u, i) => fetch(u, i)): ImageCandidate {
  const base = loopbackBase(address);
  return {
    provider: "local-sd",
    model: "local",
    cost: 0,
    run: async ({ prompt, width, height, signal }) => {
      const size = width > height ? { width: 768, height: 512 } : width < height ? { width: 512, height: 768 } : { width: 512, height: 512 };
      const limit = AbortSignal.timeout(300_000);
      const res = await fetcher(`${base}/sdapi/v1/txt2img`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ prompt, steps: 20, ...size }),
        signal: signal ? AbortSignal.any([signal, limit]) : limit,
        credentials: "omit",
      });
      if (!res.ok) throw new Error(`Local SD endpoint returned HTTP ${res.status}: ${(await res.text().catch(() => "")).slice(0, 200)}`);
      const body = (await res.json().catch(() => null)) as { images?: string[] } | null;
      const b64 = body?.images?.[0];
      if (!b64) throw new Error("The Zem Image Engine is unavailable.");
      try {
        return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      } catch {
        throw new Error("Malformed or truncated base64 image data URI");
      }
    },
  };
}
