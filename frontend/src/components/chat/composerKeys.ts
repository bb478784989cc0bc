// What a key in the chat composer does, decided apart from the DOM.
import { walkHistory } from "../../services/chat/commands";

export interface ComposerState {
  input: string;
  menuOpen: boolean;
  menuItems: readonly string[];
  menuIndex: number;
  history: readonly string[];
  historyCursor: number;
  ghost: string;
}

export type KeyAction =
  | { type: "none" }
  | { type: "submit" }
  | { type: "menu-move"; index: number }
  | { type: "menu-run"; command: string }
  | { type: "menu-close" }
  | { type: "history"; cursor: number; text: string }
  | { type: "accept-ghost"; text: string };

export function composerKey(key: string, mods: { shift?: boolean; composing?: boolean }, s: ComposerState): KeyAction {
  if (mods.composing) return { type: "none" };
  if (key === "Tab" && !mods.shift && s.ghost && s.ghost.startsWith(s.input) && s.ghost !== s.input) return { type: "accept-ghost", text: s.ghost };
  if (s.menuOpen && s.menuItems.length) {
    if (key === "ArrowDown") return { type: "menu-move", index: (s.menuIndex + 1) % s.menuItems.length };
    if (key === "ArrowUp") return { type: "menu-move", index: (s.menuIndex - 1 + s.menuItems.length) % s.menuItems.length };
    if (key === "Escape") return { type: "menu-close" };
    if (key === "Enter" && !mods.shift) {
      const picked = s.menuItems[s.menuIndex];
      return picked ? { type: "menu-run", command: picked } : { type: "submit" };
    }
  }
  if (key === "Enter" && !mods.shift) return { type: "submit" };
  // The history walks only from an empty input, or through itself.
  const walking = s.historyCursor >= 0 && s.input === s.history[s.historyCursor];
  if ((key === "ArrowUp" || key === "ArrowDown") && s.history.length && (s.input === "" || walking)) {
    const cursor = walkHistory(s.history, s.historyCursor, key === "ArrowUp" ? "up" : "down");
    if (cursor === s.historyCursor && key === "ArrowUp") return { type: "none" };
    return { type: "history", cursor, text: cursor >= 0 ? s.history[cursor] : "" };
  }
  return { type: "none" };
}
