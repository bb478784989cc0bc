// The global key table of the main application. Combinations with Shift are
// tested before those without; "Ctrl" means Ctrl or Command.
export type KeyCommand =
  | "escape" | "markScreen" | "cursorToggle" | "voiceToggle" | "bottomCompanionToggle" | "mascotStudio"
  | "companionHub" | "weeklyRecap" | "botIsland" | "workbenchPalette" | "workspaceSearch" | "filePicker"
  | "newFile" | "openFile" | "terminalToggle" | "panelSwitch" | "firstLayoutSwitch" | "profileAccounts"
  | "save" | "fontLarger" | "fontSmaller" | "fontReset" | "formatFile" | "closeTab" | "nextTab" | "previousTab"
  | "goToLine" | "chordStart" | "quit" | "wordWrap";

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
