// From a recorded clip to text. Gemini hears Indian languages better than
// the native service's model, so it goes first for them when a key is
// known; then the native transcription command on the desktop; then the
// account service's endpoint. Every answer passes the speech filter.
import { storedAuthToken } from "../../lib/authToken";
import { errorText } from "../../lib/invoke";
import { dictation } from "../../lib/nativeCommands";
import { productUrl } from "../../lib/productApi";
import { isDesktop } from "../../lib/runMode";
import { encodeBase64 } from "../../lib/base64";
import { accountManager } from "../providers/AccountManager";
import { cleanTranscriptAnswer, looksLikeSpeech } from "./speechFilter";

export const GEMINI_FIRST = ["te", "hi", "ta", "kn", "ml", "mr", "bn", "gu", "pa", "or"];
const LANGUAGE_NAMES: Record<string, string> = {
  te: "Telugu",
  hi: "Hindi",
  ta: "Tamil",
  kn: "Kannada",
  ml: "Malayalam",
  mr: "Marathi",
  bn: "Bengali",
  gu: "Gujarati",
  pa: "Punjabi",
  or: "Odia",
  en: "English",
};
export const GEMINI_BASE = "https://generativelanguage.googleapis.com";
export const GEMINI_TIMEOUT_MS = 20_000;
export const WEB_TIMEOUT_MS = 25_000;
export const NO_GEMINI = "No Gemini API key or proxy token configured.";

export interface GeminiAccess {
  apiKey: string | null;
  baseUrl: string;
}

// The first Gemini account the provider layer holds.
export function geminiAccess(): GeminiAccess {
  try {
    const manager = accountManager();
    for (const a of manager.getAll()) {
      if (a.provider !== "gemini") continue;
      const key = manager.keyOf(a.id);
      if (key && key.trim()) return { apiKey: key.trim(), baseUrl: (a.baseUrl || GEMINI_BASE).replace(/\/+$/, "").replace(/\/v1(beta)?$/, "") };
    }
  } catch {
    // No provider layer in this window.
  }
  return { apiKey: null, baseUrl: GEMINI_BASE };
}

export function geminiInstruction(language: string): string {
  const name = LANGUAGE_NAMES[String(language ?? "").slice(0, 2).toLowerCase()];
  return [
    name ? `Transcribe this ${name} audio exactly as spoken.` : "Transcribe this audio exactly as spoken.",
    "The speaker may mix English words in; keep those in English.",
    "Output only the transcription. No preamble, no explanation, no quotation marks.",
    "If there is no speech, silence, background noise, or breathing, output nothing at all.",
    "Never invent words, never hallucinate words, and never output abusive or vulgar language.",
  ].join(" ");
}

function withTimeout(signal: AbortSignal | undefined, ms: number): { signal: AbortSignal; done: () => void } {
  const ctl = new AbortController();
  const onAbort = () => ctl.abort(signal?.reason);
  if (signal?.aborted) ctl.abort(signal.reason);
  else signal?.addEventListener("abort", onAbort, { once: true });
  const timer = setTimeout(() => ctl.abort(new Error("timed out")), ms);
  return {
    signal: ctl.signal,
    done: () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    },
  };
}

export interface GeminiOptions {
  apiKey?: string | null;
  baseUrl?: string;
  language?: string;
  model?: string;
  signal?: AbortSignal;
  token?: string | null;
}

export async function transcribeWithGemini(blob: Blob, options: GeminiOptions = {}): Promise<string> {
  const access = options.apiKey ? { apiKey: options.apiKey, baseUrl: options.baseUrl ?? GEMINI_BASE } : geminiAccess();
  const token = options.token === undefined ? storedAuthToken() : options.token;
  if (!access.apiKey && !token) throw new Error(NO_GEMINI);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const body = {
    contents: [{ role: "user", parts: [{ text: geminiInstruction(options.language ?? "") }, { inline_data: { mime_type: blob.type || "audio/webm", data: encodeBase64(bytes) } }] }],
    generationConfig: { temperature: 0, maxOutputTokens: 512 },
  };
  const models = [...new Set([options.model || "gemini-flash-latest", "gemini-flash-lite-latest", "gemini-flash-latest"])];
  for (const model of access.apiKey ? models : ["gemini-2.5-flash"]) {
    const url = access.apiKey
      ? `${access.baseUrl}/v1beta/models/${encodeURIComponent(model)}:generateContent`
      : productUrl(`/api/proxy/relay/v1beta/models/${model}:generateContent`);
    // The key travels in a header, never in the address.
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (access.apiKey) headers["x-goog-api-key"] = access.apiKey;
    else headers.Authorization = `Bearer ${token}`;
    const t = withTimeout(options.signal, GEMINI_TIMEOUT_MS);
    let res: Response;
    try {
      res = await fetch(url, { method: "POST", headers, body: JSON.stringify(body), signal: t.signal, credentials: "omit" });
    } finally {
      t.done();
    }
    if (res.status === 404 && access.apiKey) continue;
    if (!res.ok) {
      const text = await res.text().catch(() => "");
      throw new Error(`Gemini transcription failed (${res.status}) ${text.slice(0, 200)}`.trim());
    }
    const reply = (await res.json().catch(() => null)) as { candidates?: Array<{ content?: { parts?: Array<{ text?: unknown }> } }> } | null;
    const text = (reply?.candidates?.[0]?.content?.parts ?? []).map((p) => (typeof p.text === "string" ? p.text : "")).join("");
    return cleanTranscriptAnswer(text);
  }
  throw new Error("Gemini transcription failed (404)");
}

export interface TranscribeOptions {
  language?: string;
  geminiKey?: string | null;
  signal?: AbortSignal;
  token?: string | null;
  base?: string;
  useNative?: boolean;
}

export interface TranscribeDeps {
  native: (args: { audioBase64: string; mimeType: string; language: string; sessionToken: string | null }) => Promise<unknown>;
  gemini: (blob: Blob, options: GeminiOptions) => Promise<string>;
  fetch: typeof fetch;
}

const defaultDeps = (): TranscribeDeps => ({
  native: (args) => dictation.transcribe(args),
  gemini: transcribeWithGemini,
  fetch: (...a) => fetch(...a),
});

export async function transcribeClip(blob: Blob | null, options: TranscribeOptions = {}, deps: TranscribeDeps = defaultDeps()): Promise<string> {
  if (!blob || blob.size === 0) return "";
  const language = options.language ?? "";
  const token = options.token === undefined ? storedAuthToken() : options.token;
  const short = language.slice(0, 2).toLowerCase();
  if (GEMINI_FIRST.includes(short)) {
    const key = options.geminiKey === undefined ? geminiAccess().apiKey : options.geminiKey;
    if (key) {
      try {
        const text = await deps.gemini(blob, { apiKey: key, language, signal: options.signal, token });
        if (looksLikeSpeech(text)) return text.trim();
      } catch (error) {
        if (options.signal?.aborted) throw error;
        console.warn("[Transcription] Gemini failed, trying the next service:", errorText(error));
      }
    }
  }
  if (options.signal?.aborted) throw new Error("Transcription was cancelled.");
  if (options.useNative ?? isDesktop) {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const answer = await deps.native({ audioBase64: encodeBase64(bytes), mimeType: blob.type || "audio/webm", language, sessionToken: token ?? null });
    const text = typeof answer === "string" ? answer.trim() : "";
    // The native command already asked the account service with the
    // session token; asking it again from here would only repeat that.
    return text && looksLikeSpeech(text) ? text : "";
  }
  const form = new FormData();
  form.append("audio", blob, blob.type.includes("wav") ? "clip.wav" : "clip.webm");
  form.append("language", language);
  const url = options.base ? `${options.base.replace(/\/+$/, "")}/api/elvy/speech/transcribe` : productUrl("/api/elvy/speech/transcribe");
  const t = withTimeout(options.signal, WEB_TIMEOUT_MS);
  let res: Response;
  try {
    res = await deps.fetch(url, { method: "POST", body: form, headers: token ? { Authorization: `Bearer ${token}` } : {}, signal: t.signal, credentials: "omit" });
  } finally {
    t.done();
  }
  if (!res.ok) throw new Error(`Transcribe failed (${res.status})`);
  const reply = (await res.json().catch(() => null)) as { text?: unknown } | null;
  const text = typeof reply?.text === "string" ? reply.text.trim() : "";
  return looksLikeSpeech(text) ? text : "";
}
