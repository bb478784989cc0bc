// Image generation for the studios and the reel pipeline: candidates in
// the order the user's provider policy gives, each answer checked for what
// it is (its first bytes, not its label) before anything shows it, and the
// local motion engine's node graph for image-to-video clips.
import { encodeBase64 } from "../../lib/base64";
import { localEngines as engineCommands } from "../../lib/nativeCommands";
import { readText } from "../../lib/storage";
import { storedAuthToken } from "../../lib/authToken";
import { errorText } from "../../lib/invoke";
import { redactSecrets } from "../../lib/redact";
import { accountRequest, defaultRequestDeps } from "../auth/request";
import { resolveProviderCapabilities, type CapabilityCandidate } from "../providers/capabilities";
import { getProvider, supportsCapability } from "../providers/catalogue";
import type { Account } from "../providers/types";
import { readCreativeSettings } from "./creativeSettings";
import { DEFAULT_IMAGE_ENGINE_URL, ensureLocalImageEngine, IMAGE_ENGINE_UNAVAILABLE, loopbackBase, type ImageEngineProbe } from "./localEngines";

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
  // `size` is the caller's own size text ("1024x1536"), when it has one.
  run: (req: { prompt: string; width: number; height: number; size?: string; signal?: AbortSignal }) => Promise<string | Uint8Array>;
}

export interface ImageRequest {
  prompt: string;
  aspectRatio?: "16:9" | "9:16" | "1:1" | string;
  policy?: "free-first" | "free-only" | "best" | "manual" | string;
  candidates: ImageCandidate[];
  size?: string;
  signal?: AbortSignal;
  // Told of each failing candidate, with the provider tried next.
  onFailure?: (index: number, reason: string, next: string | null) => void;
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
  for (const [index, c] of list.entries()) {
    tried += 1;
    try {
      const out = await c.run({ prompt: req.prompt, ...size, size: req.size, signal: req.signal });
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
      req.onFailure?.(index, last, list[index + 1]?.provider ?? null);
    }
  }
  return { success: false, provider: list.at(-1)!.provider, model: list.at(-1)!.model, candidatesTried: tried, diagnostics, error: `All image generation candidates failed. Last error: ${last}` };
}

export const creativeGenerationEngine = {
  generateImage: (request: CreativeImageRequest, manager: ImageAccounts | null) => generateCreativeImage(request, manager),
};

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

// An explicit account for the illustration adapter (a caller that holds
// its own route); the usual second argument is the account manager.
export interface IllustrationAccount {
  provider: string;
  model: string;
  generate: (body: { prompt: string; size: string }) => Promise<string>;
}

export type IllustrationResult = { url: string; provider: string; model: string; prompt: string; style: string; aspectRatio: string; attempts: string[] };

export interface IllustrationDeps extends AccountImageDeps {
  // The account service's managed illustration route, for provider auto.
  managed?: ((body: { backend: "api"; prompt: string; style: string; aspectRatio: string; requestId: string }) => Promise<unknown>) | null;
}

function isManager(x: unknown): x is ImageAccounts {
  return !!x && typeof (x as ImageAccounts).getAll === "function" && typeof (x as ImageAccounts).keyOf === "function";
}

const PLACEHOLDER_KEY = /placeholder|incorrect api key|invalid api key|invalid_api_key|your[_ -]?api[_ -]?key/i;

async function managedIllustration(body: { backend: "api"; prompt: string; style: string; aspectRatio: string; requestId: string }, d: IllustrationDeps): Promise<string> {
  const call = d.managed === undefined ? defaultManagedIllustration() : d.managed;
  if (!call) throw new Error("Not authenticated");
  let answer: unknown;
  try {
    answer = await call(body);
  } catch (error) {
    const text = errorText(error);
    if (PLACEHOLDER_KEY.test(text)) throw new Error("Managed image provider is not configured. Add a valid image-provider key or use Media Rudo Generate Image for a local preview.");
    throw error;
  }
  const a = (answer ?? {}) as { url?: unknown; imageUrl?: unknown; image?: unknown; error?: unknown };
  if (typeof a.error === "string" && PLACEHOLDER_KEY.test(a.error)) throw new Error("Managed image provider is not configured. Add a valid image-provider key or use Media Rudo Generate Image for a local preview.");
  const url = [a.url, a.imageUrl, a.image].find((v) => typeof v === "string" && v) as string | undefined;
  if (!url) throw new Error("Illustration provider returned no image URL");
  checkImageOutput(url);
  return url;
}

function defaultManagedIllustration(): IllustrationDeps["managed"] {
  const token = storedAuthToken();
  if (!token) return null;
  return (body) => accountRequest(defaultRequestDeps(() => token), "/api/proxy/illustrate", { body, timeoutMs: 120_000 });
}

// Pictures for workflow nodes, product shots and scene pictures: the
// user's image-capable accounts in the order their policy gives (each
// answer checked for what its bytes are), then, for provider auto, the
// account service's managed route when the user is signed in.
export async function generateIllustration(
  o: { prompt: string; style?: string; aspectRatio?: string; provider?: string; model?: string; onFailover?: (e: { from: string; to: string; reason: string }) => void; signal?: AbortSignal },
  accounts: ImageAccounts | IllustrationAccount[] | null = null,
  d: IllustrationDeps = {},
): Promise<IllustrationResult> {
  if (!o.prompt || !o.prompt.trim()) throw new Error("Illustration prompt is required.");
  const style = o.style ?? "flat";
  const aspectRatio = o.aspectRatio ?? "1:1";
  const prompt = ILLUSTRATION_STYLES[style] ? `${o.prompt.trim()} — ${ILLUSTRATION_STYLES[style]}` : o.prompt.trim();
  const size = illustrationSize(aspectRatio);
  const provider = o.provider && o.provider !== "auto" ? o.provider : "auto";
  let candidates: ImageCandidate[];
  let policy: string = "free-first";
  if (Array.isArray(accounts)) {
    candidates = accounts
      .filter((a) => provider === "auto" || a.provider === provider)
      .map((a) => ({ provider: a.provider, model: a.model, cost: 0, run: ({ prompt: p, size: sz }) => a.generate({ prompt: p.slice(0, 4000), size: sz ?? size }) }));
  } else {
    const manager = isManager(accounts) ? accounts : null;
    await manager?.whenReady?.().catch(() => {});
    if (manager && !manager.getAll().some((a) => supportsCapability(getProvider(a.provider), "image-generation"))) {
      // Accounts kept only in the Zemora account are fetched once.
      await manager.syncWithCloud?.().catch(() => {});
    }
    policy = providerPolicy(manager);
    candidates = accountImageCandidates(manager, { provider, model: o.model }, d);
    if (provider === "auto") {
      const free = freeImageCandidate(d);
      if (free) candidates.push(free);
    }
  }
  const attempts: string[] = [];
  let result: ImageResult | null = null;
  if (candidates.length) {
    const named = candidates.map((c) => c.provider);
    result = await generateImage({
      prompt,
      size,
      aspectRatio,
      policy,
      candidates,
      signal: o.signal,
      onFailure: (i, reason, next) => next && o.onFailover?.({ from: named[i] ?? "", to: next, reason }),
    });
    attempts.push(...result.diagnostics);
    if (result.success && result.url) return { url: result.url, provider: result.provider, model: result.model, prompt, style, aspectRatio, attempts };
    if (!result.candidatesTried && result.error) attempts.push(result.error);
  }
  if (provider === "nvidia") {
    const relay = nvidiaRelay(d);
    if (!relay) throw new Error(`nvidia has no usable image-generation account/model. ${attempts.join("; ")} Sign in to Zemora or connect an NVIDIA key in Settings.`.replace(/\s+/g, " "));
    const out = await relay({ model: o.model || "flux.2-klein-4b", prompt: prompt.slice(0, 10_000), ...pixelSize(size) });
    return { url: await asCheckedDataUrl(out, "nvidia", d, o.signal), provider: "nvidia", model: o.model || "flux.2-klein-4b", prompt, style, aspectRatio, attempts };
  }
  if (provider !== "auto") {
    throw new Error(`${provider} has no usable image-generation account/model.${attempts.length ? ` ${attempts.join("; ")}.` : ""} Connect an image-capable provider in Settings.`);
  }
  try {
    const url = await managedIllustration({ backend: "api", prompt, style, aspectRatio, requestId: crypto.randomUUID() }, d);
    return { url, provider: "zem-managed", model: "managed", prompt, style, aspectRatio, attempts };
  } catch (error) {
    const managed = errorText(error);
    if (!candidates.length) {
      throw new Error(
        managed === "Not authenticated"
          ? "NO_IMAGE_PROVIDER: No configured image-generation provider found. Please add an NVIDIA NIM key (free tier with FLUX) or an OpenAI key in AI Provider Settings."
          : managed,
      );
    }
    const head = result?.error ?? "All image generation candidates failed.";
    throw new Error(`${head}${attempts.length ? ` (${attempts.join(" | ")})` : ""}${managed === "Not authenticated" ? "" : ` · Zemora image route: ${managed}`}`);
  }
}

function pixelSize(size: string): { width: number; height: number } {
  const [w, h] = size.split("x").map((n) => Number(n));
  return { width: w || 1024, height: h || 1024 };
}

// ---- candidates from the user's accounts ----

export const PROVIDER_MODE_KEY = "zemra_ai_provider_mode_v1";

export interface ImageAccounts {
  getAll(): Array<Omit<Account, "apiKey">>;
  keyOf(id: string): string | undefined;
  getFallbackPriority?(): string;
  getAiProviderMode?(): string;
  markProviderFailure?(id: string, message: string, isTransient?: boolean): void;
  syncWithCloud?(): Promise<void>;
  whenReady?(): Promise<void>;
}

export interface AccountImageDeps {
  fetcher?: typeof fetch;
  // The free image service and NVIDIA's image endpoint; from the creative
  // settings when not given. Neither has a built-in address.
  freeImageServiceUrl?: string;
  nvidiaImageUrl?: string;
  // The account service's NVIDIA relay; null when not signed in.
  nvidiaRelay?: ((body: { apiKey?: string; model: string; prompt: string; width: number; height: number }) => Promise<unknown>) | null;
}

// The user's policy: the account manager's mode, else the stored mode.
export function providerPolicy(manager?: Pick<ImageAccounts, "getAiProviderMode"> | null): string {
  const mode = manager?.getAiProviderMode?.() ?? readText(PROVIDER_MODE_KEY) ?? "free-first";
  return mode === "best-available" ? "best" : mode || "free-first";
}

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return "the provider";
  }
}

// A request whose failure names the address it could not reach: the
// browser's own words ("Failed to fetch", "Load failed") say nothing else.
async function reach(fetcher: typeof fetch, url: string, init: RequestInit, limitMs: number): Promise<Response> {
  const limit = AbortSignal.timeout(limitMs);
  const signal = init.signal ? AbortSignal.any([init.signal, limit]) : limit;
  try {
    return await fetcher(url, { ...init, signal, credentials: "omit" });
  } catch (error) {
    if (init.signal?.aborted) throw error;
    if (limit.aborted) throw new Error(`${originOf(url)} did not answer within ${Math.round(limitMs / 1000)} s.`);
    throw new Error(`Could not reach ${originOf(url)} (${redactSecrets(errorText(error))}).`);
  }
}

async function failureText(res: Response, label: string): Promise<string> {
  const raw = await res.text().catch(() => "");
  let detail = raw.trim();
  try {
    const j = JSON.parse(raw) as { error?: { message?: unknown } | string; message?: unknown; detail?: unknown };
    const e = j.error;
    detail = String((typeof e === "object" && e ? e.message : e) ?? j.message ?? j.detail ?? raw).trim();
  } catch {
    // Not JSON: the text itself.
  }
  return `${label} returned HTTP ${res.status}${detail ? `: ${redactSecrets(detail).slice(0, 300)}` : ""}`;
}

const QUOTA = /quota|insufficient_quota|billing|credit|exceeded your current/i;

function base64Bytes(b64: string): Uint8Array {
  try {
    return Uint8Array.from(atob(b64.replace(/^data:[^,]*,/, "").replace(/\s+/g, "")), (c) => c.charCodeAt(0));
  } catch {
    throw new Error("Malformed or truncated base64 image data URI");
  }
}

// An answer that names an address is fetched here, so its bytes are
// checked like any other and the page shows a data address it can trust.
async function fetchImageBytes(url: string, fetcher: typeof fetch, signal?: AbortSignal): Promise<Uint8Array> {
  checkImageOutput(url);
  const res = await reach(fetcher, url, { method: "GET", signal }, 60_000);
  if (!res.ok) throw new Error(await failureText(res, originOf(url)));
  return new Uint8Array(await res.arrayBuffer());
}

async function asCheckedDataUrl(out: unknown, label: string, d: AccountImageDeps, signal?: AbortSignal): Promise<string> {
  const a = (out ?? {}) as { artifacts?: Array<{ url?: unknown; base64?: unknown }>; url?: unknown };
  const first = a.artifacts?.[0];
  const url = typeof first?.url === "string" && first.url ? first.url : typeof a.url === "string" ? a.url : "";
  const bytes = url ? await fetchImageBytes(url, d.fetcher ?? fetcher0, signal) : typeof first?.base64 === "string" && first.base64 ? base64Bytes(first.base64) : null;
  if (!bytes) throw new Error("NVIDIA returned no image artifact. Try the flow again.");
  const format = imageFormatOf(bytes);
  if (!format) throw new Error(`${label}: The image bytes are not PNG, JPEG or WebP.`);
  return toDataUrl(bytes, format);
}

const fetcher0: typeof fetch = (u, i) => fetch(u, i);

function nvidiaRelay(d: AccountImageDeps): AccountImageDeps["nvidiaRelay"] {
  if (d.nvidiaRelay !== undefined) return d.nvidiaRelay;
  const token = storedAuthToken();
  if (!token) return null;
  return (body) => accountRequest(defaultRequestDeps(() => token), "/api/proxy/nvidia-image", { body: { ...body, seed: 0 }, timeoutMs: 150_000 });
}

function settingAddress(given: string | undefined, stored: string): string {
  return String(given ?? stored ?? "").trim().replace(/\/+$/, "");
}

// The free public FLUX service, when its address is set: a JPEG for the
// prompt at the scene's size.
export function freeImageCandidate(d: AccountImageDeps = {}): ImageCandidate | null {
  const base = settingAddress(d.freeImageServiceUrl, readCreativeSettings().freeImageServiceUrl);
  if (!/^https?:\/\//i.test(base)) return null;
  const fetcher = d.fetcher ?? fetcher0;
  return {
    provider: "sovereign-flux",
    model: "flux-schnell",
    cost: 0,
    run: async ({ prompt, width, height, signal }) => {
      const q = new URLSearchParams({ width: String(width), height: String(height), model: "flux", nologo: "true", seed: String(crypto.getRandomValues(new Uint32Array(1))[0]) });
      const url = `${base}/${encodeURIComponent(prompt.slice(0, 1500))}?${q}`;
      const res = await reach(fetcher, url, { method: "GET", signal }, 60_000);
      if (!res.ok) throw new Error(await failureText(res, "The free image service"));
      return new Uint8Array(await res.arrayBuffer());
    },
  };
}

function openAiStyleCandidate(c: CapabilityCandidate, label: string, cost: number, manager: ImageAccounts | null, fetcher: typeof fetch): ImageCandidate {
  const base = c.baseUrl.replace(/\/+$/, "");
  return {
    provider: c.providerId,
    model: c.model,
    cost,
    run: async ({ prompt, width, height, size, signal }) => {
      const sz = size ?? (width > height ? "1792x1024" : width < height ? "1024x1792" : "1024x1024");
      const res = await reach(
        fetcher,
        `${base}/images/generations`,
        { method: "POST", headers: { "content-type": "application/json", authorization: `Bearer ${c.apiKey}` }, body: JSON.stringify({ model: c.model, prompt: prompt.slice(0, 4000), n: 1, size: sz, response_format: "b64_json" }), signal },
        120_000,
      );
      if (!res.ok) {
        const text = await failureText(res, label);
        if (res.status === 429 || QUOTA.test(text)) manager?.markProviderFailure?.(c.accountId, text, !QUOTA.test(text));
        throw new Error(text);
      }
      const body = (await res.json().catch(() => null)) as { data?: Array<{ b64_json?: unknown; url?: unknown }> } | null;
      const item = body?.data?.[0];
      if (typeof item?.b64_json === "string" && item.b64_json) return base64Bytes(item.b64_json);
      if (typeof item?.url === "string" && item.url) return fetchImageBytes(item.url, fetcher, signal);
      throw new Error(`${label} answered without an image.`);
    },
  };
}

function nvidiaCandidate(c: CapabilityCandidate, explicitBase: string, manager: ImageAccounts | null, d: AccountImageDeps): ImageCandidate {
  const fetcher = d.fetcher ?? fetcher0;
  const model = c.model || "flux.2-klein-4b";
  return {
    provider: "nvidia",
    model,
    cost: 0,
    run: async ({ prompt, width, height, signal }) => {
      let direct = "";
      const base = settingAddress(explicitBase || d.nvidiaImageUrl, readCreativeSettings().nvidiaImageUrl);
      if (/^https?:\/\//i.test(base)) {
        const res = await reach(
          fetcher,
          `${base}/${model.split("/").map(encodeURIComponent).join("/")}`,
          { method: "POST", headers: { "content-type": "application/json", accept: "application/json", authorization: `Bearer ${c.apiKey}` }, body: JSON.stringify({ prompt, mode: "base", cfg_scale: 3.5, width, height }), signal },
          120_000,
        );
        if (res.status === 429) {
          const text = await failureText(res, "NVIDIA");
          manager?.markProviderFailure?.(c.accountId, text, !QUOTA.test(text));
          throw new Error(text);
        }
        if (res.ok) {
          const body = (await res.json().catch(() => null)) as { artifacts?: Array<{ base64?: unknown }> } | null;
          const b64 = body?.artifacts?.[0]?.base64;
          if (typeof b64 === "string" && b64) return base64Bytes(b64);
          direct = "NVIDIA answered without an image";
        } else direct = await failureText(res, "NVIDIA");
      }
      const relay = nvidiaRelay(d);
      if (!relay) throw new Error(direct ? `${direct}; the Zemora relay needs a sign-in.` : "Set the NVIDIA image address in Rudadozi DI settings or sign in to Zemora to use the NVIDIA relay.");
      const out = await relay({ apiKey: c.apiKey, model, prompt: prompt.slice(0, 10_000), width, height });
      return base64Bytes((await asCheckedDataUrl(out, "NVIDIA", d, signal)).split(",")[1]!);
    },
  };
}

// The user's image-capable accounts as candidates, best first as the
// capability resolver orders them; each one's address is the account's
// own (or its provider's), never a built-in one.
export function accountImageCandidates(manager: ImageAccounts | null, o: { provider?: string; model?: string } = {}, d: AccountImageDeps = {}): ImageCandidate[] {
  if (!manager) return [];
  const rows = resolveProviderCapabilities(manager, "image-generation", { provider: o.provider, model: o.model });
  const explicit = new Map(manager.getAll().map((a) => [a.id, String((a as { imageBaseUrl?: string }).imageBaseUrl ?? "")]));
  return rows
    .filter((c) => !o.provider || o.provider === "auto" || c.providerId === o.provider)
    .map((c) => {
      const def = getProvider(c.providerId);
      const label = def?.label ?? c.providerId;
      if (c.providerId === "nvidia") return nvidiaCandidate(c, explicit.get(c.accountId) ?? "", manager, d);
      return openAiStyleCandidate(c, label, def?.costPer1k ?? 0, manager, d.fetcher ?? fetcher0);
    });
}

// ---- the creative image engine ----

export interface CreativeImageRequest {
  prompt: string;
  provider?: string;
  model?: string;
  aspectRatio?: string;
  preferLocal?: boolean;
  localImageEngine?: string;
  localImageUrl?: string;
  signal?: AbortSignal;
}

export interface CreativeImageDeps extends AccountImageDeps {
  ensureLocal?: (url: string) => Promise<ImageEngineProbe>;
}

// One image for a studio: the local engine when asked (or first, for auto
// with local preferred), the user's accounts, and for auto the free
// service, all under the user's policy.
export async function generateCreativeImage(req: CreativeImageRequest, manager: ImageAccounts | null, d: CreativeImageDeps = {}): Promise<ImageResult> {
  const provider = req.provider || "auto";
  const localOnly = provider === "local-sd" || provider === "sd-cpp";
  const wantLocal = localOnly || (provider === "auto" && !!req.preferLocal && (req.localImageEngine ?? "sd-cpp") !== "none");
  const diagnostics: string[] = [];
  const candidates: ImageCandidate[] = [];
  if (wantLocal) {
    const url = req.localImageUrl || DEFAULT_IMAGE_ENGINE_URL;
    let probe: ImageEngineProbe;
    try {
      loopbackBase(url);
      probe = await (d.ensureLocal ?? ((u: string) => ensureLocalImageEngine(u)))(url);
    } catch (error) {
      probe = { available: false, engine: "none", models: [], message: errorText(error) };
    }
    if (probe.available) candidates.push(localImageCandidate(url, d.fetcher));
    else diagnostics.push(`local-sd: ${probe.message}`);
    if (localOnly && !probe.available) return { success: false, provider: "local-sd", model: "local", candidatesTried: 0, diagnostics, error: probe.message || IMAGE_ENGINE_UNAVAILABLE };
  }
  if (!localOnly) {
    await manager?.whenReady?.().catch(() => {});
    candidates.push(...accountImageCandidates(manager, { provider, model: req.model }, d));
    if (provider === "auto") {
      const free = freeImageCandidate(d);
      if (free) candidates.push(free);
    }
  }
  if (!candidates.length && wantLocal && diagnostics.length) {
    return { success: false, provider: "local-sd", model: "local", candidatesTried: 0, diagnostics, error: diagnostics[0]!.replace(/^local-sd: /, "") };
  }
  const out = await generateImage({ prompt: req.prompt, aspectRatio: req.aspectRatio, policy: providerPolicy(manager), candidates, signal: req.signal });
  return { ...out, diagnostics: [...diagnostics, ...out.diagnostics] };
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
