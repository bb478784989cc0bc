// The sections of the profile dashboard that this build has: general,
// application, appearance and browser preferences, and About.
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
import { toast } from "../../store/notificationStore";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label style={{ display: "flex", justifyContent: "space-between", alignItems: "center", padding: "6px 0", gap: 12 }}>
      <span>{label}</span>
      {children}
    </label>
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

function Toggle({ label, prefKey }: { label: string; prefKey: PreferenceKey }) {
  const [value, set] = usePreference(prefKey);
  return (
    <Row label={label}>
      <input type="checkbox" checked={value === true} onChange={(e) => set(e.target.checked as never)} />
    </Row>
  );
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
  const [preventSleep, setPreventSleepState] = useState(() => getPreference("zemra_prevent_sleep"));
  return (
    <div>
      <Row label="Prevent sleep">
        <input
          type="checkbox"
          checked={preventSleep}
          onChange={(e) => {
            setPreventSleepState(e.target.checked);
            void setPreventSleep(e.target.checked);
          }}
        />
      </Row>
      <Toggle label="Keep in menu bar" prefKey="zemra_keep_in_menu_bar" />
      <Row label="Device name">
        <span>{name}</span>
      </Row>
      <Row label="Notifications">
        <button
          type="button"
          onClick={async () => {
            const r = await ZemNotifications.send("Zemora", "System notifications are active and verified!", "success");
            notice(r.delivered ? "Test notification sent." : "System notifications are not permitted.");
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
  const [sidebar, setSidebar] = usePreference("zemra_default_sidebar");
  const [formatOnSave, setFormat] = useState(() => getPreference("zemra_format_on_save"));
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
      <Row label="Default sidebar">
        <select value={sidebar} onChange={(e) => setSidebar(e.target.value)}>
          {["files", "search", "git", "run", "ext"].map((id) => (
            <option key={id} value={id}>
              {id}
            </option>
          ))}
        </select>
      </Row>
      <NumberPref label="Tab size" prefKey="zemra_editor_tab_size" min={1} max={8} />
      <Toggle label="Word wrap" prefKey="zemra_word_wrap" />
      <Toggle label="Line numbers" prefKey="zemra_line_numbers" />
      <Toggle label="Minimap" prefKey="zemra_minimap" />
      <Toggle label="Sticky scroll" prefKey="zemra_sticky_scroll" />
      <NumberPref label="Editor font size" prefKey="zemra_editor_font_size" min={8} max={32} />
      <NumberPref label="Editor line height" prefKey="zemra_editor_line_height" min={12} max={48} />
      <Row label="Format on save">
        <input
          type="checkbox"
          checked={formatOnSave}
          onChange={(e) => {
            setFormatOnSave(e.target.checked);
            setFormat(e.target.checked);
          }}
        />
      </Row>
      <Toggle label="Automatic updates" prefKey="zemra_auto_update" />
    </div>
  );
}

export function AppearanceTab() {
  const [theme, setThemeState] = useState(() => getPreference("zemra_theme"));
  const [uiFont, setUiFontState] = useState(() => getPreference("zemra_ui_font"));
  const [codeFont, setCodeFontState] = useState(() => getPreference("zemra_code_font"));
  const [scale, setScale] = useState(() => getPreference("zemra_ui_scale"));
  const [panel, setPanel] = usePreference("zemra_ai_panel_pos");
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
      <Row label="Interface font">
        <select
          value={uiFont}
          onChange={(e) => {
            notice(setUiFont(e.target.value));
            setUiFontState(e.target.value);
          }}
        >
          {Object.keys(UI_FONTS).map((id) => (
            <option key={id}>{id}</option>
          ))}
        </select>
      </Row>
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
      <Row label="Editor font">
        <select
          value={codeFont}
          onChange={(e) => {
            notice(setCodeFont(e.target.value));
            setCodeFontState(e.target.value);
          }}
        >
          {Object.keys(EDITOR_FONTS).map((id) => (
            <option key={id}>{id}</option>
          ))}
        </select>
      </Row>
      <Row label="Cursor blinking">
        <select defaultValue={getPreference("zemra_cursor_blinking")} onChange={(e) => setCursorBlinking(e.target.value)}>
          {["smooth", "blink", "phase", "expand", "solid"].map((id) => (
            <option key={id}>{id}</option>
          ))}
        </select>
      </Row>
      <Row label="AI panel position">
        <select value={panel} onChange={(e) => setPanel(e.target.value)}>
          <option value="right">right</option>
          <option value="left">left</option>
        </select>
      </Row>
    </div>
  );
}

export function BrowserTab() {
  const [port, setPort] = usePreference("zemra_preview_port");
  const [device, setDevice] = usePreference("zemra_preview_device");
  return (
    <div>
      <Toggle label="Auto-reload on save" prefKey="zemra_browser_auto_reload" />
      <Row label="Default preview mode">
        <select value={device} onChange={(e) => setDevice(e.target.value)}>
          {["desktop", "tablet", "mobile"].map((id) => (
            <option key={id}>{id}</option>
          ))}
        </select>
      </Row>
      <Row label="Development server port">
        <input value={port} onChange={(e) => setPort(e.target.value.replace(/[^0-9]/g, "").slice(0, 5))} style={{ width: 80 }} />
      </Row>
    </div>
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
      <Row label="Software updates">
        <button type="button" onClick={() => window.dispatchEvent(new CustomEvent("zemra:force-check-update"))}>
          Check for updates
        </button>
      </Row>
    </div>
  );
}
