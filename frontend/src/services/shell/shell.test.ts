// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { cycleMode, knownScreen, modeFromHash, suiteOf } from "./modes";
import { globalKeyCommand, stepFont, chordCommand, filterKeyTable } from "./keymap";
import { clampZoom, parseStoredZoom, zoomAfterWheel } from "./zoom";
import { chatPrompt, coreTarget } from "./companionActions";
import { normalizeWorkspacePath, isInsideWorkspace } from "../workspace/workspaceState";
import { filterPalette, PALETTE_COMMANDS } from "../../components/layout/shellActions";
import { clampDock, defaultDock } from "../../store/shellStore";
import { useNotifications } from "../../store/notificationStore";

describe("modes", () => {
  it.each([
    ["", "code"],
    ["#creator-studio", "creator"],
    ["#/Engineer", "engineer"],
    ["#ads", "ads"],
    ["#guard", "code"],
    ["#jobs", "code"],
    ["#website", "website"],
  ])("fragment %j starts in %s", (hash, mode) => expect(modeFromHash(hash)).toBe(mode));

  it("wraps the switcher and maps suites", () => {
    expect(cycleMode("jobs", 1)).toBe("code");
    expect(cycleMode("code", -1)).toBe("jobs");
    expect(knownScreen("nonsense")).toBe("code");
    expect(knownScreen("vault")).toBe("vault");
    // The studios the core suite's "Studios" tab opens stay in the core suite.
    expect([suiteOf("creator"), suiteOf("vault"), suiteOf("montage"), suiteOf("ads"), suiteOf("website"), suiteOf("rudo")]).toEqual(["core", "core", "core", "core", "developer", "developer"]);
  });
});

describe("global keys", () => {
  it.each([
    [{ key: "S", ctrlKey: true, shiftKey: true }, "markScreen"],
    [{ key: "s", ctrlKey: true }, "save"],
    [{ key: "s", metaKey: true }, "save"],
    [{ key: "K", ctrlKey: true, shiftKey: true }, "bottomCompanionToggle"],
    [{ key: "k", ctrlKey: true }, "chordStart"],
    [{ key: "p", ctrlKey: true, shiftKey: true }, "workbenchPalette"],
    [{ key: "p", ctrlKey: true }, "filePicker"],
    [{ key: "Tab", ctrlKey: true, shiftKey: true }, "previousTab"],
    [{ key: "F", altKey: true, shiftKey: true }, "formatFile"],
    [{ key: "n", altKey: true }, "botIsland"],
    [{ key: "N", ctrlKey: true, shiftKey: true }, "newWindow"],
    [{ key: "z", altKey: true }, "wordWrap"],
    [{ key: "z", ctrlKey: true, altKey: true }, null],
    [{ key: "=", ctrlKey: true }, "fontLarger"],
    [{ key: "`", ctrlKey: true }, "terminalToggle"],
    [{ key: "x" }, null],
  ])("%j → %s", (e, cmd) => expect(globalKeyCommand(e)).toBe(cmd));

  it("keeps the font within 14 to 24 and reads chords", () => {
    expect(stepFont(24, 1)).toBe(24);
    expect(stepFont(14, -1)).toBe(14);
    expect(chordCommand("T")).toBe("taskRunner");
    expect(chordCommand("x")).toBeNull();
  });

  it("the shortcut list finds rows by every word of the query, in keys or text", () => {
    expect(filterKeyTable("go file").map((r) => r.keys)).toEqual(["Ctrl+P"]);
    expect(filterKeyTable("ctrl+k task").map((r) => r.does)).toEqual(["Task runner"]);
    expect(filterKeyTable("no such thing")).toEqual([]);
  });
});

describe("zoom", () => {
  it("stops at 2.0 and at 0.5", () => {
    let z = 1.9;
    for (let i = 0; i < 5; i++) z = zoomAfterWheel(z, -100);
    expect(z).toBe(2);
    for (let i = 0; i < 30; i++) z = zoomAfterWheel(z, 100);
    expect(z).toBe(0.5);
    expect(clampZoom(1.2345)).toBe(1.2);
    expect([parseStoredZoom(null), parseStoredZoom("abc"), parseStoredZoom("3")]).toEqual([1, 1, 2]);
  });
});

describe("companion actions", () => {
  it.each([
    ["open ads studio", "ads"],
    ["please show me the campaign numbers", "ads"],
    ["optimize my paid media", "ads"],
    ["make a reel about cats", "creator"],
    ["build a landing page", "website"],
    ["render the talking head", "footage"],
    // A studio's own name wins over the words inside it.
    ["open footage studio", "footage"],
    ["open video studio", "footage"],
    ["open core", "core"],
    ["download the adapter", "core"],
  ])("%j → %s", (text, target) => expect(coreTarget(text)).toBe(target));

  it("builds the chat prompt", () => {
    expect(chatPrompt({ route: { destination: "orchestrator" }, command: "ship it" })).toBe("/orchestrate ship it");
    expect(chatPrompt({ route: { destination: "orchestrator" } })).toBe("/orchestrate Coordinate the current task.");
    expect(chatPrompt({ prompt: "why?" })).toBe("why?");
    expect(chatPrompt({})).toBe("Explain the active file.");
  });
});

describe("workspace paths", () => {
  it.each([
    ["C:\\Users\\me\\proj\\.zemra", "C:/Users/me/proj"],
    ["/home/me/proj/.ZEMRA/", "/home/me/proj"],
    ["//?/C:/x/y", "C:/x/y"],
    ["/a/./b/../c:agentws", "/a/c"],
    ["  /  ", "/"],
  ])("normalizeWorkspacePath(%j) = %j", (p, out) => expect(normalizeWorkspacePath(p)).toBe(out));

  it("compares POSIX paths exactly and drive paths without case", () => {
    expect(isInsideWorkspace("/home/me/proj", "/home/me/proj/src")).toBe(true);
    expect(isInsideWorkspace("/home/me/proj", "/home/me/PROJ/src")).toBe(false);
    expect(isInsideWorkspace("C:/Proj", "c:/proj/src")).toBe(true);
    expect(isInsideWorkspace("/home/me/proj", "/home/me/project")).toBe(false);
  });
});

describe("shell store pieces", () => {
  it("filters the palette by label and id", () => {
    expect(filterPalette("  MEMORY ").map((c) => c.id)).toEqual(["open-memory"]);
    expect(filterPalette("open-recap").map((c) => c.id)).toEqual(["open-recap-modal"]);
    expect(filterPalette("")).toHaveLength(PALETTE_COMMANDS.length);
    expect(PALETTE_COMMANDS).toHaveLength(15);
  });

  it("keeps floating panels reachable", () => {
    expect(defaultDock("files", 1400)).toEqual({ detached: false, x: 960, y: 60, w: 300, h: 540 });
    expect(defaultDock("agentWorkspace", 1400)).toMatchObject({ x: 120, y: 68, w: 1100, h: 720 });
    expect(defaultDock("other", 300)).toMatchObject({ x: 0, w: 420, h: 540 });
    expect(clampDock({ detached: true, x: 2000, y: 900, w: 100, h: 100 }, 1000, 800)).toEqual({ detached: true, x: 720, y: 760, w: 280, h: 260 });
    expect(clampDock({ detached: true, x: -50, y: -5, w: 400, h: 300 }, 1000, 800)).toMatchObject({ x: 0, y: 0 });
  });

  it("folds duplicate toasts into one unread notification", () => {
    const n = useNotifications.getState();
    n.clearAll();
    n.toast("Saved", "ok");
    n.toast("Saved", "ok");
    n.toast("Broke", "error");
    const s = useNotifications.getState();
    expect(s.items.map((i) => [i.title, i.body, i.type])).toEqual([
      ["Action failed", "Broke", "error"],
      ["Zemora Code", "Saved", "success"],
    ]);
    expect(s.unread).toBe(2);
  });
});
