// The voice studio's requests: the local engine on this computer (no
// authentication, no cookies) or the account service's cloud voice route
// (the account's bearer token, taken from the account object only).
import { NO_API_BASE } from "../../lib/productApi";
import { readText, writeText } from "../../lib/storage";

export const ENGINE_KEY = "zemra.phonara.engine";
export const LOCAL_URL_KEY = "zemra.phonara.localBackendUrl";
export const BRANDING_KEY = "zemra.phonara.branding";
export const DEFAULT_LOCAL_URL = "http://localhost:8010";
export const DEFAULT_BRANDING = "Zemora Indic Voice Engine";
export const DEFAULT_PERSONA = "te_female_madhuri";

export type StudioEngine = "cloud" | "local";
export type StudioMode = "clone" | "design";
export const ENGINES: readonly { id: StudioEngine; label: string }[] = [
  { id: "cloud", label: "Cloud (fast, paid)" },
  { id: "local", label: "Local (free, your device)" },
];
export const MODES: readonly { id: StudioMode; label: string }[] = [
  { id: "clone", label: "Voice Clone" },
  { id: "design", label: "Voice Design" },
];
export const DEFAULT_LANGUAGES = ["Auto", "Telugu (తెలుగు)", "Hindi (हिंदी)", "English (Indian)"];
export const DEFAULT_LANGUAGE = "Telugu (తెలుగు)";

export const CLOUD_NOT_CONNECTED = "Phonara isn't connected to a GPU backend yet — ask an owner to finish the RunPod setup, or switch to Local.";
export const NEED_REFERENCE = "Add a reference audio clip first.";
export const NEED_TEXT = "Enter the text to synthesize.";
export const LAUNCHING = "Launching local Phonara engine on port 8010...";
export const LAUNCHED = "Local engine started successfully! Port 8010 ready.";
export const LAUNCH_TIMEOUT = "Could not connect to local server on port 8010 within 15 seconds.";
export const STOPPED = "Local engine stopped.";
export const ACCENT_EXCLUSIVE = "The model accepts only one of English accent / Chinese dialect at a time.";

export interface GenerationSettings {
  num_step: number;
  guidance_scale: number;
  denoise: boolean;
  speed: number;
  pitch: number;
  echo: number;
  duration: number | null;
  preprocess_prompt: boolean;
  postprocess_output: boolean;
}

export const DEFAULT_SETTINGS: GenerationSettings = {
  num_step: 32,
  guidance_scale: 2,
  denoise: true,
  speed: 1,
  pitch: 1,
  echo: 0,
  duration: 0,
  preprocess_prompt: true,
  postprocess_output: true,
};

export interface Persona {
  id: string;
  native_name?: string;
  gender?: string;
  role?: string;
  lang?: string;
}

export interface EngineMeta {
  languages?: string[];
  voice_attributes?: Record<string, string[]>;
  personas?: Persona[];
  ready?: boolean;
  configured?: boolean;
  error?: string | null;
}

export function languageCodeOf(label: string): "te" | "hi" | "en" {
  if (/telugu/i.test(label)) return "te";
  if (/hindi/i.test(label)) return "hi";
  return "en";
}

export function backendState(meta: EngineMeta | null): "not connected" | "ready" | "unreachable" | "loading model" {
  if (!meta || meta.configured === false) return "not connected";
  if (meta.error) return "unreachable";
  return meta.ready ? "ready" : "loading model";
}

// The settings as they go on the wire: an automatic duration (0) is null.
export function wireSettings(s: GenerationSettings): Record<string, number | boolean | null> {
  return { ...s, duration: s.duration && s.duration > 0 ? s.duration : null };
}

export function designBody(text: string, language: string, persona: string | undefined, attributes: Record<string, string>, settings: GenerationSettings) {
  const chosen: Record<string, string> = {};
  for (const [k, v] of Object.entries(attributes)) if (v) chosen[k] = v;
  return { text, language, persona: persona || DEFAULT_PERSONA, attributes: chosen, settings: wireSettings(settings) };
}

export function cloneForm(text: string, language: string, refText: string, refAudio: Blob, settings: GenerationSettings, fileName = "reference.wav"): FormData {
  const form = new FormData();
  form.append("text", text);
  form.append("language", language);
  form.append("ref_text", refText.trim() ? refText : "");
  form.append("ref_audio", refAudio, fileName);
  for (const [k, v] of Object.entries(wireSettings(settings))) if (v !== null && v !== undefined) form.append(k, String(v));
  return form;
}

export function auditionSample(code: string): string {
  if (code === "te") return "నమస్కారం! టెస్ట్ వాయిస్.";
  if (code === "hi") return "नमस्ते! यह वॉइस टेस्ट है.";
  return "Hello! Voice test preview.";
}

export function pitchLabel(pitch: number): string {
  if (pitch === 1) return "Normal (1.00×)";
  return pitch > 1 ? `+${pitch.toFixed(2)}×` : `${pitch.toFixed(2)}×`;
}

export function echoLabel(echo: number): string {
  if (echo <= 0) return "0% (Crisp Dry)";
  const percent = Math.round(echo * 100);
  return echo > 0.4 ? `${percent}% (Cinematic Room)` : `${percent}% (Studio Reverb)`;
}

// English accent and Chinese dialect exclude each other: choosing one
// clears the other.
export const EXCLUSIVE_ATTRIBUTES = ["english_accent", "chinese_dialect"] as const;
export function chooseAttribute(current: Record<string, string>, name: string, value: string): Record<string, string> {
  const next = { ...current, [name]: value };
  const other = name === "english_accent" ? "chinese_dialect" : name === "chinese_dialect" ? "english_accent" : null;
  if (other && value) next[other] = "";
  return next;
}

export function exclusiveNote(attributes: Record<string, string>): string {
  if (attributes.english_accent) return "Chinese dialect is disabled while an English accent is selected — the model only accepts one at a time.";
  if (attributes.chinese_dialect) return "English accent is disabled while a Chinese dialect is selected — the model only accepts one at a time.";
  return "";
}

export function readEngine(): StudioEngine {
  return readText(ENGINE_KEY) === "cloud" ? "cloud" : "local";
}
export function saveEngine(engine: StudioEngine): void {
  writeText(ENGINE_KEY, engine);
}
export function readLocalUrl(): string {
  return (readText(LOCAL_URL_KEY) || DEFAULT_LOCAL_URL).trim().replace(/\/+$/, "") || DEFAULT_LOCAL_URL;
}
export function saveLocalUrl(url: string): void {
  writeText(LOCAL_URL_KEY, url.trim());
}
export function readBranding(): string {
  return readText(BRANDING_KEY)?.trim() || DEFAULT_BRANDING;
}
// A blank name gives the studio its own name back.
export function saveBranding(name: string): string {
  const kept = name.trim() || DEFAULT_BRANDING;
  writeText(BRANDING_KEY, kept);
  return kept;
}

// The local address must be plain http(s) on loopback: it receives the
// user's text and voice clips without any sign-in of its own.
export function localBase(url: string): string | null {
  try {
    const u = new URL(url);
    if ((u.protocol !== "http:" && u.protocol !== "https:") || u.username || u.password) return null;
    if (u.hostname !== "localhost" && u.hostname !== "127.0.0.1" && u.hostname !== "[::1]") return null;
    return `${u.origin}${u.pathname.replace(/\/+$/, "")}`;
  } catch {
    return null;
  }
}

export interface StudioDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  accountBase: () => string | null;
  accountToken: () => string | null;
}

export interface Target {
  engine: StudioEngine;
  localUrl: string;
}

const CLOUD_ROUTES = {
  meta: "/api/phonara/meta",
  audition: "/api/phonara/audition",
  auditionDesign: "/api/phonara/design",
  design: "/api/phonara/generate/design",
  clone: "/api/phonara/generate/clone",
};
const LOCAL_ROUTES = {
  meta: "/api/meta",
  audition: "/api/audition",
  auditionDesign: "/api/generate/design",
  design: "/api/generate/design",
  clone: "/api/generate/clone",
};

export class StudioClient {
  constructor(private readonly deps: StudioDeps) {}

  private url(target: Target, route: keyof typeof LOCAL_ROUTES): string {
    if (target.engine === "local") {
      const base = localBase(target.localUrl);
      if (!base) throw new Error(`The local backend address must be on this computer (localhost or 127.0.0.1): ${target.localUrl}`);
      return base + LOCAL_ROUTES[route];
    }
    const base = this.deps.accountBase();
    if (!base) throw new Error(NO_API_BASE);
    return base.replace(/\/+$/, "") + CLOUD_ROUTES[route];
  }

  private init(target: Target, init: RequestInit): RequestInit {
    const headers = new Headers(init.headers);
    if (target.engine === "cloud") {
      const token = this.deps.accountToken();
      if (token) headers.set("Authorization", `Bearer ${token}`);
    }
    return { ...init, headers, credentials: "omit", redirect: target.engine === "cloud" ? "error" : "follow", cache: "no-store" };
  }

  private async send(target: Target, route: keyof typeof LOCAL_ROUTES, init: RequestInit, ms: number, signal?: AbortSignal): Promise<Response> {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), ms);
    signal?.addEventListener("abort", () => ctl.abort());
    try {
      return await this.deps.fetch(this.url(target, route), { ...this.init(target, init), signal: ctl.signal });
    } finally {
      clearTimeout(timer);
    }
  }

  async meta(target: Target, ms = 5_000): Promise<EngineMeta | null> {
    try {
      const res = await this.send(target, "meta", { method: "GET" }, ms);
      if (!res.ok) return null;
      const body = (await res.json()) as EngineMeta;
      return body && typeof body === "object" ? body : null;
    } catch {
      return null;
    }
  }

  async audition(target: Target, body: { persona_id: string; language: string; pitch: number; speed: number; echo: number; text: string }): Promise<Blob> {
    const json = (b: unknown): RequestInit => ({ method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(b) });
    const first = await this.send(target, "audition", json(body), 60_000).catch(() => null);
    if (first?.ok) return first.blob();
    const second = await this.send(
      target,
      "auditionDesign",
      json({ text: body.text, persona_id: body.persona_id, language: body.language, settings: { speed: body.speed, pitch: body.pitch, echo: body.echo } }),
      120_000,
    );
    if (!second.ok) throw new Error(`Audition failed: HTTP ${second.status}`);
    return second.blob();
  }

  async generate(target: Target, request: { kind: "design"; body: ReturnType<typeof designBody> } | { kind: "clone"; form: FormData }, signal?: AbortSignal): Promise<Blob> {
    const init: RequestInit =
      request.kind === "design"
        ? { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(request.body) }
        : { method: "POST", body: request.form };
    this.url(target, request.kind);
    let res: Response;
    try {
      res = await this.send(target, request.kind, init, 10 * 60_000, signal);
    } catch (e) {
      if (signal?.aborted) throw e;
      if (target.engine === "local") throw new Error(`Can't reach ${target.localUrl} — make sure the local Phonara backend is running (see setup below).`);
      throw e;
    }
    if (!res.ok) throw new Error(await generationError(target.engine, res));
    return res.blob();
  }

  async branding(localUrl: string, branding: string): Promise<void> {
    const base = localBase(localUrl);
    if (!base) return;
    await this.deps
      .fetch(`${base}/api/branding`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ branding }), credentials: "omit" })
      .catch(() => null);
  }
}

export async function generationError(engine: StudioEngine, res: Response): Promise<string> {
  const raw = await res.text().catch(() => "");
  if (engine === "local") return raw.trim() ? raw.trim().slice(0, 500) : `Local backend error (HTTP ${res.status})`;
  let body: { error?: unknown; detail?: unknown; code?: unknown } = {};
  try {
    body = JSON.parse(raw);
  } catch {
    body = {};
  }
  if (res.status === 503 || body.code === "PHONARA_NOT_CONFIGURED") return CLOUD_NOT_CONNECTED;
  const text = typeof body.error === "string" && body.error ? body.error : typeof body.detail === "string" && body.detail ? body.detail : res.statusText;
  return text || "Generation failed";
}
