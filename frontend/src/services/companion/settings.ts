// The companion's own settings record and its wake words.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";

export const COMPANION_SETTINGS_KEY = "zemra_companion_settings_v1";
export const COMPANION_SETTINGS_EVENT = "zemra:companion_settings_changed";

export interface CompanionSettings {
  elvyVoicePanel: boolean;
  zemBuddy: boolean;
  elvyBotIsland: boolean;
  botDesign: string;
  pillPosition: string;
  hotkeyDictate: boolean;
  dictationLanguage: string;
  remoteApproval: boolean;
  activeAgent: string;
  alwaysListen: boolean;
  voiceSpeed: number;
  studioSoundEnabled: boolean;
  studioSoundVolume: number;
  wakeWordPreset: "elvy" | "buddy";
  customWakeWord: string;
}

// The system's own locale as a language tag ("C" and "POSIX" are English).
export function systemLanguage(locale: string | undefined = typeof navigator !== "undefined" ? navigator.language : undefined): string {
  const raw = String(locale ?? "").trim().replace(/[.@].*$/, "").replace(/_/g, "-");
  if (!raw || /^(c|posix)$/i.test(raw)) return "en-US";
  const [lang, region] = raw.split("-");
  return region ? `${lang.toLowerCase()}-${region.toUpperCase()}` : lang.toLowerCase();
}

export const DEFAULT_COMPANION_SETTINGS: Readonly<CompanionSettings> = Object.freeze({
  elvyVoicePanel: true,
  zemBuddy: true,
  elvyBotIsland: true,
  botDesign: "top-galaxy",
  pillPosition: "top",
  hotkeyDictate: true,
  // Until the user picks one, the language of the system.
  dictationLanguage: systemLanguage(),
  remoteApproval: true,
  activeAgent: "engineer",
  alwaysListen: false,
  voiceSpeed: 1,
  studioSoundEnabled: true,
  studioSoundVolume: 0.12,
  wakeWordPreset: "elvy",
  customWakeWord: "",
});

const text = (v: unknown, dv: string) => (typeof v === "string" && v.trim() ? v.trim() : dv);
// Booleans that default to true are on unless stored false.
const onUnlessFalse = (v: unknown) => v !== false;

export function readCompanionSettings(stored: unknown): CompanionSettings {
  const s = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const d = DEFAULT_COMPANION_SETTINGS;
  const design = text(s.botDesign, d.botDesign);
  const speed = Number(s.voiceSpeed);
  const volume = Number(s.studioSoundVolume);
  return {
    elvyVoicePanel: onUnlessFalse(s.elvyVoicePanel),
    zemBuddy: onUnlessFalse(s.zemBuddy),
    elvyBotIsland: onUnlessFalse(s.elvyBotIsland),
    botDesign: design === "capsule" || design === "legacy-capsule" ? "top-galaxy" : design,
    pillPosition: text(s.pillPosition, d.pillPosition),
    hotkeyDictate: onUnlessFalse(s.hotkeyDictate),
    dictationLanguage: text(s.dictationLanguage, d.dictationLanguage),
    remoteApproval: onUnlessFalse(s.remoteApproval),
    activeAgent: text(s.activeAgent, d.activeAgent),
    alwaysListen: s.alwaysListen === true,
    voiceSpeed: Number.isFinite(speed) && speed > 0 && s.voiceSpeed !== null && s.voiceSpeed !== "" ? speed : d.voiceSpeed,
    studioSoundEnabled: onUnlessFalse(s.studioSoundEnabled),
    studioSoundVolume: s.studioSoundVolume !== null && s.studioSoundVolume !== "" && Number.isFinite(volume) ? Math.min(0.5, Math.max(0, volume)) : d.studioSoundVolume,
    wakeWordPreset: s.wakeWordPreset === "buddy" ? "buddy" : "elvy",
    customWakeWord: typeof s.customWakeWord === "string" ? s.customWakeWord.trim() : "",
  };
}

// Without storage the settings live in this page only.
let memory: CompanionSettings | null = null;

export function getCompanionSettings(): CompanionSettings {
  const stored = readJson<unknown>(COMPANION_SETTINGS_KEY, undefined);
  if (stored === undefined && memory) return { ...memory };
  return readCompanionSettings(stored);
}

export function setCompanionSetting<K extends keyof CompanionSettings>(key: K, value: CompanionSettings[K]): { settings: CompanionSettings; result: WriteResult } {
  const settings = readCompanionSettings({ ...getCompanionSettings(), [key]: value });
  const result = writeJson(COMPANION_SETTINGS_KEY, settings);
  if (!result.ok) memory = settings;
  try {
    window.dispatchEvent(new CustomEvent(COMPANION_SETTINGS_EVENT, { detail: settings }));
  } catch {
    // No window.
  }
  return { settings, result };
}

export function subscribeCompanionSettings(callback: (s: CompanionSettings) => void): () => void {
  const onChange = (e: Event) => callback(readCompanionSettings((e as CustomEvent).detail));
  const onStorage = (e: StorageEvent) => {
    if (e.key === COMPANION_SETTINGS_KEY) callback(getCompanionSettings());
  };
  window.addEventListener(COMPANION_SETTINGS_EVENT, onChange);
  window.addEventListener("storage", onStorage);
  return () => {
    window.removeEventListener(COMPANION_SETTINGS_EVENT, onChange);
    window.removeEventListener("storage", onStorage);
  };
}

// ---- wake words ----------------------------------------------------------------

const NAME = "elvy";
const NAME_TE = ["ఎల్వీ", "ఎల్వి"];
const GREETINGS = ["hey", "hi", "hello", "ok", "okay"];
const GREETINGS_TE = ["హే", "హాయ్", "హలో"];

export function getActiveWakeWords(settings: CompanionSettings = getCompanionSettings()): string[] {
  const words = new Set<string>();
  const addForms = (word: string, greetings: readonly string[], te: readonly string[]) => {
    words.add(word);
    for (const g of greetings) words.add(`${g} ${word}`);
    for (const g of te) words.add(`${g} ${word}`);
  };
  addForms(NAME, GREETINGS, GREETINGS_TE);
  for (const n of NAME_TE) addForms(n, GREETINGS, GREETINGS_TE);
  if (settings.wakeWordPreset === "buddy") {
    addForms("buddy", GREETINGS, GREETINGS_TE);
    addForms("బడ్డీ", GREETINGS, GREETINGS_TE);
  }
  const custom = settings.customWakeWord.trim().toLowerCase();
  if (custom) addForms(custom, ["hey", "hi", "hello"], GREETINGS_TE);
  words.add("jarvis");
  words.add("hey jarvis");
  return [...words];
}

const PUNCT = /[\p{P}\p{S}]+/gu;
const norm = (s: string) => s.toLowerCase().replace(PUNCT, " ").replace(/\s+/g, " ").trim();

export interface WakeMatch {
  hasWake: boolean;
  isWakeOnly: boolean;
  command: string;
  wakeWord: string;
}

export function extractWakeCommand(text: string, settings?: CompanionSettings): WakeMatch {
  const original = String(text ?? "");
  const n = norm(original);
  const none: WakeMatch = { hasWake: false, isWakeOnly: false, command: original.trim(), wakeWord: "" };
  if (!n) return none;
  const words = getActiveWakeWords(settings).sort((a, b) => b.length - a.length);
  for (const w of words) {
    if (n === w) return { hasWake: true, isWakeOnly: true, command: "", wakeWord: w };
    if (n.startsWith(`${w} `)) {
      const command = stripLeading(original, w);
      return { hasWake: true, isWakeOnly: !command, command, wakeWord: w };
    }
    if (n.endsWith(` ${w}`)) {
      const command = stripTrailing(original, w);
      return { hasWake: true, isWakeOnly: !command, command, wakeWord: w };
    }
  }
  return none;
}

// The command is the rest of the original text, with the separating
// punctuation gone.
function stripLeading(original: string, wake: string): string {
  const parts = wake.split(" ").map(escapeRe).join("[\\s\\p{P}\\p{S}]+");
  return original.replace(new RegExp(`^[\\s\\p{P}\\p{S}]*${parts}[\\s\\p{P}\\p{S}]*`, "iu"), "").trim();
}
function stripTrailing(original: string, wake: string): string {
  const parts = wake.split(" ").map(escapeRe).join("[\\s\\p{P}\\p{S}]+");
  return original.replace(new RegExp(`[\\s\\p{P}\\p{S}]*${parts}[\\s\\p{P}\\p{S}]*$`, "iu"), "").trim();
}
function escapeRe(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function isTargetWakeWord(text: string): boolean {
  return extractWakeCommand(text).hasWake;
}
