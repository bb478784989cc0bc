// The shell's state: mode and suite, layout switches, overlays, the output
// view, the editor tabs and the dockable panels.
import { create } from "zustand";
import { readJson, readText, writeJson, writeText } from "../lib/storage";
import { langFromPath } from "../lib/languages";
import { pathName } from "../lib/paths";
import { readFile, writeFile } from "../lib/fileFunctions";
import { errorText } from "../lib/invoke";
import { knownScreen, modeFromHash, suiteOf, SUITE_DEFAULT, otherSuite, type ScreenId, type Suite } from "../services/shell/modes";
import { clampZoom, parseStoredZoom, ZOOM_KEY } from "../services/shell/zoom";
import { FONT_DEFAULT, LINE_HEIGHT_DEFAULT, stepFont } from "../services/shell/keymap";
import { toast } from "./notificationStore";

export interface Layout {
  leftSidebar: boolean;
  rightSidebar: boolean;
  panel: boolean;
  activityBar: boolean;
  statusBar: boolean;
  menuBar: boolean;
  menuBarPosition: "top" | "side";
  minimap: boolean;
  breadcrumbs: boolean;
}

export const DEFAULT_LAYOUT: Layout = {
  leftSidebar: true,
  rightSidebar: true,
  panel: false,
  activityBar: true,
  statusBar: true,
  menuBar: false,
  menuBarPosition: "top",
  minimap: false,
  breadcrumbs: true,
};

export type BottomTab = "PROBLEMS" | "OUTPUT" | "DEBUG CONSOLE" | "TERMINAL" | "PORTS";
export type Overlay =
  | "palette" | "workbenchPalette" | "menu" | "quickSearch" | "layoutPopup" | "filePicker" | "studio" | "hub"
  | "recap" | "switcher" | "shortcuts" | "taskRunner" | "smartRename";

export interface EditorTab {
  path: string;
  name: string;
  lang: string;
  content: string;
  saved: string;
}

export interface DockState {
  detached: boolean;
  x: number;
  y: number;
  w: number;
  h: number;
}

export const DOCK_KEY = "zemra_dock_layout_v2";
export const DOCK_PANELS: Readonly<Record<string, { w: number; h: number; x?: number; y?: number }>> = {
  zemra: { w: 500, h: 620 },
  files: { w: 300, h: 540 },
  git: { w: 300, h: 520 },
  accounts: { w: 360, h: 560 },
  integrations: { w: 380, h: 560 },
  engineer: { w: 1000, h: 700 },
  zemraRudo: { w: 1180, h: 760 },
  agentWorkspace: { w: 1100, h: 720, x: 120, y: 68 },
};

export function defaultDock(id: string, windowWidth: number): DockState {
  const spec = DOCK_PANELS[id] ?? { w: 420, h: 540 };
  return { detached: false, x: spec.x ?? Math.max(0, windowWidth - 440), y: spec.y ?? 60, w: spec.w, h: spec.h };
}

// Keeps a floating panel reachable: its left edge within the window, its
// top edge above the bottom 40 pixels, at least 280 × 260.
export function clampDock(d: DockState, windowWidth: number, windowHeight: number): DockState {
  const w = Math.max(280, d.w);
  const h = Math.max(260, d.h);
  return {
    ...d,
    w,
    h,
    x: Math.min(Math.max(0, d.x), Math.max(0, windowWidth - w)),
    y: Math.min(Math.max(0, d.y), Math.max(0, windowHeight - 40)),
  };
}

function timeStamp(): string {
  return new Date().toLocaleTimeString();
}

function loadLayout(): Layout {
  const stored = readJson<Partial<Layout>>("zem-layout", {});
  return { ...DEFAULT_LAYOUT, ...(stored && typeof stored === "object" ? stored : {}), menuBar: false };
}

interface EditorSettings {
  sideWidth?: number;
  secondarySideWidth?: number;
  panelHeight?: number;
  activity?: string;
  [key: string]: unknown;
}

function loadEditorSettings(): EditorSettings {
  const s = readJson<EditorSettings>("zemra_editor_settings_v1", {});
  return s && typeof s === "object" ? s : {};
}

export interface ShellState {
  screen: ScreenId;
  suite: Suite;
  layout: Layout;
  sideWidth: number;
  secondarySideWidth: number;
  panelHeight: number;
  activity: string;
  bottomTab: BottomTab;
  output: string[];
  zoom: number;
  fontSize: number;
  lineHeight: number;
  overlay: Overlay | null;
  switcherIndex: number;
  profileTab: string | null;
  bottomCompanionOpen: boolean;
  screenGuideOpen: boolean;
  teachingTopic: string | null;
  tabs: EditorTab[];
  activeTab: string | null;
  cursor: { line: number; col: number };
  dock: Record<string, DockState>;
  backgroundTasks: number;
  git: { branch: string; changes: number } | null;
  modeText: Partial<Record<ScreenId, string>>;

  activateMode(id: string, text?: string): void;
  switchSuite(): void;
  setLayout<K extends keyof Layout>(key: K, value: Layout[K]): void;
  setSize(key: "sideWidth" | "secondarySideWidth" | "panelHeight", px: number): void;
  setActivity(id: string): void;
  showBottom(tab: BottomTab, toggle?: boolean): void;
  appendOutput(text: string): void;
  setZoom(value: number): void;
  stepFont(step: 1 | -1): void;
  resetFont(): void;
  open(overlay: Overlay | null): void;
  closeOverlays(): void;
  setSwitcherIndex(i: number): void;
  openProfile(tab: string | null): void;
  setBottomCompanion(open: boolean): void;
  setScreenGuide(open: boolean): void;
  openFile(path: string): Promise<void>;
  newFile(): void;
  editTab(path: string, content: string): void;
  saveActive(): Promise<void>;
  closeTab(path?: string): void;
  cycleTab(step: 1 | -1): void;
  setCursor(line: number, col: number): void;
  setDock(id: string, d: DockState): void;
  setGit(git: { branch: string; changes: number } | null): void;
}

let untitled = 0;

export const useShell = create<ShellState>((set, get) => {
  const editor = loadEditorSettings();
  const screen = typeof window !== "undefined" ? modeFromHash(window.location.hash) : "code";
  const storedActivity = typeof editor.activity === "string" && editor.activity !== "ext" ? editor.activity : "files";
  const saveEditor = (patch: EditorSettings) => writeJson("zemra_editor_settings_v1", { ...loadEditorSettings(), ...patch });
  return {
    screen,
    suite: readText("zemra_suite") === "core" ? "core" : "developer",
    layout: loadLayout(),
    sideWidth: typeof editor.sideWidth === "number" ? editor.sideWidth : 260,
    secondarySideWidth: typeof editor.secondarySideWidth === "number" ? editor.secondarySideWidth : 340,
    panelHeight: typeof editor.panelHeight === "number" ? editor.panelHeight : 240,
    activity: storedActivity,
    bottomTab: "TERMINAL",
    output: ["Zemora Code started", "Command Palette: Ctrl+Shift+P", "Toggle panel: Ctrl+`"].map((t) => `[${timeStamp()}] ${t}`),
    zoom: parseStoredZoom(readText(ZOOM_KEY)),
    fontSize: FONT_DEFAULT,
    lineHeight: LINE_HEIGHT_DEFAULT,
    overlay: null,
    switcherIndex: 0,
    profileTab: null,
    bottomCompanionOpen: false,
    screenGuideOpen: false,
    teachingTopic: null,
    tabs: [],
    activeTab: null,
    cursor: { line: 1, col: 1 },
    dock: readJson<Record<string, DockState>>(DOCK_KEY, {}),
    backgroundTasks: 0,
    git: null,
    modeText: {},

    activateMode(id, text) {
      const next = knownScreen(id);
      const suite = suiteOf(next);
      try {
        window.history.replaceState(null, "", `#${next}`);
      } catch {
        // A page without history keeps its address.
      }
      writeText("zemra_suite", suite);
      set((s) => ({
        screen: next,
        suite,
        overlay: s.overlay === "menu" || s.overlay === "switcher" ? null : s.overlay,
        modeText: text === undefined ? s.modeText : { ...s.modeText, [next]: text },
      }));
    },
    switchSuite() {
      get().activateMode(SUITE_DEFAULT[otherSuite(get().suite)]);
    },
    setLayout(key, value) {
      const layout = { ...get().layout, [key]: value };
      writeJson("zem-layout", layout);
      set({ layout });
    },
    setSize(key, px) {
      set({ [key]: px } as Partial<ShellState>);
      saveEditor({ [key]: px });
    },
    setActivity(id) {
      set({ activity: id });
      saveEditor({ activity: id });
      if (!get().layout.leftSidebar) get().setLayout("leftSidebar", true);
    },
    showBottom(tab, toggle = false) {
      const open = toggle ? !get().layout.panel : true;
      set({ bottomTab: tab });
      get().setLayout("panel", open);
    },
    appendOutput(text) {
      set((s) => ({ output: [...s.output, `[${timeStamp()}] ${text}`].slice(-200) }));
    },
    setZoom(value) {
      const zoom = clampZoom(value);
      writeText(ZOOM_KEY, String(zoom));
      set({ zoom });
    },
    stepFont(step) {
      set((s) => ({ fontSize: stepFont(s.fontSize, step) }));
    },
    resetFont() {
      set({ fontSize: FONT_DEFAULT, lineHeight: LINE_HEIGHT_DEFAULT });
    },
    open(overlay) {
      set({ overlay });
    },
    closeOverlays() {
      set({ overlay: null });
    },
    setSwitcherIndex(i) {
      set({ switcherIndex: i });
    },
    openProfile(tab) {
      set({ profileTab: tab });
    },
    setBottomCompanion(open) {
      set({ bottomCompanionOpen: open });
    },
    setScreenGuide(open) {
      set({ screenGuideOpen: open });
    },
    async openFile(path) {
      const existing = get().tabs.find((t) => t.path === path);
      if (existing) {
        set({ activeTab: path });
        return;
      }
      try {
        const content = await readFile(path);
        const tab: EditorTab = { path, name: pathName(path), lang: langFromPath(path), content, saved: content };
        set((s) => ({ tabs: [...s.tabs, tab], activeTab: path }));
      } catch (error) {
        toast(errorText(error), "error");
      }
    },
    newFile() {
      untitled += 1;
      const path = `untitled-${untitled}.txt`;
      const tab: EditorTab = { path, name: path, lang: "plaintext", content: "", saved: "\u0000" };
      set((s) => ({ tabs: [...s.tabs, tab], activeTab: path }));
    },
    editTab(path, content) {
      set((s) => ({ tabs: s.tabs.map((t) => (t.path === path ? { ...t, content } : t)) }));
    },
    async saveActive() {
      const tab = get().tabs.find((t) => t.path === get().activeTab);
      if (!tab) return;
      try {
        await writeFile(tab.path, tab.content);
        set((s) => ({ tabs: s.tabs.map((t) => (t.path === tab.path ? { ...t, saved: tab.content } : t)) }));
        get().appendOutput(`Saved ${tab.path}`);
      } catch (error) {
        toast(errorText(error), "error");
      }
    },
    closeTab(path) {
      const target = path ?? get().activeTab;
      if (!target) return;
      set((s) => {
        const i = s.tabs.findIndex((t) => t.path === target);
        const tabs = s.tabs.filter((t) => t.path !== target);
        const activeTab = s.activeTab === target ? (tabs[Math.max(0, i - 1)]?.path ?? null) : s.activeTab;
        return { tabs, activeTab };
      });
    },
    cycleTab(step) {
      const { tabs, activeTab } = get();
      if (tabs.length < 2) return;
      const i = tabs.findIndex((t) => t.path === activeTab);
      set({ activeTab: tabs[(i + step + tabs.length) % tabs.length].path });
    },
    setCursor(line, col) {
      set({ cursor: { line, col } });
    },
    setDock(id, d) {
      const dock = { ...get().dock, [id]: d };
      writeJson(DOCK_KEY, dock);
      set({ dock });
    },
    setGit(git) {
      set({ git });
    },
  };
});
