// Live conversation's switches beside the companion's Talk button: on or
// off, whether it may watch the screen, and the user's own Gemini key (kept
// in the secure store; the page only learns that one is set).
import { useState } from "react";
import { errorText } from "../../../lib/invoke";
import { loadElvyConfig, saveElvyConfig, setElvySecret } from "../../../services/settings/elvyConfig";
import { isUsableKey } from "../../../services/live";

export function LiveModeSettings({ disabled = false }: { disabled?: boolean }) {
  const [cfg, setCfg] = useState(() => loadElvyConfig());
  const [key, setKey] = useState("");
  const [note, setNote] = useState("");
  const save = (patch: Parameters<typeof saveElvyConfig>[0]) => {
    const r = saveElvyConfig(patch);
    if (!r.ok) setNote(r.error);
    setCfg(loadElvyConfig());
  };
  const saveKey = async () => {
    const check = isUsableKey(key);
    if (!check.ok) return setNote(check.reason);
    try {
      await setElvySecret("geminiKey", key.trim());
      setKey("");
      setNote("Gemini key saved.");
      setCfg(loadElvyConfig());
    } catch (e) {
      setNote(errorText(e));
    }
  };
  return (
    <div className="elvy-row" data-live-settings style={{ gap: 10, flexWrap: "wrap", marginTop: 6, fontSize: 12 }}>
      <label className="elvy-row" style={{ gap: 4 }}>
        <input type="checkbox" checked={cfg.liveMode} disabled={disabled} onChange={(e) => save({ liveMode: e.target.checked })} />
        Live conversation
      </label>
      {cfg.liveMode && (
        <label className="elvy-row" style={{ gap: 4 }}>
          <input type="checkbox" checked={cfg.liveWatchScreen} disabled={disabled} onChange={(e) => save({ liveWatchScreen: e.target.checked })} />
          Let it see the screen
        </label>
      )}
      {cfg.liveMode && !cfg.geminiKeySet && (
        <form
          className="elvy-row"
          style={{ gap: 4 }}
          onSubmit={(e) => {
            e.preventDefault();
            void saveKey();
          }}
        >
          <input type="password" aria-label="Gemini API key for live conversation" placeholder="Gemini API key (or add a Gemini account)" value={key} onChange={(e) => setKey(e.target.value)} autoComplete="off" />
          <button type="submit" className="elvy-btn" disabled={!key.trim()}>
            Save key
          </button>
        </form>
      )}
      {note && <span className="elvy-muted">{note}</span>}
    </div>
  );
}
