// The sections of the profile dashboard that this build has: general,
// application, appearance and browser preferences, and About.
import { ResetOnboardingButton } from "../onboarding/OnboardingFlow";
import { useEffect, useState, type ReactNode } from "react";
import { appVersion } from "../../lib/appInfo";
import {
  EDITOR_FONTS,
  THEMES,
  UI_FONTS,
  deviceName,
  getPreference,
  getUiLanguage,
  setCodeFont,
  setCursorBlinking,
  setFormatOnSave,
  setPreference,
  setPreventSleep,
  setTheme,
  setUiFont,
  setUiLanguage,
  setUiScale,
  type PreferenceKey,
  type PreferenceValue,
} from "../../services/settings/preferences";
import { ZemNotifications } from "../../services/systemNotifications";
import { onUpdateCheck, outcomeText, requestUpdateCheck } from "../../services/update/updateChecker";
import { toast } from "../../store/notificationStore";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label style={{ display: "flex", justifyContent: "space-between", alignItems: "center", padding: "6px 0", gap: 12 }}>
      <span>{label}</span>
      {children}
    </label>
  );
}

// A select over `options` that keeps its own value and reports each pick.
function Choice({ label, options, initial, onPick }: { label: string; options: readonly string[]; initial: string; onPick(id: string): void }) {
  const [value, setValue] = useState(initial);
  return (
    <Row label={label}>
      <select
        value={value}
        onChange={(e) => {
          onPick(e.target.value);
          setValue(e.target.value);
        }}
      >
        {options.map((id) => (
          <option key={id}>{id}</option>
        ))}
      </select>
    </Row>
  );
}

function usePreference<K extends PreferenceKey>(key: K): [PreferenceValue<K>, (v: PreferenceValue<K>) => void] {
  const [value, setValue] = useState(() => getPreference(key));
  return [
    value,
    (v) => {
      setPreference(key, v);
      setValue(v);
    },
  ];
}

// A checkbox that keeps its own state and reports each change.
function Switch({ label, initial, onPick }: { label: string; initial: boolean; onPick(on: boolean): void }) {
  const [on, setOn] = useState(initial);
  return (
    <Row label={label}>
      <input
        type="checkbox"
        checked={on}
        onChange={(e) => {
          onPick(e.target.checked);
          setOn(e.target.checked);
        }}
      />
    </Row>
  );
}

function Toggle({ label, prefKey }: { label: string; prefKey: PreferenceKey }) {
  return <Switch label={label} initial={getPreference(prefKey) === true} onPick={(on) => setPreference(prefKey, on as never)} />;
}

function NumberPref({ label, prefKey, min, max }: { label: string; prefKey: PreferenceKey; min: number; max: number }) {
  const [value, set] = usePreference(prefKey);
  return (
    <Row label={label}>
      <input type="number" min={min} max={max} value={Number(value)} onChange={(e) => set(Number(e.target.value) as never)} style={{ width: 70 }} />
    </Row>
  );
}

function Version() {
  const [version, setVersion] = useState("");
  useEffect(() => {
    void appVersion().then(setVersion);
  }, []);
  return <span>{version || "web"}</span>;
}

function notice(text: string): void {
  toast(text, "info", "Settings", 3000);
}

export function GeneralTab() {
  const [name] = useState(deviceName);
  return (
    <div>
      <Switch label="Prevent sleep" initial={getPreference("zemra_prevent_sleep")} onPick={(on) => void setPreventSleep(on)} />
      <Toggle label="Keep in the tray" prefKey="zemra_keep_in_menu_bar" />
      <Row label="Device name">
        <span>{name}</span>
      </Row>
      <Row label="Notifications">
        <button
          type="button"
          onClick={async () => {
            const r = await ZemNotifications.send("Zemora", "System notifications are active and verified!", "success");
            notice(r.delivered ? "Test notification sent." : r.reason || "System notifications are not permitted.");
          }}
        >
          Send test notification
        </button>
      </Row>
      <Row label="Version">
        <Version />
      </Row>
    </div>
  );
}

export function ApplicationTab() {
  const [lang, setLang] = useState(getUiLanguage);
  return (
    <div>
      <Row label="Interface language">
        <select
          value={lang}
          onChange={(e) => {
            const next = e.target.value === "te" ? "te" : "en";
            setUiLanguage(next);
            setLang(next);
          }}
        >
          <option value="en">English</option>
          <option value="te">తెలుగు</option>
        </select>
      </Row>
      <Choice
        label="Default sidebar"
        options={["files", "search", "git", "run", "ext"]}
        initial={getPreference("zemra_default_sidebar")}
        onPick={(id) => setPreference("zemra_default_sidebar", id)}
      />
      <NumberPref label="Tab size" prefKey="zemra_editor_tab_size" min={1} max={8} />
      <Toggle label="Word wrap" prefKey="zemra_word_wrap" />
      <Toggle label="Line numbers" prefKey="zemra_line_numbers" />
      <Toggle label="Minimap" prefKey="zemra_minimap" />
      <Toggle label="Sticky scroll" prefKey="zemra_sticky_scroll" />
      <NumberPref label="Editor font size" prefKey="zemra_editor_font_size" min={8} max={32} />
      <NumberPref label="Editor line height" prefKey="zemra_editor_line_height" min={12} max={48} />
      <Switch label="Format on save" initial={getPreference("zemra_format_on_save")} onPick={setFormatOnSave} />
      <Toggle label="Automatic updates" prefKey="zemra_auto_update" />
      <ResetOnboardingButton />
    </div>
  );
}

export function AppearanceTab() {
  const [theme, setThemeState] = useState(() => getPreference("zemra_theme"));
  const [scale, setScale] = useState(() => getPreference("zemra_ui_scale"));
  return (
    <div>
      <Row label="Color theme">
        <select
          aria-label="Color theme"
          value={theme}
          onChange={(e) => {
            notice(setTheme(e.target.value));
            setThemeState(e.target.value);
          }}
        >
          {Object.entries(THEMES).map(([id, t]) => (
            <option key={id} value={id}>
              {t.name}
            </option>
          ))}
        </select>
      </Row>
      <Choice label="Interface font" options={Object.keys(UI_FONTS)} initial={getPreference("zemra_ui_font")} onPick={(id) => notice(setUiFont(id))} />
      <Row label="Interface scale">
        <input
          type="number"
          min={10}
          max={20}
          value={scale}
          onChange={(e) => {
            const px = Number(e.target.value) || 13;
            notice(setUiScale(px));
            setScale(px);
          }}
          style={{ width: 70 }}
        />
      </Row>
      <Choice label="Editor font" options={Object.keys(EDITOR_FONTS)} initial={getPreference("zemra_code_font")} onPick={(id) => notice(setCodeFont(id))} />
      <Choice
        label="Cursor blinking"
        options={["smooth", "blink", "phase", "expand", "solid"]}
        initial={getPreference("zemra_cursor_blinking")}
        onPick={setCursorBlinking}
      />
      <Choice
        label="AI panel position"
        options={["right", "left"]}
        initial={getPreference("zemra_ai_panel_pos")}
        onPick={(id) => setPreference("zemra_ai_panel_pos", id)}
      />
    </div>
  );
}

export function BrowserTab() {
  const [port, setPort] = usePreference("zemra_preview_port");
  return (
    <div>
      <Toggle label="Auto-reload on save" prefKey="zemra_browser_auto_reload" />
      <Choice
        label="Default preview mode"
        options={["desktop", "tablet", "mobile"]}
        initial={getPreference("zemra_preview_device")}
        onPick={(id) => setPreference("zemra_preview_device", id)}
      />
      <Row label="Development server port">
        <input value={port} onChange={(e) => setPort(e.target.value.replace(/[^0-9]/g, "").slice(0, 5))} style={{ width: 80 }} />
      </Row>
    </div>
  );
}

// "Check for updates" asks the update banner for a check and shows here what
// it found (the banner itself shows a newer version).
function UpdateCheck() {
  const [status, setStatus] = useState<{ text: string; failed: boolean } | null>(null);
  useEffect(
    () =>
      onUpdateCheck((outcome) =>
        setStatus(outcome === "checking" ? { text: "Checking for updates…", failed: false } : { text: outcomeText(outcome), failed: outcome.status === "failed" }),
      ),
    [],
  );
  return (
    <>
      {/* Not a <label>: that would give the button the row's name. */}
      <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center", padding: "6px 0", gap: 12 }}>
        <span>Software updates</span>
        <button type="button" onClick={() => requestUpdateCheck()}>
          Check for updates
        </button>
      </div>
      {status && (
        <p role={status.failed ? "alert" : "status"} data-update-check-status style={{ margin: "0 0 6px", fontSize: 12, opacity: 0.9 }}>
          {status.text}
        </p>
      )}
    </>
  );
}

export function AboutTab() {
  return (
    <div>
      <Row label="Application">
        <span>Zemora</span>
      </Row>
      <Row label="Version">
        <Version />
      </Row>
      <UpdateCheck />
    </div>
  );
}
