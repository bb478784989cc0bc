import { describe, expect, it } from "vitest";
import { composerKey, type ComposerState } from "./composerKeys";

const base: ComposerState = { input: "", menuOpen: false, menuItems: [], menuIndex: 0, history: ["newest", "older", "oldest"], historyCursor: -1, ghost: "" };
const menu = { menuOpen: true, menuItems: ["rewind", "review"], input: "/re" };

describe("composer keys", () => {
  it.each<[string, string, { shift?: boolean; composing?: boolean }, Partial<ComposerState>, unknown]>([
    ["Enter submits", "Enter", {}, { input: "hi" }, { type: "submit" }],
    ["Shift+Enter is a new line", "Enter", { shift: true }, { input: "hi" }, { type: "none" }],
    ["Enter while an input method composes does nothing", "Enter", { composing: true }, { input: "hi" }, { type: "none" }],
    ["Down moves in the menu", "ArrowDown", {}, menu, { type: "menu-move", index: 1 }],
    ["Down wraps around", "ArrowDown", {}, { ...menu, menuIndex: 1 }, { type: "menu-move", index: 0 }],
    ["Up wraps to the last", "ArrowUp", {}, menu, { type: "menu-move", index: 1 }],
    ["Enter runs the highlighted command", "Enter", {}, { ...menu, menuIndex: 1 }, { type: "menu-run", command: "review" }],
    ["Escape closes the menu", "Escape", {}, menu, { type: "menu-close" }],
    ["Up on an empty input takes the newest prompt", "ArrowUp", {}, {}, { type: "history", cursor: 0, text: "newest" }],
    ["Up again goes further back", "ArrowUp", {}, { input: "newest", historyCursor: 0 }, { type: "history", cursor: 1, text: "older" }],
    ["Up stops at the oldest", "ArrowUp", {}, { input: "oldest", historyCursor: 2 }, { type: "none" }],
    ["Down walks forward", "ArrowDown", {}, { input: "older", historyCursor: 1 }, { type: "history", cursor: 0, text: "newest" }],
    ["Down past the newest empties the input", "ArrowDown", {}, { input: "newest", historyCursor: 0 }, { type: "history", cursor: -1, text: "" }],
    ["Up in typed text moves the caret, not the history", "ArrowUp", {}, { input: "half typed" }, { type: "none" }],
    ["Up in an edited history entry moves the caret", "ArrowUp", {}, { input: "newest, edited", historyCursor: 0 }, { type: "none" }],
    ["Up with no history does nothing", "ArrowUp", {}, { history: [] }, { type: "none" }],
    ["Tab accepts ghost text that continues the input", "Tab", {}, { input: "fix the", ghost: "fix the login bug" }, { type: "accept-ghost", text: "fix the login bug" }],
    ["Tab ignores ghost text that does not continue the input", "Tab", {}, { input: "fix a", ghost: "fix the login bug" }, { type: "none" }],
    ["Tab without ghost text is left to the browser", "Tab", {}, { input: "x" }, { type: "none" }],
  ])("%s", (_what, key, mods, state, action) => expect(composerKey(key, mods, { ...base, ...state })).toEqual(action));
});
