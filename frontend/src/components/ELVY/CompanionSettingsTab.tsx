// The companion's own settings: the language it hears and answers in, its
// wake word and whether it listens all the time. Each change is stored at
// once and used from the next utterance on.
import { useEffect, useState } from "react";
import { getCompanionSettings, setCompanionSetting, type CompanionSettings } from "../../services/companion/settings";
import { COMPANION_LANGUAGES, setCompanionLanguage, setCompanionListening } from "../../services/companion/languages";
import { LanguageSelect, NotchNoticeSettings, ScreenGuideSettings } from "./CompanionPopupSettings";
import { globalSafetySwitch } from "../../services/companion/safety";

export function CompanionSettingsTab() {
  const [s, setS] = useState<CompanionSettings>(() => getCompanionSettings());
  const [error, setError] = useState("");
  const [custom, setCustom] = useState(s.customWakeWord);
  const saved = (r: { settings: CompanionSettings; result: { ok: boolean; error?: string } }) => {
    setS(r.settings);
    setError(r.result.ok ? "" : `The setting holds for this window only: ${r.result.error ?? "storage refused it"}`);
  };
  return (
    <div data-companion-settings style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      <label>
        Language
        <LanguageSelect label="Companion language" value={s.dictationLanguage} options={COMPANION_LANGUAGES} onChange={(id) => saved(setCompanionLanguage(id))} />
      </label>
      <label>
        Wake word
        <select aria-label="Wake word" value={s.wakeWordPreset} onChange={(e) => saved(setCompanionSetting("wakeWordPreset", e.target.value === "buddy" ? "buddy" : "elvy"))}>
          <option value="elvy">Elvy</option>
          <option value="buddy">Elvy or Buddy</option>
        </select>
      </label>
      <label>
        Your own wake word
        <input
          aria-label="Custom wake word"
          value={custom}
          placeholder="for example: nova"
          onChange={(e) => setCustom(e.target.value)}
          onBlur={() => saved(setCompanionSetting("customWakeWord", custom.trim()))}
          onKeyDown={(e) => e.key === "Enter" && saved(setCompanionSetting("customWakeWord", custom.trim()))}
        />
      </label>
      <label>
        <input type="checkbox" aria-label="Always listen" checked={s.alwaysListen} onChange={(e) => saved(setCompanionListening(e.target.checked))} /> Always listen for the wake word
      </label>
      <PauseAutomaticChanges />
      {error && <p role="alert">{error}</p>}
      <NotchNoticeSettings />
      <ScreenGuideSettings />
    </div>
  );
}

// The one switch over automatic repairs: while on, nothing repairs or
// retries on its own (bots' retries after a failed check, the engineer's
// repair of a failed build), in any window.
function PauseAutomaticChanges() {
  const [paused, setPaused] = useState(() => globalSafetySwitch.isAutonomousModificationPaused());
  useEffect(() => {
    const sync = () => setPaused(globalSafetySwitch.isAutonomousModificationPaused());
    window.addEventListener("zemra:safety-switch-changed", sync);
    return () => window.removeEventListener("zemra:safety-switch-changed", sync);
  }, []);
  return (
    <label>
      <input type="checkbox" aria-label="Pause automatic changes" checked={paused} onChange={(e) => globalSafetySwitch.setAutonomousModificationsPaused(e.target.checked)} /> Pause automatic changes
      <span className="elvy-muted"> (automatic repairs and retries stop until you turn this off)</span>
    </label>
  );
}
