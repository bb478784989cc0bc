// The companion's configuration, "elvy_config_v1". Keys of outside
// services never stay in it: they live in the secure key store, and the
// record keeps only a flag saying that one is set.
import { readJson, readText, removeKey, writeJson, type WriteResult } from "../../lib/storage";
import { secureDel, secureGet, secureSet } from "../secureStore";

// The voice switch of the first-use flow ("1" when the user turned voice on).
export const VOICE_SWITCH_KEY = "elvy.alwaysListening.v1";
export const ELVY_CONFIG_KEY = "elvy_config_v1";
export const WAKE_LISTENER_VERSION = 3;
export const SECRET_FIELDS = ["geminiKey", "elevenLabsKey", "googleTTSKey"] as const;
export type SecretField = (typeof SECRET_FIELDS)[number];
export const secretName = (field: SecretField) => `elvy.${field}`;

export const DEFAULT_WAKE_WORDS: readonly string[] = [
  "elvy", "hey elvy", "hi elvy", "hello elvy", "ok elvy", "okay elvy", "wake up elvy", "elvy wake up", "buddy", "hey buddy",
  "hi buddy", "hello buddy", "jarvis", "hey jarvis", "hi jarvis", "hello jarvis", "ఎల్వీ", "హే ఎల్వీ", "హలో ఎల్వీ", "హాయ్ ఎల్వీ",
  "బడ్డీ", "హే బడ్డీ", "elvi", "elvie", "elbe", "alvy", "elwy", "ellvy", "el v", "एल्वी", "हे एल्वी", "हाय एल्वी",
];
const PRODUCT_FORMS = ["zemora", "hey zemora", "zemra"];

export interface ElvyConfig {
  persona: string;
  voiceGender: "female" | "male";
  voiceIndex: number;
  voiceName: string;
  wakeWord: string;
  language: string;
  languageFallback: string;
  wakeWords: string[];
  minConfidence: number;
  rate: number;
  pitch: number;
  volume: number;
  welcomeGreeting: boolean;
  welcomeText: string;
  alwaysListening: boolean;
  contextSync: boolean;
  wakeListenerVersion: number;
  liveMode: boolean;
  liveVoice: string;
  liveWatchScreen: boolean;
  elvyPersona: string;
  useElevenLabs: boolean;
  elevenLabsVoiceId: string;
  customVoiceId: string;
  useGoogleTTS: boolean;
  googleTTSLanguageCode: string;
  googleTTSVoiceName: string;
  useSovereignVoice: boolean;
  sovereignPersonaId: string;
  geminiKeySet: boolean;
  elevenLabsKeySet: boolean;
  googleTTSKeySet: boolean;
}

export const DEFAULT_ELVY_CONFIG: Readonly<ElvyConfig> = Object.freeze({
  persona: "default",
  voiceGender: "female",
  voiceIndex: 0,
  voiceName: "",
  wakeWord: "elvy",
  language: "te-IN",
  languageFallback: "en-IN",
  wakeWords: [...DEFAULT_WAKE_WORDS],
  minConfidence: 0.15,
  rate: 0.85,
  pitch: 1.1,
  volume: 0.9,
  welcomeGreeting: true,
  welcomeText: "",
  alwaysListening: true,
  contextSync: true,
  wakeListenerVersion: WAKE_LISTENER_VERSION,
  liveMode: false,
  liveVoice: "Puck",
  liveWatchScreen: false,
  elvyPersona: "default_elvy",
  useElevenLabs: false,
  elevenLabsVoiceId: "21m00Tcm4TlvDq8ikWAM",
  customVoiceId: "",
  useGoogleTTS: false,
  googleTTSLanguageCode: "te-IN",
  googleTTSVoiceName: "",
  useSovereignVoice: true,
  sovereignPersonaId: "te_female_madhuri",
  geminiKeySet: false,
  elevenLabsKeySet: false,
  googleTTSKeySet: false,
});

const clamp = (v: unknown, lo: number, hi: number, dv: number) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : dv;
};
const str = (v: unknown, dv: string) => (typeof v === "string" ? v : dv);
const bool = (v: unknown, dv: boolean) => (typeof v === "boolean" ? v : dv);

export function normaliseElvyConfig(stored: unknown): { config: ElvyConfig; upgraded: boolean } {
  const s = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const d = DEFAULT_ELVY_CONFIG;
  const upgraded = s.wakeListenerVersion !== WAKE_LISTENER_VERSION;
  const stored_words = Array.isArray(s.wakeWords) ? s.wakeWords.filter((w): w is string => typeof w === "string" && !!w.trim()) : [];
  const wakeWords = [...new Set([...stored_words.map((w) => w.trim().toLowerCase()), ...DEFAULT_WAKE_WORDS, ...PRODUCT_FORMS])];
  const config: ElvyConfig = {
    persona: str(s.persona, d.persona),
    voiceGender: s.voiceGender === "male" ? "male" : "female",
    voiceIndex: Math.round(clamp(s.voiceIndex, 0, 64, 0)),
    voiceName: str(s.voiceName, ""),
    wakeWord: str(s.wakeWord, d.wakeWord) || d.wakeWord,
    language: str(s.language, d.language) || d.language,
    languageFallback: str(s.languageFallback, d.languageFallback) || d.languageFallback,
    wakeWords,
    minConfidence: clamp(s.minConfidence, 0, 0.9, d.minConfidence),
    rate: clamp(s.rate, 0.5, 2, d.rate),
    pitch: clamp(s.pitch, 0.5, 2, d.pitch),
    volume: clamp(s.volume, 0, 1, d.volume),
    welcomeGreeting: bool(s.welcomeGreeting, d.welcomeGreeting),
    welcomeText: str(s.welcomeText, ""),
    alwaysListening: upgraded ? true : bool(s.alwaysListening, d.alwaysListening),
    contextSync: bool(s.contextSync, d.contextSync),
    wakeListenerVersion: WAKE_LISTENER_VERSION,
    liveMode: bool(s.liveMode, false),
    liveVoice: str(s.liveVoice, d.liveVoice),
    liveWatchScreen: bool(s.liveWatchScreen, false),
    elvyPersona: str(s.elvyPersona, d.elvyPersona),
    useElevenLabs: bool(s.useElevenLabs, false),
    elevenLabsVoiceId: str(s.elevenLabsVoiceId, d.elevenLabsVoiceId) || d.elevenLabsVoiceId,
    customVoiceId: str(s.customVoiceId, ""),
    useGoogleTTS: bool(s.useGoogleTTS, false),
    googleTTSLanguageCode: str(s.googleTTSLanguageCode, d.googleTTSLanguageCode),
    googleTTSVoiceName: str(s.googleTTSVoiceName, ""),
    useSovereignVoice: bool(s.useSovereignVoice, true),
    sovereignPersonaId: str(s.sovereignPersonaId, d.sovereignPersonaId),
    geminiKeySet: bool(s.geminiKeySet, false),
    elevenLabsKeySet: bool(s.elevenLabsKeySet, false),
    googleTTSKeySet: bool(s.googleTTSKeySet, false),
  };
  return { config, upgraded };
}

export function loadElvyConfig(): ElvyConfig {
  const raw = readJson<unknown>(ELVY_CONFIG_KEY, null);
  const { config, upgraded } = normaliseElvyConfig(raw);
  const hasSecret = !!raw && typeof raw === "object" && SECRET_FIELDS.some((f) => typeof (raw as Record<string, unknown>)[f] === "string");
  if (upgraded && !hasSecret) writeJson(ELVY_CONFIG_KEY, config);
  return config;
}

export function saveElvyConfig(patch: Partial<ElvyConfig>): WriteResult {
  const next = normaliseElvyConfig({ ...loadElvyConfig(), ...patch }).config;
  return writeJson(ELVY_CONFIG_KEY, next);
}

// Moves keys an earlier version left in the clear record into the secure
// store; the clear copy is removed only once the secure write succeeded.
export async function migrateElvySecrets(): Promise<void> {
  const raw = readJson<Record<string, unknown> | null>(ELVY_CONFIG_KEY, null);
  if (!raw || typeof raw !== "object") return;
  let changed = false;
  const next: Record<string, unknown> = { ...raw };
  for (const field of SECRET_FIELDS) {
    if (!(field in raw)) continue;
    const value = raw[field];
    if (typeof value === "string" && value.trim()) {
      await secureSet(secretName(field), value.trim());
      next[`${field}Set`] = true;
    }
    delete next[field];
    changed = true;
  }
  if (changed) writeJson(ELVY_CONFIG_KEY, normaliseElvyConfig(next).config);
}

// Clear Gemini keys older versions kept under other names: moved into the
// companion's secure entry when it has none, and removed from storage once
// the secure write succeeded.
const CLEAR_GEMINI_KEYS: ReadonlyArray<[string, string | null]> = [
  ["elvy_config", "geminiKey"],
  ["gemini_api_key", null],
  ["zemra_gemini_key", null],
];

export async function migrateClearGeminiKeys(): Promise<void> {
  await migrateElvySecrets();
  for (const [key, field] of CLEAR_GEMINI_KEYS) {
    const text = readText(key);
    if (text == null) continue;
    let parsed: unknown = text;
    try {
      parsed = JSON.parse(text);
    } catch {
      // A bare key stored as plain text.
    }
    const record = field && parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : null;
    if (field && !(record && field in record)) continue;
    const value = record ? record[field!] : parsed;
    if (typeof value === "string" && value.trim() && !(await getElvySecret("geminiKey"))) {
      await secureSet(secretName("geminiKey"), value.trim());
      saveElvyConfig({ geminiKeySet: true } as Partial<ElvyConfig>);
    }
    if (record) {
      const rest = { ...record };
      delete rest[field!];
      writeJson(key, rest);
    } else removeKey(key);
  }
}

export async function setElvySecret(field: SecretField, value: string): Promise<void> {
  const v = String(value ?? "").trim();
  if (v) await secureSet(secretName(field), v);
  else await secureDel(secretName(field));
  const stored = saveElvyConfig({ [`${field}Set`]: !!v } as Partial<ElvyConfig>);
  if (!stored.ok) throw new Error(stored.error);
}

export async function getElvySecret(field: SecretField): Promise<string | null> {
  const v = await secureGet(secretName(field));
  return v && v.trim() ? v : null;
}
