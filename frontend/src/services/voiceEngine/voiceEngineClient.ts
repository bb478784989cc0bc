// Speech through the local voice engine on this computer, with the account
// service's spoken fallback. The engine is a loopback HTTP service the native
// side starts on demand; nothing here sends cookies or the account token to
// it, and the token goes only to the account service's own address.
import { localEngines } from "../../lib/nativeCommands";
import { productUrl } from "../../lib/productApi";
import { zemAuth } from "../auth";
import { accountServiceBases } from "../auth/request";
import { ZEM_ENGINES } from "../localRuntime/localRuntime";

export const VOICE_ENGINE_PORT = ZEM_ENGINES.voice.port;
export const VOICE_ENGINE_BASES = [`http://localhost:${VOICE_ENGINE_PORT}`, `http://127.0.0.1:${VOICE_ENGINE_PORT}`] as const;

export const NO_LOCAL_AUDIO = "Phonara did not return audio. Check the local Voice Engine in Rudadozi DI settings and retry.";
export const BOTH_UNAVAILABLE = "Phonara and voice proxy were both unavailable.";

export const DEFAULT_PERSONAS: Readonly<Record<string, string>> = {
  te: "te_female_madhuri",
  hi: "hi_female_sneha",
  other: "en_in_female_neerja",
};

const ENSURE_PROBE_MS = 600;
const META_MS = 800;
const DESIGN_MS = 15_000;
const AUDITION_MS = 10_000;
const PROXY_MS = 10_000;
const PROXY_TEXT_LIMIT = 400;

export interface VoiceEngineDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  // Asks the native side to start the engine; resolves when it answers.
  ensureEngine: () => Promise<unknown>;
  // The account service's address, or null when none is configured.
  accountBase: () => string | null;
  // The signed-in account's token, or null.
  accountToken: () => string | null;
}

export const defaultVoiceEngineDeps = (): VoiceEngineDeps => ({
  fetch: (url, init) => fetch(url, init),
  ensureEngine: () => localEngines.ensure({ id: "voice" }),
  accountBase: () => accountServiceBases()[0] ?? null,
  accountToken: () => (zemAuth.signedIn ? zemAuth.token : null),
});

export function languageCode(language: string | undefined): string {
  const code = String(language ?? "").trim().toLowerCase().slice(0, 2);
  return code || "en";
}

export function defaultPersona(language: string | undefined): string {
  const code = languageCode(language);
  return DEFAULT_PERSONAS[code] ?? DEFAULT_PERSONAS.other;
}

// The engine names its languages in words ("Telugu (తెలుగు)"); a short code
// picks the first one whose name matches, "Auto" when none does.
export function pickLanguage(languages: readonly unknown[] | null | undefined, language: string): string {
  const code = languageCode(language);
  const want = code === "hi" ? /hindi/i : code === "en" ? /english/i : /telugu/i;
  for (const entry of languages ?? []) {
    if (typeof entry === "string" && want.test(entry)) return entry;
  }
  return "Auto";
}

async function timedFetch(deps: VoiceEngineDeps, url: string, init: RequestInit, ms: number): Promise<Response> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ms);
  try {
    return await deps.fetch(url, { ...init, signal: ctl.signal, cache: "no-store" });
  } finally {
    clearTimeout(timer);
  }
}

// An answer counts as speech when it is OK, not empty, and not a JSON or
// HTML error page that happened to come back with a 200.
async function audioOf(res: Response): Promise<Blob | null> {
  if (!res.ok) return null;
  const type = (res.headers.get("content-type") ?? "").toLowerCase();
  if (type.includes("json") || type.startsWith("text/")) return null;
  const blob = await res.blob();
  return blob.size > 0 ? blob : null;
}

export async function ensureVoiceEngine(deps: VoiceEngineDeps = defaultVoiceEngineDeps()): Promise<void> {
  try {
    const res = await timedFetch(deps, `${VOICE_ENGINE_BASES[0]}/api/meta`, { method: "GET", credentials: "omit" }, ENSURE_PROBE_MS);
    if (res.ok) return;
  } catch {
    // Not answering: start it below.
  }
  try {
    await deps.ensureEngine();
  } catch {
    // The routes below say what is missing.
  }
}

interface EngineMeta {
  base: string;
  languages: unknown[];
}

async function readMeta(deps: VoiceEngineDeps): Promise<EngineMeta | null> {
  for (const base of VOICE_ENGINE_BASES) {
    try {
      const res = await timedFetch(deps, `${base}/api/meta`, { method: "GET", credentials: "omit" }, META_MS);
      if (!res.ok) continue;
      const body = (await res.json().catch(() => null)) as { languages?: unknown } | null;
      return { base, languages: Array.isArray(body?.languages) ? body!.languages : [] };
    } catch {
      // The other loopback name may answer.
    }
  }
  return null;
}

async function postForAudio(deps: VoiceEngineDeps, url: string, body: unknown, ms: number): Promise<Blob | null> {
  try {
    const res = await timedFetch(
      deps,
      url,
      { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body), credentials: "omit" },
      ms,
    );
    return await audioOf(res);
  } catch {
    return null;
  }
}

async function proxyAudio(deps: VoiceEngineDeps, text: string, code: string): Promise<Blob | null> {
  const base = deps.accountBase();
  if (!base) return null;
  const tl = code === "te" || code === "hi" ? code : "en";
  const path = `/api/proxy/tts-stream?tl=${encodeURIComponent(tl)}&q=${encodeURIComponent(Array.from(text).slice(0, PROXY_TEXT_LIMIT).join(""))}`;
  const token = deps.accountToken();
  try {
    const res = await timedFetch(
      deps,
      productUrl(path, base.replace(/\/+$/, "")),
      { method: "GET", headers: token ? { Authorization: `Bearer ${token}` } : {}, credentials: "omit", redirect: "error" },
      PROXY_MS,
    );
    return await audioOf(res);
  } catch {
    return null;
  }
}

export interface SynthesizeOptions {
  allowRemoteFallback?: boolean;
  // The engine's own tone: pitch 0.5..1.5, 1 the persona's own.
  pitch?: number;
}

export async function synthesizeWithVoiceEngine(
  text: string,
  language: string = "en",
  persona?: string,
  { allowRemoteFallback = true, pitch }: SynthesizeOptions = {},
  deps: VoiceEngineDeps = defaultVoiceEngineDeps(),
): Promise<Blob> {
  const code = languageCode(language);
  const tone = pitch === undefined || !Number.isFinite(pitch) ? null : Math.min(1.5, Math.max(0.5, pitch));
  const voice = persona?.trim() || defaultPersona(code);
  await ensureVoiceEngine(deps);
  const meta = await readMeta(deps);
  if (meta) {
    const picked = pickLanguage(meta.languages, code);
    const designed = await postForAudio(
      deps,
      `${meta.base}/api/generate/design`,
      { text, language: picked, persona: voice, persona_id: voice, attributes: {}, settings: tone === null ? {} : { pitch: tone } },
      DESIGN_MS,
    );
    if (designed) return designed;
    const auditioned = await postForAudio(deps, `${meta.base}/api/audition`, { text, persona_id: voice, language: picked, ...(tone === null ? {} : { pitch: tone }) }, AUDITION_MS);
    if (auditioned) return auditioned;
  }
  if (!allowRemoteFallback) throw new Error(NO_LOCAL_AUDIO);
  const proxied = await proxyAudio(deps, text, code);
  if (proxied) return proxied;
  throw new Error(BOTH_UNAVAILABLE);
}
