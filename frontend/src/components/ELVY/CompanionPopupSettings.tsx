// The popup's own options in Settings → Companion: whether notices in the
// notch show their text, and how the screen guide behaves. Each change is
// stored at once and reaches the companion's other windows.
import { useEffect, useState } from "react";
import type { WriteResult } from "../../lib/storage";
import { keepNotificationPreview, readNotificationPreview } from "../../services/companion/layout";
import {
  SCREEN_GUIDE_LANGUAGES,
  getScreenGuideConfig,
  saveScreenGuideConfig,
  subscribeScreenGuideConfig,
  type ScreenGuideConfig,
} from "../../services/companion/screenGuideConfig";

const refused = (r: WriteResult) => (r.ok ? "" : `The setting holds for this window only: ${r.error}`);

export function NotchNoticeSettings() {
  const [on, setOn] = useState(() => readNotificationPreview());
  const [error, setError] = useState("");
  return (
    <fieldset data-notch-settings>
      <legend>Notch notices</legend>
      <label>
        <input
          type="checkbox"
          aria-label="Show notification text"
          checked={on}
          onChange={(e) => {
            setOn(e.target.checked);
            setError(refused(keepNotificationPreview(e.target.checked)));
          }}
        />{" "}
        Show a notification's text in the notch (off: its title only)
      </label>
      {error && <p role="alert">{error}</p>}
    </fieldset>
  );
}

// A language picker that also offers a stored language it does not list,
// so the choice on screen is the one in use.
export function LanguageSelect({ label, value, options, onChange }: { label: string; value: string; options: ReadonlyArray<{ id: string; label: string }>; onChange: (id: string) => void }) {
  const shown = options.some((l) => l.id === value) ? options : [...options, { id: value, label: value }];
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {shown.map((l) => (
        <option key={l.id} value={l.id}>
          {l.label}
        </option>
      ))}
    </select>
  );
}

// Only what the guide acts on is offered here.
type Toggle = "aiCursorEnabled" | "soundEffectsEnabled" | "autoAnalyzeOnMark";
const TOGGLES: ReadonlyArray<[Toggle, string]> = [
  ["aiCursorEnabled", "AI cursor"],
  ["soundEffectsEnabled", "Screen guide sounds"],
  ["autoAnalyzeOnMark", "Explain a marked area at once"],
];

export function ScreenGuideSettings() {
  const [c, setC] = useState<ScreenGuideConfig>(() => getScreenGuideConfig());
  const [error, setError] = useState("");
  useEffect(() => subscribeScreenGuideConfig(setC), []);
  const save = (patch: Partial<ScreenGuideConfig>) => {
    const r = saveScreenGuideConfig(patch);
    setC(r.config);
    setError(refused(r.result));
  };
  return (
    <fieldset data-screen-guide-settings style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      <legend>Screen guide</legend>
      <label>
        Hold to mark
        <input aria-label="Screen guide hotkey" value={c.hotkey} readOnly disabled /> <span className="zem-muted">locked</span>
      </label>
      {TOGGLES.map(([key, label]) => (
        <label key={key}>
          <input type="checkbox" aria-label={label} checked={c[key]} onChange={(e) => save({ [key]: e.target.checked })} /> {label}
        </label>
      ))}
      <label>
        Sound volume
        <input
          type="range"
          aria-label="Screen guide volume"
          min={0}
          max={1.5}
          step={0.05}
          value={c.soundVolume}
          disabled={!c.soundEffectsEnabled}
          onChange={(e) => save({ soundVolume: Number(e.target.value) })}
        />{" "}
        <span data-screen-guide-volume>{Math.round(c.soundVolume * 100)}%</span>
      </label>
      <label>
        Explanation language
        <LanguageSelect label="Screen guide language" value={c.language} options={SCREEN_GUIDE_LANGUAGES} onChange={(language) => save({ language: language === "te" ? "te" : "en" })} />
      </label>
      {error && <p role="alert">{error}</p>}
    </fieldset>
  );
}
