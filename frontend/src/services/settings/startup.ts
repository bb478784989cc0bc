// What the settings do when the main window starts: the console's secret
// filter, the stored theme and wake lock, the editor record's fixed theme,
// the one-time move of old provider keys into the secure store, and (by
// loading the security module) the stored system control mode sent to the
// native side.
import { installConsoleFilter } from "../../lib/redact";
import "../security";
import { migrateFromLocalStorage } from "../secureStore";
import { applyStoredPreventSleep, applyStoredTheme, normalizeEditorSettings } from "./preferences";

export function startSettingsServices(): void {
  installConsoleFilter();
  try {
    normalizeEditorSettings();
    applyStoredTheme();
  } catch {
    // A page without a document keeps its defaults.
  }
  void applyStoredPreventSleep();
  void migrateFromLocalStorage();
}
