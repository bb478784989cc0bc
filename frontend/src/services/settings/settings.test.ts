// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  applyStoredPreventSleep,
  applyThemeVars,
  editorFontFamily,
  getPreference,
  getUiLanguage,
  normalizeEditorSettings,
  setPreference,
  setPreventSleep,
  setTheme,
  themeId,
  uiFontFamily,
} from "./preferences";
import { resolveProfileTab, tabTitle } from "./profileTabs";

beforeEach(() => localStorage.clear());

describe("preferences", () => {
  it.each([
    ["zemra_format_on_save", null, true],
    ["zemra_format_on_save", "false", false],
    ["zemra_word_wrap", "off", false],
    ["zemra_word_wrap", "anything", true],
    ["zemra_minimap", null, false],
    ["zemra_minimap", "true", true],
    ["zemra_prevent_sleep", "1", true],
    ["zemra_prevent_sleep", "true", false],
    ["zemra_editor_tab_size", null, 2],
    ["zemra_editor_tab_size", "4", 4],
    ["zemra_editor_font_size", "huge", 14],
    ["zemra_ui_scale", null, 13],
    ["zemra_preview_port", null, "5173"],
    ["zemra_theme", null, "deep-space"],
  ] as const)("%s stored %j reads %j", (key, stored, value) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(getPreference(key)).toBe(value);
  });

  it("writes flags in their stored forms", () => {
    setPreference("zemra_prevent_sleep", true);
    setPreference("zemra_word_wrap", false);
    setPreference("zemra_minimap", true);
    expect([localStorage.getItem("zemra_prevent_sleep"), localStorage.getItem("zemra_word_wrap"), localStorage.getItem("zemra_minimap")]).toEqual([
      "1",
      "off",
      "true",
    ]);
  });

  it("rewrites a stored editor theme to vs-dark and keeps the rest", () => {
    localStorage.setItem("zemra_editor_settings_v1", JSON.stringify({ theme: "hc-light", tabSize: 4 }));
    normalizeEditorSettings();
    expect(JSON.parse(localStorage.getItem("zemra_editor_settings_v1")!)).toEqual({ theme: "vs-dark", tabSize: 4 });
  });

  it("themes, fonts and the language fall back", () => {
    expect([themeId("zem-light"), themeId("midnight"), themeId(undefined)]).toEqual(["deep-space", "midnight", "deep-space"]);
    expect(uiFontFamily("unknown")).toBe(uiFontFamily("dm-sans"));
    expect(editorFontFamily("unknown")).toBe(editorFontFamily("jetbrains"));
    expect(getUiLanguage()).toBe("en");
    localStorage.setItem("zemra_ui_language", "te");
    expect(getUiLanguage()).toBe("te");
  });

  it("applyThemeVars sets the document's theme and variables", () => {
    applyThemeVars({ theme: "midnight", accent: "#102030", uiFont: "inter", editorFont: "fira", fontSize: 15 });
    const root = document.documentElement;
    expect(root.dataset.theme).toBe("midnight");
    expect(root.style.colorScheme).toBe("dark");
    expect(root.style.getPropertyValue("--zem-bg")).toBe("#0b0d12");
    expect(root.style.getPropertyValue("--zem-accent-rgb")).toBe("16, 32, 48");
    expect(root.style.getPropertyValue("--zem-font-size")).toBe("15px");
    expect(setTheme("zem-light")).toBe("Color theme set to Zemora Dark (Default).");
    expect(root.style.getPropertyValue("--zem-bg")).toBe("#0d0e0f");
  });
});

describe("prevent sleep", () => {
  it("holds a screen wake lock while on, and none where the page has no such interface", async () => {
    const requests: string[] = [];
    let released = 0;
    Object.defineProperty(navigator, "wakeLock", {
      configurable: true,
      value: { request: async (type: string) => (requests.push(type), { release: async () => void released++ }) },
    });
    await setPreventSleep(true);
    expect([localStorage.getItem("zemra_prevent_sleep"), requests, released]).toEqual(["1", ["screen"], 0]);
    await setPreventSleep(false);
    expect([localStorage.getItem("zemra_prevent_sleep"), released]).toEqual(["0", 1]);
    Object.defineProperty(navigator, "wakeLock", { configurable: true, value: undefined });
    localStorage.setItem("zemra_prevent_sleep", "1");
    // Without the interface the stored choice asks for nothing.
    await applyStoredPreventSleep();
    expect([requests, released]).toEqual([["screen"], 1]);
  });
});

describe("profile tabs", () => {
  it.each([
    ["keys", "api-keys", "api-keys"],
    ["preferences", "general", "general"],
    ["byok", "models", "models"],
    ["diagnostics", "status", "status"],
    ["nonsense", "overview", "application"],
    ["overview", "overview", "application"],
    ["security", "security", "security"],
  ])("%s opens %s, shown as %s", (asked, id, shown) => {
    expect(resolveProfileTab(asked)).toMatchObject({ id, shown });
  });

  it("project tabs carry their id", () => {
    expect(resolveProfileTab("project:abc")).toEqual({ id: "project", shown: "project", projectId: "abc" });
    expect(resolveProfileTab("project-7").projectId).toBe("7");
    expect(tabTitle("project", "Shop")).toBe("Project: Shop");
    expect(tabTitle("api-keys")).toBe("Developer API Keys");
  });
});
