// The screen guide's settings. The hotkey is part of the product, not a
// preference: every save puts it back.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { getCompanionSettings } from "./settings";

export const SCREEN_GUIDE_CONFIG_KEY = "zemra_screen_guide_config_v2";
export const SCREEN_GUIDE_CHANNEL = "elvy_screen_guide_channel";
export const CONFIG_EVENT = "elvy:screen-guide:config-updated";

export interface ScreenGuideConfig {
  hotkey: "Ctrl + Shift";
  hotkeyLocked: true;
  hotkeyImmutable: true;
  holdThresholdMs: number;
  overlayMode: string;
  aiCursorEnabled: boolean;
  aiCursorAvatar: string;
  aiCursorTrackingSpeed: number;
  soundEffectsEnabled: boolean;
  soundVolume: number;
  language: "te" | "en";
  speechVoiceOutput: boolean;
  showVisualAids: boolean;
  autoAnalyzeOnMark: boolean;
}

export const DEFAULT_SCREEN_GUIDE_CONFIG: Readonly<ScreenGuideConfig> = Object.freeze({
  hotkey: "Ctrl + Shift",
  hotkeyLocked: true,
  hotkeyImmutable: true,
  holdThresholdMs: 300,
  overlayMode: "fluid",
  aiCursorEnabled: true,
  aiCursorAvatar: "mochi",
  aiCursorTrackingSpeed: 0.22,
  soundEffectsEnabled: true,
  soundVolume: 0.75,
  language: "te",
  speechVoiceOutput: true,
  showVisualAids: true,
  autoAnalyzeOnMark: false,
});

const LOCKED = { hotkey: "Ctrl + Shift", hotkeyLocked: true, hotkeyImmutable: true } as const;

export function mergeScreenGuideConfig(stored: unknown): ScreenGuideConfig {
  const s = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Partial<ScreenGuideConfig>) : {};
  const d = DEFAULT_SCREEN_GUIDE_CONFIG;
  const num = (v: unknown, dv: number) => (typeof v === "number" && Number.isFinite(v) ? v : dv);
  const bool = (v: unknown, dv: boolean) => (typeof v === "boolean" ? v : dv);
  const str = (v: unknown, dv: string) => (typeof v === "string" && v ? v : dv);
  return {
    ...LOCKED,
    holdThresholdMs: num(s.holdThresholdMs, d.holdThresholdMs),
    overlayMode: str(s.overlayMode, d.overlayMode),
    aiCursorEnabled: bool(s.aiCursorEnabled, d.aiCursorEnabled),
    aiCursorAvatar: str(s.aiCursorAvatar, d.aiCursorAvatar),
    aiCursorTrackingSpeed: num(s.aiCursorTrackingSpeed, d.aiCursorTrackingSpeed),
    soundEffectsEnabled: bool(s.soundEffectsEnabled, d.soundEffectsEnabled),
    soundVolume: num(s.soundVolume, d.soundVolume),
    language: guideLanguage(s.language),
    speechVoiceOutput: bool(s.speechVoiceOutput, d.speechVoiceOutput),
    showVisualAids: bool(s.showVisualAids, d.showVisualAids),
    autoAnalyzeOnMark: bool(s.autoAnalyzeOnMark, d.autoAnalyzeOnMark),
  };
}

export function getScreenGuideConfig(): ScreenGuideConfig {
  return mergeScreenGuideConfig(readJson<unknown>(SCREEN_GUIDE_CONFIG_KEY, null));
}

export function saveScreenGuideConfig(patch: Partial<ScreenGuideConfig>): { config: ScreenGuideConfig; result: WriteResult } {
  const config = mergeScreenGuideConfig({ ...getScreenGuideConfig(), ...patch, ...LOCKED });
  const result = writeJson(SCREEN_GUIDE_CONFIG_KEY, config);
  try {
    window.dispatchEvent(new CustomEvent(CONFIG_EVENT, { detail: config }));
  } catch {
    // No window.
  }
  try {
    const ch = new BroadcastChannel(SCREEN_GUIDE_CHANNEL);
    ch.postMessage({ type: "config_updated", config });
    ch.close();
  } catch {
    // No channel in this runtime.
  }
  return { config, result };
}

// The languages the screen guide explains in.
// The languages the guide answers a marked area in.
export const SCREEN_GUIDE_LANGUAGES: ReadonlyArray<{ id: "te" | "en"; label: string }> = [
  { id: "te", label: "Telugu" },
  { id: "en", label: "English" },
];

// Until the user picks one, the guide speaks the companion's language
// (which follows the system's): Telugu for Telugu, English otherwise.
function guideLanguage(stored: unknown): "te" | "en" {
  if (stored === "te" || stored === "en") return stored;
  return /^te\b/i.test(getCompanionSettings().dictationLanguage) ? "te" : "en";
}

// Follows saves made in this window and in every other one (the broadcast,
// and the storage change for a window the broadcast does not reach).
export function subscribeScreenGuideConfig(listener: (c: ScreenGuideConfig) => void): () => void {
  const onEvent = (e: Event) => listener(mergeScreenGuideConfig((e as CustomEvent).detail));
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === SCREEN_GUIDE_CONFIG_KEY) listener(getScreenGuideConfig());
  };
  let ch: BroadcastChannel | null = null;
  try {
    ch = new BroadcastChannel(SCREEN_GUIDE_CHANNEL);
    ch.onmessage = (e: MessageEvent) => {
      const m = e.data as { type?: string; config?: unknown } | null;
      if (m?.type === "config_updated") listener(mergeScreenGuideConfig(m.config));
    };
  } catch {
    ch = null;
  }
  window.addEventListener(CONFIG_EVENT, onEvent);
  window.addEventListener("storage", onStorage);
  return () => {
    window.removeEventListener(CONFIG_EVENT, onEvent);
    window.removeEventListener("storage", onStorage);
    ch?.close();
  };
}
