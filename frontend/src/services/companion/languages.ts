// The languages the companion hears and answers in, and the one setting
// both its dictation and its voice configuration follow.
import { saveElvyConfig } from "../settings/elvyConfig";
import { setCompanionSetting, type CompanionSettings } from "./settings";
import type { WriteResult } from "../../lib/storage";

export const COMPANION_LANGUAGES: ReadonlyArray<{ id: string; label: string }> = [
  { id: "en-US", label: "English (United States)" },
  { id: "en-GB", label: "English (United Kingdom)" },
  { id: "en-IN", label: "English (India)" },
  { id: "te-IN", label: "Telugu" },
  { id: "hi-IN", label: "Hindi" },
  { id: "ta-IN", label: "Tamil" },
  { id: "de-DE", label: "German" },
  { id: "fr-FR", label: "French" },
  { id: "es-ES", label: "Spanish" },
];

export function setCompanionLanguage(language: string): { settings: CompanionSettings; result: WriteResult } {
  const r = setCompanionSetting("dictationLanguage", language);
  const config = saveElvyConfig({ language });
  return config.ok ? r : { ...r, result: config };
}

export function setCompanionListening(on: boolean): { settings: CompanionSettings; result: WriteResult } {
  const r = setCompanionSetting("alwaysListen", on);
  const config = saveElvyConfig({ alwaysListening: on });
  return config.ok ? r : { ...r, result: config };
}
