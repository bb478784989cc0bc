// One voice-settings record shared by the companion, the voice desk and the
// creative settings. The keys of outside voice services are not in it: they
// are in the secure key store, and the record says only whether one is set.
import { readJson, writeJson, writeText } from "../../lib/storage";
import { loadElvyConfig, saveElvyConfig } from "../settings/elvyConfig";
import { secureGet, secureSet } from "../secureStore";

export const VOICE_SETTINGS_KEY = "zemra_unified_voice_settings_v1";
export const VOICE_SETTINGS_EVENT = "zemra:voice-settings-changed";
export const VOICE_ENGINES = ["sovereign", "google", "elevenlabs", "browser"] as const;
export type VoiceEngine = (typeof VOICE_ENGINES)[number];
export const VOICE_SECRETS = ["elevenLabsKey", "googleTTSKey"] as const;
export type VoiceSecret = (typeof VOICE_SECRETS)[number];
export const voiceSecretName = (k: VoiceSecret) => `voice.${k}`;

export interface Persona {
  id: string;
  name: string;
  fullName: string;
  lang: "te" | "hi" | "en";
  languageLabel: string;
  gender: "female" | "male";
  description: string;
  sampleText: string;
}

const persona = (id: string, name: string, lang: Persona["lang"], gender: Persona["gender"], description: string, sampleText: string): Persona => ({
  id,
  name,
  fullName: `${name} (${lang === "te" ? "Telugu" : lang === "hi" ? "Hindi" : "Indian English"})`,
  lang,
  languageLabel: lang === "te" ? "Telugu" : lang === "hi" ? "Hindi" : "Indian English",
  gender,
  description,
  sampleText,
});

export const PERSONAS: readonly Persona[] = [
  persona("te_female_madhuri", "Madhuri", "te", "female", "Warm and clear", "నమస్కారం, నేను మాధురి. మీకు ఎలా సహాయం చేయగలను?"),
  persona("te_male_aditya", "Aditya", "te", "male", "Calm and steady", "నమస్కారం, నేను ఆదిత్య. చెప్పండి."),
  persona("te_female_priya", "Priya", "te", "female", "Bright and quick", "హాయ్, నేను ప్రియ."),
  persona("te_male_vikram", "Vikram", "te", "male", "Deep and measured", "నమస్కారం, నేను విక్రమ్."),
  persona("hi_female_sneha", "Sneha", "hi", "female", "Friendly", "नमस्ते, मैं स्नेहा हूँ।"),
  persona("hi_male_rohit", "Rohit", "hi", "male", "Confident", "नमस्ते, मैं रोहित हूँ।"),
  persona("en_in_female_neerja", "Neerja", "en", "female", "Crisp Indian English", "Hello, I'm Neerja. How can I help?"),
  persona("en_in_male_rohan", "Rohan", "en", "male", "Relaxed Indian English", "Hi, I'm Rohan. What shall we do?"),
];

export function resolveCanonicalPersonaId(idOrName: string): string {
  const v = String(idOrName ?? "").trim().toLowerCase();
  return PERSONAS.find((p) => p.id === v || p.name.toLowerCase() === v)?.id ?? "te_female_madhuri";
}

export interface VoiceSettings {
  voiceEngine: VoiceEngine;
  personaId: string;
  language: string;
  speed: number;
  pitch: number;
  echo: number;
  volume: number;
  branding: string;
  naturalPauses: boolean;
  elevenLabsVoiceId: string;
  customVoiceId: string;
  googleTTSLanguageCode: string;
  googleTTSVoiceName: string;
  voiceName: string;
  voiceGender: "female" | "male";
  voiceIndex: number;
  elevenLabsKeySet: boolean;
  googleTTSKeySet: boolean;
}

export const DEFAULT_VOICE_SETTINGS: Readonly<VoiceSettings> = Object.freeze({
  voiceEngine: "sovereign",
  personaId: "te_female_madhuri",
  language: "te",
  speed: 1,
  pitch: 1,
  echo: 0,
  volume: 0.95,
  branding: "Zemora Voice",
  naturalPauses: true,
  elevenLabsVoiceId: "21m00Tcm4TlvDq8ikWAM",
  customVoiceId: "",
  googleTTSLanguageCode: "te-IN",
  googleTTSVoiceName: "",
  voiceName: "",
  voiceGender: "female",
  voiceIndex: 0,
  elevenLabsKeySet: false,
  googleTTSKeySet: false,
});

export const BOUNDS = { speed: [0.5, 2], pitch: [0.5, 2], echo: [0, 1], volume: [0, 1] } as const;

const num = (v: unknown, [lo, hi]: readonly [number, number], dv: number) => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : dv;
};
const str = (v: unknown, dv: string) => (typeof v === "string" ? v : dv);

export function normaliseVoiceSettings(stored: unknown): VoiceSettings {
  const s = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const d = DEFAULT_VOICE_SETTINGS;
  return {
    voiceEngine: (VOICE_ENGINES as readonly string[]).includes(String(s.voiceEngine)) ? (s.voiceEngine as VoiceEngine) : d.voiceEngine,
    personaId: s.personaId ? resolveCanonicalPersonaId(String(s.personaId)) : d.personaId,
    language: str(s.language, d.language) || d.language,
    speed: num(s.speed, BOUNDS.speed, d.speed),
    pitch: num(s.pitch, BOUNDS.pitch, d.pitch),
    echo: num(s.echo, BOUNDS.echo, d.echo),
    volume: num(s.volume, BOUNDS.volume, d.volume),
    branding: str(s.branding, d.branding) || d.branding,
    naturalPauses: s.naturalPauses !== false,
    elevenLabsVoiceId: str(s.elevenLabsVoiceId, d.elevenLabsVoiceId) || d.elevenLabsVoiceId,
    customVoiceId: str(s.customVoiceId, ""),
    googleTTSLanguageCode: str(s.googleTTSLanguageCode, d.googleTTSLanguageCode) || d.googleTTSLanguageCode,
    googleTTSVoiceName: str(s.googleTTSVoiceName, ""),
    voiceName: str(s.voiceName, ""),
    voiceGender: s.voiceGender === "male" ? "male" : "female",
    voiceIndex: Math.round(num(s.voiceIndex, [0, 64], 0)),
    elevenLabsKeySet: s.elevenLabsKeySet === true,
    googleTTSKeySet: s.googleTTSKeySet === true,
  };
}

export function loadUnifiedVoiceSettings(): VoiceSettings {
  const stored = readJson<unknown>(VOICE_SETTINGS_KEY, null);
  if (stored && typeof stored === "object") return normaliseVoiceSettings(stored);
  const c = loadElvyConfig();
  const engine: VoiceEngine = c.useSovereignVoice ? "sovereign" : c.useGoogleTTS ? "google" : c.useElevenLabs ? "elevenlabs" : "browser";
  return normaliseVoiceSettings({ voiceEngine: engine, personaId: c.sovereignPersonaId, speed: c.rate, pitch: c.pitch, volume: c.volume, voiceName: c.voiceName, voiceGender: c.voiceGender });
}

export function saveUnifiedVoiceSettings(updates: Partial<VoiceSettings>): VoiceSettings {
  const clean = { ...updates } as Record<string, unknown>;
  // Keys are never part of the record.
  delete clean.elevenLabsKey;
  delete clean.googleTTSKey;
  const next = normaliseVoiceSettings({ ...loadUnifiedVoiceSettings(), ...clean });
  const stored = writeJson(VOICE_SETTINGS_KEY, next);
  if (!stored.ok) throw new Error(stored.error);
  saveElvyConfig({
    useSovereignVoice: next.voiceEngine === "sovereign",
    useGoogleTTS: next.voiceEngine === "google",
    useElevenLabs: next.voiceEngine === "elevenlabs",
    sovereignPersonaId: next.personaId,
    rate: next.speed,
    pitch: next.pitch,
    volume: next.volume,
  });
  writeText("zemra.phonara.speed", String(next.speed));
  writeText("zemra.phonara.pitch", String(next.pitch));
  writeText("zemra.phonara.echo", String(next.echo));
  try {
    window.dispatchEvent(new CustomEvent(VOICE_SETTINGS_EVENT, { detail: next }));
  } catch {
    // No window.
  }
  return next;
}

export async function getVoiceSecret(key: VoiceSecret): Promise<string | null> {
  const v = await secureGet(voiceSecretName(key));
  return v && v.trim() ? v : null;
}

// Keys an earlier version kept in the clear record move to the secure store.
export async function migrateVoiceSecrets(): Promise<void> {
  const raw = readJson<Record<string, unknown> | null>(VOICE_SETTINGS_KEY, null);
  if (!raw || typeof raw !== "object") return;
  const next: Record<string, unknown> = { ...raw };
  let changed = false;
  for (const key of VOICE_SECRETS) {
    if (!(key in raw)) continue;
    const v = raw[key];
    if (typeof v === "string" && v.trim()) {
      await secureSet(voiceSecretName(key), v.trim());
      next[`${key}Set`] = true;
    }
    delete next[key];
    changed = true;
  }
  if (changed) writeJson(VOICE_SETTINGS_KEY, normaliseVoiceSettings(next));
}
