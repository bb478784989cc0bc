// The preferences the shell and the profile settings own: local-storage
// keys with their defaults, the colour themes and fonts, applyThemeVars, and
// the interface language.
import { broadcastElvyEvent } from "../../lib/bus";
import { setScreenWakeLock } from "../../lib/wakeLock";
import { readJson, readText, writeJson, writeText } from "../../lib/storage";

export const EDITOR_SETTINGS_KEY = "zemra_editor_settings_v1";

type Coerce = "text" | "onUnlessFalse" | "onUnlessOff" | "trueFlag" | "oneFlag" | "number";

// key → [default, how a stored text reads]
export const PREFERENCES = {
  zemra_accent_color: ["#34363a", "text"],
  zemra_cursor_blinking: ["smooth", "text"],
  zemra_code_font: ["jetbrains", "text"],
  zemra_format_on_save: [true, "onUnlessFalse"],
  zemra_word_wrap: [true, "onUnlessOff"],
  zemra_line_numbers: [true, "onUnlessFalse"],
  zemra_minimap: [false, "trueFlag"],
  zemra_sticky_scroll: [false, "trueFlag"],
  zemra_default_sidebar: ["files", "text"],
  zemra_editor_tab_size: [2, "number"],
  zemra_editor_font_size: [14, "number"],
  zemra_editor_line_height: [24, "number"],
  zemra_theme: ["deep-space", "text"],
  zemra_ui_font: ["system", "text"],
  zemra_ui_scale: [13, "number"],
  zemra_ai_panel_pos: ["right", "text"],
  zemra_ui_language: ["en", "text"],
  zemra_prevent_sleep: [false, "oneFlag"],
  zemra_keep_in_menu_bar: [false, "oneFlag"],
  zemra_browser_auto_reload: [true, "onUnlessFalse"],
  zemra_preview_device: ["desktop", "text"],
  zemra_preview_port: ["5173", "text"],
  zemra_developer_mode_v1: [false, "oneFlag"],
  zemra_auto_update: [false, "oneFlag"],
} as const satisfies Record<string, readonly [string | number | boolean, Coerce]>;

export type PreferenceKey = keyof typeof PREFERENCES;
type Widen<T> = T extends string ? string : T extends number ? number : boolean;
export type PreferenceValue<K extends PreferenceKey> = Widen<(typeof PREFERENCES)[K][0]>;

export function getPreference<K extends PreferenceKey>(key: K): PreferenceValue<K> {
  const [fallback, how] = PREFERENCES[key] as readonly [string | number | boolean, Coerce];
  const stored = readText(key);
  let value: string | number | boolean = fallback;
  switch (how) {
    case "onUnlessFalse":
      value = stored !== "false";
      break;
    case "onUnlessOff":
      value = stored !== "off";
      break;
    case "trueFlag":
      value = stored === "true";
      break;
    case "oneFlag":
      value = stored === "1";
      break;
    case "number": {
      const n = stored == null || stored.trim() === "" ? NaN : Number(stored);
      value = Number.isFinite(n) ? n : fallback;
      break;
    }
    default:
      value = stored ?? fallback;
  }
  return value as PreferenceValue<K>;
}

export function setPreference<K extends PreferenceKey>(key: K, value: PreferenceValue<K>): void {
  const [, how] = PREFERENCES[key] as readonly [unknown, Coerce];
  let text = String(value);
  if (how === "oneFlag") text = value ? "1" : "0";
  else if (how === "onUnlessOff") text = value ? "on" : "off";
  writeText(key, text);
}

// ---- themes and fonts --------------------------------------------------------

export interface ThemeColors {
  name: string;
  bg: string;
  panel: string;
  card: string;
  input: string;
  text: string;
  textMuted: string;
  textFaint: string;
  border: string;
  accent: string;
}

export const THEMES: Readonly<Record<"deep-space" | "midnight", ThemeColors>> = {
  "deep-space": {
    name: "Agent Dark",
    bg: "#0d0e0f",
    panel: "#131416",
    card: "#18191c",
    input: "#1d1e22",
    text: "#e8e8ea",
    textMuted: "#a4a5ab",
    textFaint: "#6c6d73",
    border: "#26282d",
    accent: "#34363a",
  },
  midnight: {
    name: "Agent Matte Slate",
    bg: "#0b0d12",
    panel: "#11141b",
    card: "#161a23",
    input: "#1b2029",
    text: "#e6e8ee",
    textMuted: "#a0a6b4",
    textFaint: "#687081",
    border: "#242a36",
    accent: "#323846",
  },
};

export type ThemeId = keyof typeof THEMES;

// A stored "zem-light" and anything unknown count as "deep-space".
export function themeId(value: string | null | undefined): ThemeId {
  return value === "midnight" ? "midnight" : "deep-space";
}

export const UI_FONTS: Readonly<Record<string, string>> = {
  system: "system-ui, sans-serif",
  "dm-sans": '"DM Sans", sans-serif',
  inter: "Inter, sans-serif",
  geist: "Geist, sans-serif",
};

export const EDITOR_FONTS: Readonly<Record<string, string>> = {
  jetbrains: '"JetBrains Mono", monospace',
  fira: '"Fira Code", monospace',
  cascadia: '"Cascadia Code", monospace',
  consolas: "Consolas, monospace",
};

export function uiFontFamily(id: string): string {
  return UI_FONTS[id] ?? UI_FONTS["dm-sans"];
}

export function editorFontFamily(id: string): string {
  return EDITOR_FONTS[id] ?? EDITOR_FONTS.jetbrains;
}

function rgb(hex: string): string {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return "52, 54, 58";
  const n = parseInt(m[1], 16);
  return `${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}`;
}

export interface ThemeVars {
  theme?: string;
  accent?: string;
  uiFont?: string;
  editorFont?: string;
  fontSize?: number;
  lineHeight?: number;
}

export function applyThemeVars(vars: ThemeVars, doc: Document = document): void {
  const id = themeId(vars.theme);
  const t = THEMES[id];
  const accent = vars.accent || t.accent;
  const root = doc.documentElement;
  root.dataset.theme = id;
  root.style.colorScheme = "dark";
  const set = (name: string, value: string) => root.style.setProperty(name, value);
  set("--zem-bg", t.bg);
  set("--zem-panel", t.panel);
  set("--zem-card", t.card);
  set("--zem-input", t.input);
  set("--zem-text", t.text);
  set("--zem-text-muted", t.textMuted);
  set("--zem-text-faint", t.textFaint);
  set("--zem-border", t.border);
  set("--zem-accent", accent);
  set("--zem-accent-rgb", rgb(accent));
  set("--zem-ui-font", uiFontFamily(vars.uiFont ?? "system"));
  set("--zem-editor-font", editorFontFamily(vars.editorFont ?? "jetbrains"));
  if (vars.fontSize) set("--zem-font-size", `${vars.fontSize}px`);
  if (vars.lineHeight) set("--zem-line-height", String(vars.lineHeight));
}

// Applies the stored theme, fonts and scale (at start and after a change).
export function applyStoredTheme(doc: Document = document): void {
  applyThemeVars(
    {
      theme: getPreference("zemra_theme"),
      accent: "#34363a",
      uiFont: getPreference("zemra_ui_font"),
      editorFont: getPreference("zemra_code_font"),
      fontSize: getPreference("zemra_ui_scale"),
      lineHeight: 22,
    },
    doc,
  );
}

// On the window; with `onBus` on the bus too (which reaches this window as well).
function announce(name: string, detail: unknown, onBus = false): void {
  if (onBus) return broadcastElvyEvent(name, detail);
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // No window.
  }
}

// The settings that apply at once; each returns the notice to show.
export function setTheme(theme: string): string {
  const id = themeId(theme);
  writeText("zemra_theme", id);
  applyStoredTheme();
  announce("zemra-theme-changed", { theme: id }, true);
  return `Color theme set to ${id === "deep-space" ? "Zemora Dark (Default)" : "Agent Matte Slate"}.`;
}

export function setUiFont(font: string): string {
  writeText("zemra_ui_font", font);
  applyStoredTheme();
  announce("zemra-ui-font-changed", { font }, true);
  return "User interface typography updated.";
}

export function setCodeFont(font: string): string {
  writeText("zemra_code_font", font);
  applyStoredTheme();
  announce("zemra-code-font-changed", { font });
  return `Code editor font updated to ${font}`;
}

export function setUiScale(scale: number): string {
  writeText("zemra_ui_scale", String(scale));
  applyStoredTheme();
  announce("zemra-ui-scale-changed", { scale });
  return `Interface scale adjusted to ${scale}px`;
}

export function setCursorBlinking(blinking: string): void {
  writeText("zemra_cursor_blinking", blinking);
  announce("zemra-cursor-blinking-changed", { blinking });
}

// "Prevent sleep": stored, and the screen wake lock follows it.
export function setPreventSleep(on: boolean): Promise<void> {
  setPreference("zemra_prevent_sleep", on);
  return setScreenWakeLock(on);
}

export function applyStoredPreventSleep(): Promise<void> {
  return setScreenWakeLock(getPreference("zemra_prevent_sleep"));
}

export function setFormatOnSave(formatOnSave: boolean): void {
  writeText("zemra_format_on_save", String(formatOnSave));
  announce("zemra-format-on-save-changed", { formatOnSave });
}

// ---- the shell's editor record ------------------------------------------------

// The stored editor theme is always "vs-dark"; another value is rewritten.
export function normalizeEditorSettings(): Record<string, unknown> {
  const stored = readJson<Record<string, unknown>>(EDITOR_SETTINGS_KEY, {});
  const settings = stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
  if (settings.theme !== "vs-dark") {
    settings.theme = "vs-dark";
    writeJson(EDITOR_SETTINGS_KEY, settings);
  }
  return settings;
}

// ---- interface language ----------------------------------------------------------

export function getUiLanguage(): string {
  return readText("zemra_ui_language") || "en";
}

export function setUiLanguage(lang: "en" | "te"): void {
  writeText("zemra_ui_language", lang);
  broadcastElvyEvent("zemra:ui_language_changed", { lang });
}

// ---- device name ---------------------------------------------------------------------

export function deviceName(): string {
  const stored = readText("zemra_device_name");
  if (stored) return stored;
  const suffix = Math.random().toString(36).slice(2, 6).toUpperCase();
  const name = `Zemora Desktop ${suffix}`;
  writeText("zemra_device_name", name);
  return name;
}
