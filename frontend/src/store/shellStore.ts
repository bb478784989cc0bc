// The shell's state: mode and suite, layout switches, overlays, the output
// view, the editor tabs and the dockable panels.
import { create } from "zustand";
import { keepPerWindow, readJson, readText, writeJson, writeText } from "../lib/storage";
import { langFromPath } from "../lib/languages";
import { isAbsoluteLike, pathJoin, pathName } from "../lib/paths";
import { readFile, writeFile } from "../lib/fileFunctions";
import { saveFileDialog } from "../lib/dialogs";
import { errorText } from "../lib/invoke";
import { isDesktop } from "../lib/runMode";
import { getActiveWorkspace, isInsideWorkspace } from "../services/workspace/workspaceState";
import { ask, SAVE_CHOICES } from "./promptStore";
import type { Attachment } from "../services/chat/attachments";

export interface AgentPromptSignal {
  id: number;
  prompt: string;
  // Who sent it, as the user is told ("the Delivery Loop", "the companion").
  source: string;
  mode?: "chat" | "agent";
  // Files that go with the prompt, as if the user had attached them.
  attachments?: Attachment[];
}

// The agent chat took a prompt signal: it runs, or it waits for the user's yes.
export const AGENT_PROMPT_TAKEN_EVENT = "zem:agent-prompt:taken";
export type AgentPromptTaken = { id: number; state: "running" | "asked" };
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
  | "palette" | "workbenchPalette" | "menu" | "layoutPopup" | "filePicker" | "studio" | "hub"
  | "recap" | "switcher" | "shortcuts" | "taskRunner" | "snippets" | "notice";

export interface EditorTab {
  path: string;
  name: string;
  lang: string;
  content: string;
  saved: string;
  // A new file that has no place on disk until it is saved.
  untitled?: boolean;
}

export function isDirty(t: EditorTab): boolean {
  return t.content !== t.saved;
}

export interface GitSummary {
  root: string;
  branch: string;
  changes: number;
  // Path relative to the root → "S" staged, "M" changed, "U" untracked.
  decorations: Record<string, string>;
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
  wordWrap: boolean;
  overlay: Overlay | null;
  // `unavailable` marks what this build cannot do; other notices say what
  // the user can do instead.
  notice: { title: string; detail?: string; unavailable?: boolean } | null;
  switcherIndex: number;
  profileTab: string | null;
  bottomCompanionOpen: boolean;
  screenGuideOpen: boolean;
  teachingTopic: string | null;
  tabs: EditorTab[];
  activeTab: string | null;
  cursor: { line: number; col: number };
  // A place the editor is asked to scroll to and select once; `seq` tells
  // two requests for the same place apart.
  reveal: EditorReveal | null;
  dock: Record<string, DockState>;
  // Files opened lately, newest first (absolute paths on the desktop).
  recentFiles: string[];
  // Asks the Search view to take this query and the focus; `seq` tells two
  // requests for the same query apart.
  searchSeed: { query: string; seq: number } | null;
  backgroundTasks: number;
  git: GitSummary | null;
  modeText: Partial<Record<ScreenId, string>>;
  // A request another part of the app hands the agent chat to run as an
  // agent task; each id is taken once.
  agentPrompt: AgentPromptSignal | null;

  activateMode(id: string, text?: string): void;
  sendAgentPrompt(prompt: string, source: string, mode?: "chat" | "agent", attachments?: Attachment[]): number;
  switchSuite(): void;
  setLayout<K extends keyof Layout>(key: K, value: Layout[K]): void;
  setSize(key: "sideWidth" | "secondarySideWidth" | "panelHeight", px: number): void;
  setActivity(id: string): void;
  openSearchView(query?: string): void;
  showBottom(tab: BottomTab, toggle?: boolean): void;
  appendOutput(text: string): void;
  setZoom(value: number): void;
  stepFont(step: 1 | -1): void;
  resetFont(): void;
  toggleWordWrap(): void;
  open(overlay: Overlay | null): void;
  showNotice(title: string, detail?: string, unavailable?: boolean): void;
  closeOverlays(): void;
  setSwitcherIndex(i: number): void;
  openProfile(tab: string | null): void;
  setBottomCompanion(open: boolean): void;
  setScreenGuide(open: boolean): void;
  openFile(path: string, position?: { line: number; column?: number }): Promise<void>;
  newFile(): void;
  editTab(path: string, content: string): void;
  undo(path: string): boolean;
  redo(path: string): boolean;
  saveActive(): Promise<boolean>;
  saveTab(path: string): Promise<boolean>;
  saveAll(): Promise<boolean>;
  closeTab(path?: string): Promise<boolean>;
  closeAll(): Promise<boolean>;
  confirmDiscard(question: string): Promise<boolean>;
  takeDiskVersion(path: string, content: string): void;
  cycleTab(step: 1 | -1): void;
  setCursor(line: number, col: number): void;
  setDock(id: string, d: DockState): void;
  setGit(git: GitSummary | null): void;
  restoreOpenTabs(root: string): Promise<void>;
}

let untitled = 0;
let revealSeq = 0;

export interface EditorReveal {
  path: string;
  line: number;
  // 0 when the place names a line only.
  column: number;
  seq: number;
}

// Undo and redo of the plain editor, per tab: snapshots of the text. Typing
// within a short pause extends the last step instead of adding one.
const UNDO_LIMIT = 200;
const UNDO_PAUSE_MS = 600;
interface History {
  undo: string[];
  redo: string[];
  at: number;
}
const histories = new Map<string, History>();
function historyOf(path: string): History {
  let h = histories.get(path);
  if (!h) {
    h = { undo: [], redo: [], at: 0 };
    histories.set(path, h);
  }
  return h;
}

function relativeName(name: string): string {
  const root = getActiveWorkspace();
  return root ? `${root.replace(/\/+$/, "")}/${name}` : name;
}

// Where an untitled file goes: the save dialog on the desktop, a name under
// the workspace in a browser.
async function chooseSavePath(name: string): Promise<string | null> {
  if (isDesktop) return saveFileDialog(relativeName(name));
  const answer = typeof window.prompt === "function" ? window.prompt("Save as:", name) : null;
  const picked = answer?.trim();
  if (!picked) return null;
  return picked.startsWith("/") ? picked : relativeName(picked);
}

export const RECENT_KEY = "zemra_recent_files_v1";
const RECENT_LIMIT = 50;
function loadRecent(): string[] {
  const stored = readJson<unknown>(RECENT_KEY, []);
  return Array.isArray(stored) ? stored.filter((p): p is string => typeof p === "string").slice(0, RECENT_LIMIT) : [];
}

export const useShell = create<ShellState>((set, get) => {
  const editor = loadEditorSettings();
  const remember = (path: string) => {
    const recentFiles = [path, ...get().recentFiles.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
    writeJson(RECENT_KEY, recentFiles);
    set({ recentFiles });
  };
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
    wordWrap: editor.wordWrap === true,
    overlay: null,
    notice: null,
    switcherIndex: 0,
    profileTab: null,
    bottomCompanionOpen: false,
    screenGuideOpen: false,
    teachingTopic: null,
    tabs: [],
    activeTab: null,
    cursor: { line: 1, col: 1 },
    reveal: null,
    dock: readJson<Record<string, DockState>>(DOCK_KEY, {}),
    recentFiles: loadRecent(),
    searchSeed: null,
    backgroundTasks: 0,
    git: null,
    modeText: {},
    agentPrompt: null,

    sendAgentPrompt(prompt, source, mode, attachments) {
      const id = (get().agentPrompt?.id ?? 0) + 1;
      set({ agentPrompt: { id, prompt, source, ...(mode ? { mode } : {}), ...(attachments?.length ? { attachments } : {}) } });
      get().activateMode("agent");
      return id;
    },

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
    openSearchView(query) {
      get().setActivity("search");
      set((s) => ({ overlay: null, searchSeed: { query: query ?? "", seq: (s.searchSeed?.seq ?? 0) + 1 } }));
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
    toggleWordWrap() {
      const wordWrap = !get().wordWrap;
      saveEditor({ wordWrap });
      set({ wordWrap });
    },
    open(overlay) {
      set({ overlay });
    },
    showNotice(title, detail, unavailable = false) {
      set({ overlay: "notice", notice: { title, detail, unavailable } });
    },
    closeOverlays() {
      set({ overlay: null, notice: null });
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
    async openFile(given, position) {
      // On the desktop a tab holds the absolute path, so it keeps naming the
      // same file after another folder is opened.
      const root = getActiveWorkspace();
      const path = isDesktop && root && !isAbsoluteLike(given) ? pathJoin(root, given) : given;
      const reveal = position && position.line > 0 ? { path, line: position.line, column: position.column ?? 0, seq: ++revealSeq } : null;
      const existing = get().tabs.find((t) => t.path === path);
      if (existing) remember(path);
      if (existing) {
        set(reveal ? { activeTab: path, reveal } : { activeTab: path });
        return;
      }
      try {
        const content = await readFile(path);
        const tab: EditorTab = { path, name: pathName(path), lang: langFromPath(path), content, saved: content };
        set((s) => ({ tabs: [...s.tabs, tab], activeTab: path, ...(reveal ? { reveal } : {}) }));
        remember(path);
      } catch (error) {
        toast(errorText(error), "error");
      }
    },
    newFile() {
      untitled += 1;
      const path = `Untitled-${untitled}`;
      const tab: EditorTab = { path, name: path, lang: "plaintext", content: "", saved: "", untitled: true };
      set((s) => ({ tabs: [...s.tabs, tab], activeTab: path }));
    },
    editTab(path, content) {
      const tab = get().tabs.find((t) => t.path === path);
      if (!tab || tab.content === content) return;
      const h = historyOf(path);
      const now = Date.now();
      if (now - h.at > UNDO_PAUSE_MS || h.undo.length === 0) {
        h.undo.push(tab.content);
        if (h.undo.length > UNDO_LIMIT) h.undo.shift();
      }
      h.at = now;
      h.redo = [];
      set((s) => ({ tabs: s.tabs.map((t) => (t.path === path ? { ...t, content } : t)) }));
    },
    undo(path) {
      const h = historyOf(path);
      const tab = get().tabs.find((t) => t.path === path);
      const previous = h.undo.pop();
      if (!tab || previous === undefined) return false;
      h.redo.push(tab.content);
      h.at = 0;
      set((s) => ({ tabs: s.tabs.map((t) => (t.path === path ? { ...t, content: previous } : t)) }));
      return true;
    },
    redo(path) {
      const h = historyOf(path);
      const tab = get().tabs.find((t) => t.path === path);
      const next = h.redo.pop();
      if (!tab || next === undefined) return false;
      h.undo.push(tab.content);
      h.at = 0;
      set((s) => ({ tabs: s.tabs.map((t) => (t.path === path ? { ...t, content: next } : t)) }));
      return true;
    },
    async saveActive() {
      const active = get().activeTab;
      return active ? get().saveTab(active) : false;
    },
    async saveTab(path) {
      const tab = get().tabs.find((t) => t.path === path);
      if (!tab) return false;
      let target = tab.path;
      if (tab.untitled) {
        const picked = await chooseSavePath(tab.name);
        if (!picked) return false;
        target = picked;
      }
      const content = tab.content;
      try {
        await writeFile(target, content);
      } catch (error) {
        toast(errorText(error), "error");
        return false;
      }
      set((s) => {
        // Saving an untitled tab over a file that is open already keeps one tab.
        const others = tab.path === target ? s.tabs : s.tabs.filter((t) => t.path !== target);
        const tabs = others.map((t) =>
          t.path === tab.path
            ? { ...t, path: target, name: pathName(target), lang: tab.untitled ? langFromPath(target) : t.lang, saved: content, untitled: false }
            : t,
        );
        return { tabs, activeTab: s.activeTab === tab.path ? target : s.activeTab };
      });
      if (target !== tab.path) {
        const h = histories.get(tab.path);
        histories.delete(tab.path);
        if (h) histories.set(target, h);
      }
      get().appendOutput(`Saved ${target}`);
      try {
        window.dispatchEvent(new CustomEvent("zemra:file:saved", { detail: { filePath: target } }));
      } catch {
        // No window.
      }
      return true;
    },
    async saveAll() {
      for (const t of get().tabs.filter(isDirty)) {
        if (!(await get().saveTab(t.path))) return false;
      }
      return true;
    },
    async confirmDiscard(question) {
      const dirty = get().tabs.filter(isDirty);
      if (dirty.length === 0) return true;
      const names = dirty.map((t) => t.name).join(", ");
      const answer = await ask({
        title: question,
        message:
          dirty.length === 1
            ? `${names} has unsaved changes. They are lost unless you save them.`
            : `${dirty.length} files have unsaved changes: ${names}. They are lost unless you save them.`,
        choices: [
          { id: "save", label: dirty.length === 1 ? "Save" : "Save All", primary: true },
          { id: "discard", label: "Don't Save" },
          { id: "cancel", label: "Cancel", cancel: true },
        ],
      });
      if (answer === "cancel") return false;
      if (answer === "save") return get().saveAll();
      return true;
    },
    async closeTab(path) {
      const target = path ?? get().activeTab;
      const tab = get().tabs.find((t) => t.path === target);
      if (!target || !tab) return false;
      if (isDirty(tab)) {
        const answer = await ask({
          title: `Save changes to ${tab.name}?`,
          message: "Your changes are lost if you close the tab without saving.",
          choices: SAVE_CHOICES,
        });
        if (answer === "cancel") return false;
        if (answer === "save" && !(await get().saveTab(target))) return false;
      }
      // Saving may have given an untitled tab its path.
      const closing = get().tabs.find((t) => t.path === target) ? target : get().activeTab;
      set((s) => {
        const i = s.tabs.findIndex((t) => t.path === closing);
        const tabs = s.tabs.filter((t) => t.path !== closing);
        const activeTab = s.activeTab === closing ? (tabs[Math.max(0, i - 1)]?.path ?? null) : s.activeTab;
        return { tabs, activeTab };
      });
      if (closing) histories.delete(closing);
      return true;
    },
    async closeAll() {
      if (!(await get().confirmDiscard("Close all editors?"))) return false;
      histories.clear();
      set({ tabs: [], activeTab: null });
      return true;
    },
    takeDiskVersion(path, content) {
      histories.delete(path);
      set((s) => ({ tabs: s.tabs.map((t) => (t.path === path ? { ...t, content, saved: content } : t)) }));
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
    async restoreOpenTabs(root) {
      const saved = readJson<{ tabs?: unknown; active?: unknown }>(OPEN_TABS_KEY, {});
      const paths = Array.isArray(saved?.tabs) ? saved.tabs.filter((p): p is string => typeof p === "string" && isInsideWorkspace(root, p)) : [];
      const active = typeof saved?.active === "string" ? saved.active : null;
      for (const path of paths) {
        if (!get().tabs.some((t) => t.path === path)) await get().openFile(path);
      }
      if (active && get().tabs.some((t) => t.path === active)) set({ activeTab: active });
    },
  };
});

// The open tabs (files on disk only) and the active one, for the next start.
export const OPEN_TABS_KEY = "zemra_open_tabs_v1";
keepPerWindow(OPEN_TABS_KEY);
useShell.subscribe((s, prev) => {
  if (s.tabs === prev.tabs && s.activeTab === prev.activeTab) return;
  const tabs = s.tabs.filter((t) => !t.untitled).map((t) => t.path);
  writeJson(OPEN_TABS_KEY, { tabs, active: tabs.includes(s.activeTab ?? "") ? s.activeTab : (tabs[0] ?? null) });
});
