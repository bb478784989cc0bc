// The voice-over of a studio reel: the user's own speech key, the voice
// engine of this computer and, for a signed-in user, the account service's
// voice, tried in the order `generateNarration` gives them. A speech key goes
// only to its own account's address, and only over https or to this machine.
import { redactSecrets } from "../../lib/redact";
import { accountServiceConfigured, zemAuth } from "../auth";
import { isLoopbackBase } from "../auth/request";
import { resolveProviderCapabilities } from "../providers/capabilities";
import { synthesizeWithVoiceEngine } from "../voiceEngine/voiceEngineClient";
import { generateNarration, type SpeechRoute } from "./cloudVideo";
import type { PipelineDeps } from "./pipeline";

export const LOCAL_ONLY_VOICE_ROUTE = "Phonara (may require internet)";
export const LOCAL_VOICE_ROUTE = "local voice engine";
export const ACCOUNT_VOICE_ROUTE = "Zemora account voice";
export const SPEECH_INPUT_LIMIT = 4096;
export const NOT_AUDIO = "the answer was not audio";
export const INSECURE_SPEECH_ADDRESS = "the speech address must use https (or be on this computer)";

type Voice = NonNullable<PipelineDeps["synthesizeVoice"]>;

export interface SpeechAccounts {
  getAll(): Array<{ id: string; provider: string; baseUrl?: string }>;
  keyOf(id: string): string | undefined;
  getFallbackPriority?(): string;
}

function isSpeechAccounts(m: unknown): m is SpeechAccounts {
  const x = m as Partial<SpeechAccounts> | null;
  return !!x && typeof x.getAll === "function" && typeof x.keyOf === "function";
}

function safeBase(base: string): boolean {
  try {
    const url = new URL(base);
    return url.protocol === "https:" || (url.protocol === "http:" && isLoopbackBase(base));
  } catch {
    return false;
  }
}

// A 200 that carries an error page or JSON is not a voice.
async function audioFrom(res: Response): Promise<Blob> {
  const type = (res.headers.get("content-type") ?? "").toLowerCase();
  if (type.includes("json") || type.startsWith("text/")) throw new Error(NOT_AUDIO);
  return res.blob();
}

async function failureOf(res: Response): Promise<string> {
  const raw = await res.text().catch(() => "");
  let detail = "";
  try {
    const body = JSON.parse(raw) as { error?: { message?: unknown } | string; message?: unknown };
    const e = body.error;
    detail = typeof e === "string" ? e : typeof e?.message === "string" ? e.message : typeof body.message === "string" ? body.message : "";
  } catch {
    detail = "";
  }
  detail = redactSecrets(detail).trim().slice(0, 200);
  return detail ? `HTTP ${res.status}: ${detail}` : `HTTP ${res.status}`;
}

// The first speech-capable connected account: POST {base}/audio/speech.
// An account set up with its own base address (a compatible relay) speaks
// there too, unless it names a separate speech address.
export function speechKeyRoute(manager: unknown, fetcher: typeof fetch = (u, i) => fetch(u, i)): SpeechRoute | null {
  if (!isSpeechAccounts(manager)) return null;
  const found = resolveProviderCapabilities(manager as Parameters<typeof resolveProviderCapabilities>[0], "tts-generation")[0];
  if (!found) return null;
  const account = manager.getAll().find((a) => a.id === found.accountId) as Record<string, unknown> | undefined;
  const own = (name: string) => (typeof account?.[name] === "string" && account[name] ? String(account[name]) : "");
  const base = (own("ttsBaseUrl") || own("baseUrl") || found.baseUrl).replace(/\/+$/, "");
  const name = `speech key (${found.providerId})`;
  return {
    name,
    mode: "byok",
    speak: async (text, voice) => {
      if (!safeBase(base)) throw new Error(INSECURE_SPEECH_ADDRESS);
      const res = await fetcher(`${base}/audio/speech`, {
        method: "POST",
        headers: { "content-type": "application/json", authorization: `Bearer ${found.apiKey}` },
        body: JSON.stringify({ model: found.model, input: text.slice(0, SPEECH_INPUT_LIMIT), voice }),
        credentials: "omit",
        // The key must not follow a redirect elsewhere.
        redirect: "error",
      });
      if (!res.ok) throw new Error(await failureOf(res));
      return audioFrom(res);
    },
  };
}

type Synthesize = (text: string, language: string) => Promise<Blob>;
const localEngineOnly: Synthesize = (text, language) => synthesizeWithVoiceEngine(text, language, undefined, { allowRemoteFallback: false });

export function localVoiceRoute(synthesize: Synthesize = localEngineOnly): SpeechRoute {
  return { name: LOCAL_VOICE_ROUTE, mode: "byok", speak: (text, _voice, language) => synthesize(text, language) };
}

interface VoiceAccount {
  readonly signedIn: boolean;
  proxyTts(body: { text: string; voice?: string }): Promise<Blob>;
}

// The account service's speech route, for a signed-in user with an account
// service address.
export function accountVoiceRoute(auth: VoiceAccount = zemAuth, configured: () => boolean = accountServiceConfigured): SpeechRoute | null {
  if (!auth.signedIn || !configured()) return null;
  return {
    name: ACCOUNT_VOICE_ROUTE,
    mode: "managed",
    speak: async (text, voice) => {
      const blob = await auth.proxyTts({ text, voice });
      const type = blob.type.toLowerCase();
      if (type.includes("json") || type.startsWith("text/")) throw new Error(NOT_AUDIO);
      return blob;
    },
  };
}

// The length of a voice clip as the browser decodes it; 0 when it cannot.
export async function audioSeconds(audio: Blob): Promise<number> {
  try {
    const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctx) return 0;
    const ctx = new Ctx();
    try {
      const decoded = await ctx.decodeAudioData(await audio.arrayBuffer());
      return Number.isFinite(decoded.duration) ? decoded.duration : 0;
    } finally {
      void ctx.close().catch(() => {});
    }
  } catch {
    return 0;
  }
}

export interface StudioVoiceDeps {
  fetcher?: typeof fetch;
  synthesize?: Synthesize;
  auth?: VoiceAccount;
  configured?: () => boolean;
  seconds?: (audio: Blob) => Promise<number>;
}

// The studio's voice: every route, read again for each scene so a sign-in
// or a newly connected account counts at once.
export function studioVoice(manager: unknown, d: StudioVoiceDeps = {}): Voice {
  return async (text, language) => {
    const out = await generateNarration(
      { text, language },
      { key: speechKeyRoute(manager, d.fetcher), local: localVoiceRoute(d.synthesize), managed: accountVoiceRoute(d.auth, d.configured) },
    );
    // The reel takes the clip itself; the address is not needed.
    URL.revokeObjectURL(out.audioUrl);
    return { audio: out.audio, seconds: await (d.seconds ?? audioSeconds)(out.audio), route: out.route };
  };
}

// Runs that stay on this computer: the voice engine alone, no remote
// fallback.
export function localOnlyVoice(d: Pick<StudioVoiceDeps, "synthesize" | "seconds"> = {}): Voice {
  return async (text, language) => {
    const audio = await (d.synthesize ?? localEngineOnly)(text, language);
    return { audio, seconds: await (d.seconds ?? audioSeconds)(audio), route: LOCAL_ONLY_VOICE_ROUTE };
  };
}
