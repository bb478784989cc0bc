// Cloud video routes and the voice-over chain. A provider's key goes only
// to that provider's own API origin: a result hosted anywhere else is
// fetched without it.

export interface VideoAccount {
  provider: "gemini" | "higgsfield" | string;
  apiKey: string;
  model?: string;
  baseUrl?: string;
}

export interface VideoDeps {
  fetcher?: typeof fetch;
  sleep?: (ms: number) => Promise<void>;
  geminiBase?: string;
}

const VEO_FALLBACK = ["veo-2.0-generate-001", "veo-2.0-generate-preview", "veo-2.0"];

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

export async function generateVideo(
  o: { prompt: string; aspectRatio?: "9:16" | "16:9"; durationSeconds?: number; signal?: AbortSignal },
  accounts: VideoAccount[],
  d: VideoDeps = {},
): Promise<{ videoUri: string; route: string; mode: string }> {
  if (!o.prompt || !o.prompt.trim()) throw new Error("Video prompt is required.");
  const fetcher = d.fetcher ?? ((u: RequestInfo | URL, i?: RequestInit) => fetch(u, i));
  const sleep = d.sleep ?? ((ms: number) => new Promise<void>((ok) => setTimeout(ok, ms)));
  const tried: string[] = [];
  for (const account of accounts) {
    if (account.provider !== "gemini") {
      tried.push(`${account.provider}: no verified video adapter here`);
      continue;
    }
    const base = (account.baseUrl || d.geminiBase || "https://generativelanguage.googleapis.com").replace(/\/+$/, "");
    for (const model of veoModels(account.model)) {
      const label = `veo:${model}`;
      try {
        const res = await fetcher(`${base}/v1beta/models/${model}:predictLongRunning`, {
          method: "POST",
          headers: { "content-type": "application/json", "x-goog-api-key": account.apiKey },
          body: JSON.stringify({ instances: [{ prompt: o.prompt }], parameters: { aspectRatio: o.aspectRatio ?? "9:16", durationSeconds: [4, 6, 8].includes(o.durationSeconds ?? 6) ? (o.durationSeconds ?? 6) : 6 } }),
          signal: o.signal,
        });
        const body = (await res.json().catch(() => ({}))) as { name?: string; error?: { message?: string } };
        if (res.status === 404 || /not found/i.test(body.error?.message ?? "")) {
          tried.push(`${label}: not found`);
          continue;
        }
        if (!res.ok || !body.name) throw new Error(body.error?.message || `HTTP ${res.status}`);
        let wait = 1500;
        for (let i = 0; i < 120; i++) {
          await sleep(wait);
          wait = Math.min(10_000, wait * 1.5);
          const poll = await fetcher(`${base}/v1beta/${body.name}`, { headers: { "x-goog-api-key": account.apiKey }, signal: o.signal });
          const op = (await poll.json().catch(() => ({}))) as { done?: boolean; error?: { message?: string }; response?: { generateVideoResponse?: { generatedSamples?: Array<{ video?: { uri?: string } }> } } };
          if (op.error) throw new Error(op.error.message || "video generation failed");
          if (!op.done) continue;
          const uri = op.response?.generateVideoResponse?.generatedSamples?.[0]?.video?.uri;
          if (!uri) throw new Error("the finished job named no video");
          const file = await fetcher(uri, { headers: resultHeaders(uri, base, account.apiKey), credentials: "omit", signal: o.signal });
          if (!file.ok) throw new Error(`the video could not be downloaded (HTTP ${file.status})`);
          return { videoUri: URL.createObjectURL(await file.blob()), route: label, mode: "byok" };
        }
        throw new Error(`Video generation timed out waiting for ${label}.`);
      } catch (error) {
        if (o.signal?.aborted) throw error;
        tried.push(`${label}: ${error instanceof Error ? error.message : String(error)}`);
        break;
      }
    }
  }
  throw new Error(`No video route worked (${tried.join(" | ") || "no video-capable account is connected"})`);
}

export function isMp4(bytes: Uint8Array): boolean {
  return bytes.length >= 8 && String.fromCharCode(...bytes.subarray(4, 8)) === "ftyp";
}

export async function generateImageToVideo(o: { image: string; prompt: string; seconds?: number; provider?: string; allowCloudVideo?: boolean }): Promise<never> {
  if (!o.allowCloudVideo) throw new Error("Cloud video cost approval is required.");
  if (!/^data:image\/(png|jpeg|jpg);base64,/i.test(o.image) || o.image.length >= 8_000_000) throw new Error("Image-to-video requires a PNG/JPEG source under 6 MB.");
  if ((o.provider ?? "gemini") === "huggingface" && (o.seconds ?? 6) > 6) throw new Error("Scenes longer than 6 seconds cannot be animated by this provider.");
  throw new Error("This provider does not have a verified image-to-video adapter.");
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
    throw new Error("Zem LipSync Engine: the face landmark model is not shipped in this build.");
  }
  throw new Error(`Lip-sync provider ${model} is not connected through this adapter.`);
}
