// The companion's own settings record and its wake words.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { fixTeluguTranscript } from "../listening/teluguRepair";
import { normaliseWake, similarity } from "../listening/wake";
import { loadElvyConfig } from "../settings/elvyConfig";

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

// Every word the companion answers to: the settings' words and the ones in
// its configuration (the built-in list, the user's stored words and the
// product's name).
export function companionWakeWords(settings: CompanionSettings = getCompanionSettings()): string[] {
  return [...new Set([...getActiveWakeWords(settings), ...loadElvyConfig().wakeWords])];
}

export interface WakeMatch {
  hasWake: boolean;
  isWakeOnly: boolean;
  command: string;
  wakeWord: string;
}

// Near misses of the name that still wake it (a misheard "elvy").
const FUZZY_TARGETS = ["hold it", "elvy", "zemora", "ఎల్వీ", "ఎల్వి", "ఎల్బీ"];
const FUZZY_MIN = 0.8;
// What is said around the name and is no part of the command.
const LEAD_INS = /^(?:(?:wake up|hey|hi|hello|ok|okay|హే|హాయ్|హలో|లే)(?:[\s,.!:;-]+|$))+/iu;
const WORD_RUN = /[\p{L}\p{M}\p{N}]+/gu;

const heardForm = (s: string) => normaliseWake(fixTeluguTranscript(s));

export interface WakeOptions {
  // The words to look for; the settings' words when not given.
  words?: readonly string[];
  // Heard speech: the word also counts anywhere among the words, run
  // together with the next ("heyelvy") or misheard in the first one or two.
  heard?: boolean;
}

// Does the text carry one of the wake words, and what is left of it.
// Longest words first; the word alone, at the start or at the end (a name
// inside quotes is text, not an address). The command is the rest of the
// original text.
export function extractWakeCommand(text: string, settings?: CompanionSettings, options: WakeOptions = {}): WakeMatch {
  const original = String(text ?? "");
  const none: WakeMatch = { hasWake: false, isWakeOnly: false, command: original.trim(), wakeWord: "" };
  const heard = heardForm(original);
  if (!heard) return none;
  const tokens = heard.split(" ");
  const words = [...new Set((options.words ?? getActiveWakeWords(settings)).map(heardForm).filter(Boolean))].sort((a, b) => b.length - a.length);
  const found = (wakeWord: string, from: number, count: number): WakeMatch => {
    const command = cleanCommand(removeWords(original, tokens, from, count));
    return { hasWake: true, isWakeOnly: !command, command, wakeWord };
  };
  for (const w of words) {
    const n = w.split(" ").length;
    if (heard === w) return { hasWake: true, isWakeOnly: true, command: "", wakeWord: w };
    if (heard.startsWith(`${w} `) && !quoted(original, tokens, 0)) return found(w, 0, n);
    if (heard.endsWith(` ${w}`) && !quoted(original, tokens, tokens.length - n)) return found(w, tokens.length - n, n);
  }
  if (!options.heard) return none;
  const padded = ` ${heard} `;
  for (const w of words) {
    const at = padded.indexOf(` ${w} `);
    if (at >= 0) return found(w, heard.slice(0, at).split(" ").filter(Boolean).length, w.split(" ").length);
  }
  const bare = heard.replace(/\s+/g, "");
  for (const w of words) {
    const wBare = w.replace(/\s+/g, "");
    if (wBare.length >= 5 && bare.startsWith(wBare)) {
      const command = cleanCommand(dropLetters(heard, [...wBare].length));
      return { hasWake: true, isWakeOnly: !command, command, wakeWord: w };
    }
  }
  const [first = "", second = ""] = tokens;
  for (const target of FUZZY_TARGETS) {
    const t = target.replace(/\s/g, "");
    if (similarity(first, t) >= FUZZY_MIN) return found(first, 0, 1);
    if (second && [`hey${t}`, `hi${t}`, t].some((form) => similarity(`${first}${second}`, form) >= FUZZY_MIN)) return found(`${first} ${second}`, 0, 2);
  }
  return none;
}

// Is the word at from.. inside quotes ("preflight "Hi Elvy"")? An odd
// number of quote marks before it opened one.
function quoted(original: string, heardTokens: readonly string[], from: number): boolean {
  const runs = [...original.matchAll(WORD_RUN)];
  if (runs.length !== heardTokens.length) return false;
  return (original.slice(0, runs[from].index ?? 0).match(/["“”«»]/gu) ?? []).length % 2 === 1;
}

// The original text without its words from..from+count, when its words line
// up with the heard form's; otherwise the heard form without them.
function removeWords(original: string, heardTokens: readonly string[], from: number, count: number): string {
  const runs = [...original.matchAll(WORD_RUN)];
  if (runs.length !== heardTokens.length) return [...heardTokens.slice(0, from), ...heardTokens.slice(from + count)].join(" ");
  const start = runs[from].index ?? 0;
  const last = runs[from + count - 1];
  const end = (last.index ?? 0) + last[0].length;
  const before = original.slice(0, start).replace(/[\s,;:\-–—]+$/u, "");
  const after = original.slice(end).replace(/^[\s,;:!.\-–—]+/u, "");
  if (!before.trim()) return after;
  if (!after.trim()) return before;
  return `${before} ${after}`;
}

function dropLetters(heard: string, letters: number): string {
  let seen = 0;
  let i = 0;
  const chars = [...heard];
  while (i < chars.length && seen < letters) {
    if (chars[i] !== " ") seen++;
    i++;
  }
  return chars.slice(i).join("");
}

function cleanCommand(rest: string): string {
  return rest.trim().replace(LEAD_INS, "").replace(/^[\s,;:!.\-–—]+/u, "").trim();
}

export function isTargetWakeWord(text: string, settings?: CompanionSettings, options?: WakeOptions): boolean {
  return extractWakeCommand(text, settings, options).hasWake;
}
