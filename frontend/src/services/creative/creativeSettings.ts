// The creative settings record: one JSON object that the control center
// edits and the creator workflows, the creative engines and the bridge
// workers read. Stored values are merged over the defaults field by field,
// so a record an older version wrote (or a damaged one) still reads whole.
import { readText, writeJson, type WriteResult } from "../../lib/storage";

export const CREATIVE_SETTINGS_KEY = "zemra_creative_ai_settings_v1";
export const CREATIVE_SETTINGS_EVENT = "zemra:creative-settings-changed";

export interface CreativeSettings {
  defaultStudio: string;
  defaultImageMode: string;
  defaultVideoMode: string;
  imageModel: string;
  imageProvider: string;
  videoModel: string;
  audioModel: string;
  lipSyncModel: string;
  aspectRatio: string;
  aiProviderMode: string;
  resolution: string;
  quality: string;
  duration: string;
  localImageEngine: string;
  localVideoEngine: string;
  localImageUrl: string;
  localVideoUrl: string;
  // The free image service and NVIDIA's image endpoint: no built-in
  // address; each serves only once the user sets one.
  freeImageServiceUrl: string;
  nvidiaImageUrl: string;
  maxReferenceImages: string;
  voice: string;
  musicVolume: number;
  voiceVolume: number;
  lipSyncMode: string;
  camera: string;
  lens: string;
  focalLength: string;
  aperture: string;
  saveHistory: boolean;
  autoResumeJobs: boolean;
  useLocalFirst: boolean;
  sendTelemetry: boolean;
}

export const DEFAULT_CREATIVE_SETTINGS: Readonly<CreativeSettings> = Object.freeze({
  defaultStudio: "image",
  defaultImageMode: "text-to-image",
  defaultVideoMode: "text-to-video",
  imageModel: "auto",
  imageProvider: "auto",
  videoModel: "auto",
  audioModel: "auto",
  lipSyncModel: "auto",
  aspectRatio: "auto",
  aiProviderMode: "free-first",
  resolution: "1080p",
  quality: "standard",
  duration: "10",
  localImageEngine: "sd-cpp",
  localVideoEngine: "wan2gp",
  localImageUrl: "http://127.0.0.1:7860",
  localVideoUrl: "http://127.0.0.1:7861",
  freeImageServiceUrl: "",
  nvidiaImageUrl: "",
  maxReferenceImages: "14",
  voice: "alloy",
  musicVolume: 40,
  voiceVolume: 100,
  lipSyncMode: "portrait",
  camera: "full-frame-cine",
  lens: "premium-modern-prime",
  focalLength: "35",
  aperture: "4",
  saveHistory: true,
  autoResumeJobs: true,
  useLocalFirst: true,
  sendTelemetry: false,
});

// A stored field replaces the default only when it has the default's type:
// a number where a text belongs (or the reverse) would break every reader.
export function mergeCreativeSettings(stored: unknown): CreativeSettings {
  const out: CreativeSettings = { ...DEFAULT_CREATIVE_SETTINGS };
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return out;
  const record = stored as Record<string, unknown>;
  const target = out as unknown as Record<string, unknown>;
  for (const key of Object.keys(DEFAULT_CREATIVE_SETTINGS) as Array<keyof CreativeSettings>) {
    const value = record[key];
    const fallback = DEFAULT_CREATIVE_SETTINGS[key];
    if (typeof value !== typeof fallback) continue;
    if (typeof value === "number" && !Number.isFinite(value)) continue;
    target[key] = value;
  }
  return out;
}

export function readCreativeSettings(): CreativeSettings {
  const text = readText(CREATIVE_SETTINGS_KEY);
  if (text == null) return mergeCreativeSettings(null);
  try {
    return mergeCreativeSettings(JSON.parse(text));
  } catch {
    return mergeCreativeSettings(null);
  }
}

function announce(settings: CreativeSettings): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent(CREATIVE_SETTINGS_EVENT, { detail: settings }));
}

// Stores the whole record; the event goes out only when it was stored, so
// no reader acts on settings that a reload would not find.
export function saveCreativeSettings(settings: Partial<CreativeSettings>): { settings: CreativeSettings; stored: WriteResult } {
  const merged = mergeCreativeSettings(settings);
  const stored = writeJson(CREATIVE_SETTINGS_KEY, merged);
  if (stored.ok) announce(merged);
  return { settings: merged, stored };
}

export function resetCreativeSettings(): { settings: CreativeSettings; stored: WriteResult } {
  return saveCreativeSettings({ ...DEFAULT_CREATIVE_SETTINGS });
}

export interface CreativeGenerationPreferences {
  imageProvider: string;
  localImageEngine: string;
  localImageUrl: string;
  useLocalFirst: boolean;
}

// The four fields the image steps order themselves by; unreadable or
// missing settings give the defaults.
export function readCreativeGenerationPreferences(): CreativeGenerationPreferences {
  const s = readCreativeSettings();
  return { imageProvider: s.imageProvider, localImageEngine: s.localImageEngine, localImageUrl: s.localImageUrl, useLocalFirst: s.useLocalFirst };
}
