// The studio's view of the shared voice settings record (persona, speed,
// pitch, echo, branding). The voice-output service owns that record and
// installs its loader and saver here; until then the studio reads the record
// and follows its change event, and its own choices stay in its own keys.
import { loadUnifiedVoiceSettings, saveUnifiedVoiceSettings } from "../voiceOutput/settings";

export const UNIFIED_VOICE_KEY = "zemra_unified_voice_settings_v1";
export const UNIFIED_VOICE_EVENT = "zemra:voice-settings-changed";

export interface SharedVoiceFields {
  personaId?: string;
  speed?: number;
  pitch?: number;
  echo?: number;
  branding?: string;
}

export interface UnifiedVoicePort {
  load(): SharedVoiceFields;
  save(patch: SharedVoiceFields): void;
}

function pick(record: unknown): SharedVoiceFields {
  const r = (record && typeof record === "object" ? record : {}) as Record<string, unknown>;
  const out: SharedVoiceFields = {};
  if (typeof r.personaId === "string" && r.personaId) out.personaId = r.personaId;
  for (const k of ["speed", "pitch", "echo"] as const) if (typeof r[k] === "number" && Number.isFinite(r[k])) out[k] = r[k] as number;
  if (typeof r.branding === "string" && r.branding.trim()) out.branding = r.branding.trim();
  return out;
}

// The voice-output service owns the record, its bounds and its event.
const port: UnifiedVoicePort = {
  load: () => pick(loadUnifiedVoiceSettings()),
  save: (patch) => void saveUnifiedVoiceSettings(pick(patch)),
};

export function loadSharedVoice(): SharedVoiceFields {
  try {
    return pick(port.load());
  } catch {
    return {};
  }
}

export function saveSharedVoice(patch: SharedVoiceFields): void {
  try {
    port.save(patch);
  } catch {
    // The shared record is a mirror; the studio's own keys hold the choice.
  }
}

export function onSharedVoiceChange(listener: (fields: SharedVoiceFields) => void): () => void {
  if (typeof window === "undefined") return () => {};
  const handler = () => listener(loadSharedVoice());
  window.addEventListener(UNIFIED_VOICE_EVENT, handler);
  return () => window.removeEventListener(UNIFIED_VOICE_EVENT, handler);
}
