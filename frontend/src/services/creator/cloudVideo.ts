// Cloud video routes and the voice-over chain. A provider's key goes only
// to that provider's own API origin: a result hosted anywhere else is
// fetched without it.
import { renderTalkingPhoto } from "./reel/reelEngine";

export interface VideoAccount {
  provider: "gemini" | "higgsfield" | "huggingface" | string;
  apiKey: string;
  model?: string;
  baseUrl?: string;
}

export interface VideoDeps {
  fetcher?: typeof fetch;
  sleep?: (ms: number) => Promise<void>;
  geminiBase?: string;
  higgsfieldBase?: string;
  huggingfaceBase?: string;
  // The account service's managed video task, for a signed-in user.
  managed?: ManagedVideo | null;
}

export interface ManagedVideo {
  createTask(t: { taskType: "video_clip"; mediaType: "video"; payload: Record<string, unknown> }): Promise<{ id?: unknown }>;
  getTask(id: string): Promise<{ status?: unknown; result?: { url?: unknown } | null; error?: unknown; errorMessage?: unknown }>;
  mediaUrl(url: string): Promise<string>;
}

const VEO_FALLBACK = ["veo-2.0-generate-001", "veo-2.0-generate-preview", "veo-2.0"];
export const HIGGSFIELD_MODEL = "veo3.1/fast";
export const HF_TEXT_TO_VIDEO = "fal-ai/wan/v2.2-5b/text-to-video";
export const HF_IMAGE_TO_VIDEO = "fal-ai/wan/v2.2-a14b/image-to-video";
const HF_TOKEN = /^hf_[A-Za-z0-9]{20,}$/;

export function veoModels(model?: string): string[] {
  const own = model && !/veo-3\.1/i.test(model) ? [model] : [];
  return [...own, ...VEO_FALLBACK.filter((m) => !own.includes(m))];
}

// The key header for a result address: only on the API's own origin.
export function resultHeaders(resultUrl: string, apiBase: string, key: string): Record<string, string> {
  try {
    return new URL(resultUrl).origin === new URL(apiBase).origin ? { "x-goog-api-key": key } : {};
  } catch {
    return {};
  }
}

const sameOrigin = (a: string, b: string) => {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return false;
  }
};

// Polls `step` with the growing wait the routes share; `step` answers a
// result, or null to go on.
async function poll<T>(step: () => Promise<T | null>, o: { tries: number; first: number; factor: number; most: number; label: string; sleep: (ms: number) => Promise<void> }): Promise<T> {
  let wait = o.first;
  for (let i = 0; i < o.tries; i++) {
    await o.sleep(wait);
    wait = Math.min(o.most, wait * o.factor);
    const out = await step();
    if (out !== null) return out;
  }
  throw new Error(`Video generation timed out waiting for ${o.label}.`);
}

// A finished clip as a local address: video bytes are checked, a JSON
// answer names where the clip is. The key goes only to the route's origin.
async function clipFrom(res: Response, base: string, headers: Record<string, string>, fetcher: typeof fetch, signal?: AbortSignal): Promise<string> {
  const type = res.headers.get("content-type") ?? "";
  if (!/json/i.test(type)) {
    const bytes = new Uint8Array(await res.arrayBuffer());
    if (!isMp4(bytes)) throw new Error("the provider returned a non-MP4 artifact");
    return URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
  }
  const body = (await res.json().catch(() => ({}))) as { video?: { url?: unknown }; url?: unknown };
  const url = typeof body.video?.url === "string" ? body.video.url : typeof body.url === "string" ? body.url : "";
  if (!/^https?:/i.test(url)) throw new Error("the finished job named no video");
  const file = await fetcher(url, { headers: sameOrigin(url, base) ? headers : {}, credentials: "omit", signal });
  if (!file.ok) throw new Error(`the video could not be downloaded (HTTP ${file.status})`);
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (!isMp4(bytes)) throw new Error("the provider returned a non-MP4 artifact");
  return URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
}

type Route = { label: string; run: () => Promise<string> };

export async function generateVideo(
  o: { prompt: string; aspectRatio?: "9:16" | "16:9"; durationSeconds?: number; signal?: AbortSignal },
  accounts: VideoAccount[],
  d: VideoDeps = {},
): Promise<{ videoUri: string; route: string; mode: string }> {
  if (!o.prompt || !o.prompt.trim()) throw new Error("Video prompt is required.");
  const fetcher = d.fetcher ?? ((u: RequestInfo | URL, i?: RequestInit) => fetch(u, i));
  const sleep = d.sleep ?? ((ms: number) => new Promise<void>((ok) => setTimeout(ok, ms)));
  const aspect = o.aspectRatio ?? "9:16";
  const seconds = [4, 6, 8].includes(o.durationSeconds ?? 6) ? (o.durationSeconds ?? 6) : 6;
  const tried: string[] = [];
  const attempt = async (route: Route, mode: string) => {
    try {
      return { videoUri: await route.run(), route: route.label, mode };
    } catch (error) {
      if (o.signal?.aborted) throw error;
      tried.push(`${route.label}: ${error instanceof Error ? error.message : String(error)}`);
      return null;
    }
  };

  for (const account of accounts) {
    if (account.provider === "gemini") {
      const base = (account.baseUrl || d.geminiBase || "https://generativelanguage.googleapis.com").replace(/\/+$/, "");
      for (const model of veoModels(account.model)) {
        const label = `veo:${model}`;
        let missing = false;
        const done = await attempt(
          {
            label,
            run: async () => {
              const res = await fetcher(`${base}/v1beta/models/${model}:predictLongRunning`, {
                method: "POST",
                headers: { "content-type": "application/json", "x-goog-api-key": account.apiKey },
                body: JSON.stringify({ instances: [{ prompt: o.prompt }], parameters: { aspectRatio: aspect, durationSeconds: seconds } }),
                credentials: "omit",
                signal: o.signal,
              });
              const body = (await res.json().catch(() => ({}))) as { name?: string; error?: { message?: string } };
              if (res.status === 404 || /not found/i.test(body.error?.message ?? "")) {
                missing = true;
                throw new Error("not found");
              }
              if (!res.ok || !body.name) throw new Error(body.error?.message || `HTTP ${res.status}`);
              const uri = await poll(
                async () => {
                  const p = await fetcher(`${base}/v1beta/${body.name}`, { headers: { "x-goog-api-key": account.apiKey }, credentials: "omit", signal: o.signal });
                  const op = (await p.json().catch(() => ({}))) as { done?: boolean; error?: { message?: string }; response?: { generateVideoResponse?: { generatedSamples?: Array<{ video?: { uri?: string } }> } } };
                  if (op.error) throw new Error(op.error.message || "video generation failed");
                  if (!op.done) return null;
                  const u = op.response?.generateVideoResponse?.generatedSamples?.[0]?.video?.uri;
                  if (!u) throw new Error("the finished job named no video");
                  return u;
                },
                { tries: 120, first: 1500, factor: 1.5, most: 10_000, label, sleep },
              );
              const file = await fetcher(uri, { headers: resultHeaders(uri, base, account.apiKey), credentials: "omit", signal: o.signal });
              if (!file.ok) throw new Error(`the video could not be downloaded (HTTP ${file.status})`);
              return URL.createObjectURL(await file.blob());
            },
          },
          "byok",
        );
        if (done) return done;
        if (!missing) break;
      }
    } else if (account.provider === "higgsfield") {
      const base = (account.baseUrl || d.higgsfieldBase || "https://platform.higgsfield.ai").replace(/\/+$/, "");
      const model = account.model || HIGGSFIELD_MODEL;
      const auth = { authorization: `Key ${account.apiKey}` };
      const done = await attempt(
        {
          label: `higgsfield:${model}`,
          run: async () => {
            const res = await fetcher(`${base}/${model.split("/").map(encodeURIComponent).join("/")}`, {
              method: "POST",
              headers: { "content-type": "application/json", ...auth },
              body: JSON.stringify({ prompt: o.prompt, aspect_ratio: aspect, duration: seconds }),
              credentials: "omit",
              signal: o.signal,
            });
            const body = (await res.json().catch(() => ({}))) as { request_id?: unknown; id?: unknown; error?: unknown; detail?: unknown };
            const id = typeof body.request_id === "string" ? body.request_id : typeof body.id === "string" ? body.id : "";
            if (!res.ok || !id) throw new Error(String(body.error || body.detail || `HTTP ${res.status}`));
            return poll(
              async () => {
                const p = await fetcher(`${base}/requests/${encodeURIComponent(id)}/status`, { headers: auth, credentials: "omit", signal: o.signal });
                const st = (await p.clone().json().catch(() => ({}))) as { status?: unknown; error?: unknown };
                const status = String(st.status ?? "").toLowerCase();
                if (status === "failed" || status === "nsfw" || status === "error") throw new Error(String(st.error || `the job ${status}`));
                if (status !== "completed") return null;
                return clipFrom(p, base, auth, fetcher, o.signal);
              },
              { tries: 120, first: 1500, factor: 1.5, most: 10_000, label: `higgsfield:${model}`, sleep },
            );
          },
        },
        "byok",
      );
      if (done) return done;
    } else if (account.provider !== "huggingface") tried.push(`${account.provider}: no verified video adapter here`);
  }

  for (const account of accounts.filter((a) => a.provider === "huggingface" && HF_TOKEN.test(a.apiKey))) {
    const base = (account.baseUrl || d.huggingfaceBase || "https://router.huggingface.co").replace(/\/+$/, "");
    const auth = { authorization: `Bearer ${account.apiKey}` };
    const done = await attempt(
      {
        label: `huggingface:${HF_TEXT_TO_VIDEO}`,
        run: async () => {
          const res = await fetcher(`${base}/fal-ai/${HF_TEXT_TO_VIDEO}`, {
            method: "POST",
            headers: { "content-type": "application/json", ...auth },
            body: JSON.stringify({ prompt: o.prompt, aspect_ratio: aspect }),
            credentials: "omit",
            signal: o.signal,
          });
          if (!res.ok) throw new Error(`HTTP ${res.status}`);
          return clipFrom(res, base, auth, fetcher, o.signal);
        },
      },
      "byok",
    );
    if (done) return done;
  }

  if (d.managed) {
    const managed = d.managed;
    const done = await attempt(
      {
        label: "managed:video_clip",
        run: async () => {
          const task = await managed.createTask({ taskType: "video_clip", mediaType: "video", payload: { prompt: o.prompt, aspectRatio: aspect, durationSeconds: seconds } });
          const id = typeof task?.id === "string" || typeof task?.id === "number" ? String(task.id) : "";
          if (!id) throw new Error("the service made no task");
          const url = await poll(
            async () => {
              const t = await managed.getTask(id);
              const status = String(t?.status ?? "").toLowerCase();
              if (status === "failed") throw new Error(String(t.errorMessage || t.error || "the task failed"));
              if (status !== "completed") return null;
              const u = t.result?.url;
              if (typeof u !== "string" || !u) throw new Error("the finished task named no video");
              return u;
            },
            { tries: 90, first: 2000, factor: 1.3, most: 8000, label: "managed:video_clip", sleep },
          );
          return managed.mediaUrl(url);
        },
      },
      "managed",
    );
    if (done) return done;
  }
  throw new Error(`No video route worked (${tried.join(" | ") || "no video-capable account is connected"})`);
}

const VIDEO_PROVIDERS = new Set(["gemini", "higgsfield", "huggingface"]);

// The video-capable accounts of a provider account manager, keys included,
// in the manager's order.
export function videoAccountsOf(manager: unknown): VideoAccount[] {
  const m = manager as { getAll?: () => Array<{ id: string; provider?: string; model?: string; baseUrl?: string }>; keyOf?: (id: string) => string | undefined } | null;
  if (!m || typeof m.getAll !== "function" || typeof m.keyOf !== "function") return [];
  return m
    .getAll()
    .filter((a) => VIDEO_PROVIDERS.has(String(a.provider ?? "")))
    .map((a) => ({ provider: String(a.provider), apiKey: m.keyOf!(a.id) ?? "", model: a.model, baseUrl: a.baseUrl }))
    .filter((a) => a.apiKey);
}

export function isMp4(bytes: Uint8Array): boolean {
  return bytes.length >= 8 && String.fromCharCode(...bytes.subarray(4, 8)) === "ftyp";
}

export function hfImageToVideoFrames(seconds: number): number {
  return Math.min(161, Math.round((seconds * 16) / 8) * 8 + 1);
}

export async function generateImageToVideo(
  o: { image: string; prompt: string; seconds?: number; provider?: string; allowCloudVideo?: boolean; signal?: AbortSignal },
  accounts: VideoAccount[] = [],
  d: Pick<VideoDeps, "fetcher" | "huggingfaceBase"> = {},
): Promise<{ videoUri: string; route: string }> {
  if (!o.allowCloudVideo) throw new Error("Cloud video cost approval is required.");
  if (!/^data:image\/(png|jpeg|jpg);base64,/i.test(o.image) || o.image.length >= 8_000_000) throw new Error("Image-to-video requires a PNG/JPEG source under 6 MB.");
  const provider = o.provider ?? "gemini";
  if (provider !== "huggingface") throw new Error("This provider does not have a verified image-to-video adapter.");
  const seconds = o.seconds ?? 6;
  if (seconds > 6) throw new Error("Scenes longer than 6 seconds cannot be animated by this provider.");
  const account = accounts.find((a) => a.provider === "huggingface" && HF_TOKEN.test(a.apiKey));
  if (!account) throw new Error("Connect a Hugging Face token to animate scenes with this provider.");
  const fetcher = d.fetcher ?? ((u: RequestInfo | URL, i?: RequestInit) => fetch(u, i));
  const base = (account.baseUrl || d.huggingfaceBase || "https://router.huggingface.co").replace(/\/+$/, "");
  const auth = { authorization: `Bearer ${account.apiKey}` };
  const res = await fetcher(`${base}/fal-ai/${HF_IMAGE_TO_VIDEO}`, {
    method: "POST",
    headers: { "content-type": "application/json", ...auth },
    body: JSON.stringify({ image_url: o.image, prompt: o.prompt, aspect_ratio: "9:16", resolution: "720p", frames_per_second: 16, num_frames: hfImageToVideoFrames(seconds) }),
    credentials: "omit",
    signal: o.signal,
  });
  if (!res.ok) throw new Error(`Image-to-video failed (HTTP ${res.status}).`);
  return { videoUri: await clipFrom(res, base, auth, fetcher, o.signal), route: `huggingface:${HF_IMAGE_TO_VIDEO}` };
}

export interface SpeechRoute {
  name: string;
  mode: "byok" | "managed";
  speak: (text: string, voice: string, language: string) => Promise<Blob | null>;
}

const TELUGU = /[\u0C00-\u0C7F]/;

export async function generateNarration(
  { text, voice = "alloy", language }: { text: string; voice?: string; language?: string },
  routes: { key?: SpeechRoute | null; local?: SpeechRoute | null; managed?: SpeechRoute | null },
): Promise<{ audioUrl: string; audio: Blob; mode: "byok" | "managed"; route: string; attempts: string[] }> {
  if (!text || !text.trim()) throw new Error("Narration text is required.");
  const lang = language || (TELUGU.test(text) ? "te" : "en");
  const order = (lang === "te" ? [routes.local, routes.key] : [routes.key, routes.local, routes.managed]).filter((r): r is SpeechRoute => !!r);
  const attempts: string[] = [];
  for (const r of order) {
    try {
      const audio = await r.speak(text.slice(0, 4096), voice, lang);
      if (!audio || audio.size === 0) throw new Error("empty audio");
      return { audioUrl: URL.createObjectURL(audio), audio, mode: r.mode, route: r.name, attempts };
    } catch (error) {
      attempts.push(`${r.name} (${error instanceof Error ? error.message : String(error)})`);
    }
  }
  throw new Error(`Voice-over could not be generated. Tried: ${attempts.join("; ") || "no route"}. Connect a speech key in Settings or install the local voice engine.`);
}

export async function submitLipSync(o: { faceImage?: string | null; audioUrl?: string | null; model?: string; speechText?: string; persona?: string }): Promise<{ jobId: string; status: "completed"; videoUrl: string; isSimulated?: boolean }> {
  const model = o.model ?? "simulation";
  const jobId = `lipsync_${Date.now()}_${Math.random().toString(36).slice(2, 7).padEnd(5, "0")}`;
  if (model === "simulation") return { jobId, status: "completed", videoUrl: o.faceImage || "/logo-512.png", isSimulated: true };
  if (model === "zem-lipsync" || model === "wav2lip-local") {
    if (!o.faceImage || !o.audioUrl) throw new Error("A face photo and a voice clip are required for lip-sync.");
    // The talking-photo renderer in this window draws the lips; its refusal
    // (no face landmark model ships) is the engine's.
    try {
      return await renderTalkingPhoto({ face: o.faceImage, audio: o.audioUrl });
    } catch (error) {
      throw new Error(`Zem LipSync Engine: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  throw new Error(`Lip-sync provider ${model} is not connected through this adapter.`);
}
