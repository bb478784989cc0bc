// The global key table of the main application. Combinations with Shift are
// tested before those without; "Ctrl" means Ctrl or Command.
export type KeyCommand =
  | "escape" | "markScreen" | "cursorToggle" | "voiceToggle" | "bottomCompanionToggle" | "mascotStudio"
  | "companionHub" | "weeklyRecap" | "botIsland" | "workbenchPalette" | "workspaceSearch" | "filePicker"
  | "newFile" | "openFile" | "terminalToggle" | "panelSwitch" | "firstLayoutSwitch" | "profileAccounts"
  | "save" | "fontLarger" | "fontSmaller" | "fontReset" | "formatFile" | "closeTab" | "nextTab" | "previousTab"
  | "goToLine" | "chordStart" | "quit" | "wordWrap" | "newWindow";

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

export function globalKeyCommand(e: KeyLike): KeyCommand | null {
  const ctrl = !!(e.ctrlKey || e.metaKey);
  const shift = !!e.shiftKey;
  const alt = !!e.altKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (k === "Escape") return "escape";
  if (ctrl && shift) {
    switch (k) {
      case "g":
      case "s":
        return "markScreen";
      case "c":
        return "cursorToggle";
      case "v":
        return "voiceToggle";
      case "b":
      case "k":
        return "bottomCompanionToggle";
      case "m":
        return "mascotStudio";
      case "h":
        return "companionHub";
      case "r":
        return "weeklyRecap";
      case "p":
        return "workbenchPalette";
      case "f":
        return "workspaceSearch";
      case "n":
        return "newWindow";
      case "Tab":
        return "previousTab";
    }
    return null;
  }
  if (alt && !ctrl) {
    if (shift && k === "f") return "formatFile";
    if (shift) return null;
    switch (k) {
      case "g":
        return "markScreen";
      case "v":
        return "voiceToggle";
      case "m":
        return "mascotStudio";
      case "n":
        return "botIsland";
      case "z":
        return "wordWrap";
    }
    return null;
  }
  if (ctrl && !alt) {
    switch (k) {
      case "p":
        return "filePicker";
      case "n":
        return "newFile";
      case "o":
        return "openFile";
      case "`":
        return "terminalToggle";
      case "j":
        return "panelSwitch";
      case "b":
        return "firstLayoutSwitch";
      case ",":
        return "profileAccounts";
      case "s":
        return "save";
      case "+":
      case "=":
        return "fontLarger";
      case "-":
        return "fontSmaller";
      case "0":
        return "fontReset";
      case "w":
        return "closeTab";
      case "Tab":
        return "nextTab";
      case "g":
        return "goToLine";
      case "k":
        return "chordStart";
      case "q":
        return "quit";
    }
  }
  return null;
}

// The second key of a Ctrl+K chord within 1,500 ms.
export const CHORD_MS = 1500;
export function chordCommand(key: string): "smartRename" | "shortcutsList" | "taskRunner" | null {
  switch (key.toLowerCase()) {
    case "r":
      return "smartRename";
    case "s":
      return "shortcutsList";
    case "t":
      return "taskRunner";
  }
  return null;
}

export const FONT_MIN = 14;
export const FONT_MAX = 24;
export const FONT_DEFAULT = 16;
export const LINE_HEIGHT_DEFAULT = 24;

export function stepFont(size: number, step: 1 | -1): number {
  return Math.min(FONT_MAX, Math.max(FONT_MIN, size + step));
}

// The key table as the Keyboard Shortcuts list shows it.
export const KEY_TABLE: ReadonlyArray<{ keys: string; does: string }> = [
  { keys: "Escape", does: "Close the palette, menus, pop-ups and dialogs" },
  { keys: "Ctrl+Shift+P", does: "Workbench command palette" },
  { keys: "Ctrl+K", does: "Zemora command palette" },
  { keys: "Ctrl+P", does: "Go to File (type :N for a line)" },
  { keys: "Ctrl+Shift+F", does: "Search across files" },
  { keys: "Ctrl+N", does: "New file" },
  { keys: "Ctrl+Shift+N", does: "New window with a folder of its own" },
  { keys: "Ctrl+O", does: "Open file" },
  { keys: "Ctrl+K Ctrl+O", does: "Open folder" },
  { keys: "Ctrl+S", does: "Save the active file" },
  { keys: "Ctrl+W", does: "Close the active tab" },
  { keys: "Ctrl+Tab / Ctrl+Shift+Tab", does: "Next / previous tab" },
  { keys: "Ctrl+G", does: "Go to line" },
  { keys: "Shift+Alt+F", does: "Format document" },
  { keys: "Alt+Z", does: "Toggle word wrap" },
  { keys: "Ctrl+F / Ctrl+H", does: "Find / replace in the file" },
  { keys: "Ctrl+/", does: "Toggle line comment" },
  { keys: "Ctrl+D", does: "Add the next occurrence to the selection" },
  { keys: "Ctrl+Alt+Up / Ctrl+Alt+Down", does: "Add a cursor above / below" },
  { keys: "Ctrl+`", does: "Show the terminal and toggle the panel" },
  { keys: "Ctrl+J", does: "Toggle the bottom panel" },
  { keys: "Ctrl+B", does: "Toggle the primary sidebar" },
  { keys: "Ctrl+,", does: "Settings (accounts)" },
  { keys: "Ctrl++ / Ctrl+-", does: "Editor font larger / smaller" },
  { keys: "Ctrl+0", does: "Editor font to its default" },
  { keys: "Ctrl+K R", does: "AI smart rename" },
  { keys: "Ctrl+K S", does: "Keyboard shortcuts" },
  { keys: "Ctrl+K T", does: "Task runner" },
  { keys: "Ctrl+Shift+E", does: "Workspace switcher" },
  { keys: "Ctrl+Shift+G, Ctrl+Shift+S or Alt+G", does: "Mark the screen for the companion" },
  { keys: "Ctrl+Shift+C", does: "Companion cursor" },
  { keys: "Ctrl+Shift+V or Alt+V", does: "Companion voice" },
  { keys: "Ctrl+Shift+B or Ctrl+Shift+K", does: "Bottom companion" },
  { keys: "Ctrl+Shift+M or Alt+M", does: "Companion & wardrobe studio" },
  { keys: "Ctrl+Shift+H", does: "Companion command hub" },
  { keys: "Ctrl+Shift+R", does: "Weekly recap" },
  { keys: "Alt+N", does: "Companion island" },
  { keys: "Ctrl+Q", does: "Quit Zemora" },
];

export function filterKeyTable(query: string, table: ReadonlyArray<{ keys: string; does: string }> = KEY_TABLE) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return table.filter((r) => words.every((w) => `${r.keys} ${r.does}`.toLowerCase().includes(w)));
}
