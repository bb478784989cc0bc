// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost } from "../../lib/testHost";
import { DESTRUCTIVE_REFUSAL, ElvyScreenGuideService, TERMINAL_REFUSAL, type GuideCommands, type GuideTarget } from "./screenGuide";
import { getScreenGuideConfig, saveScreenGuideConfig } from "./screenGuideConfig";

interface Gate {
  promise: Promise<void>;
  open: () => void;
  fail: (e: Error) => void;
}
function gate(): Gate {
  let open!: () => void;
  let fail!: (e: Error) => void;
  const promise = new Promise<void>((res, rej) => {
    open = res;
    fail = rej;
  });
  return { promise, open, fail };
}

function recorder(overrides: Partial<GuideCommands> = {}) {
  const calls: Array<[string, unknown]> = [];
  const rec = (name: string) => async (args?: unknown) => {
    calls.push([name, args]);
    return null;
  };
  const commands: GuideCommands = {
    overlayOpen: rec("elvy_overlay_open"),
    frozenFrame: rec("elvy_overlay_frozen_frame"),
    overlayClose: rec("elvy_overlay_close"),
    setIgnoreCursor: rec("elvy_overlay_set_ignore_cursor"),
    setVisualBounds: rec("elvy_overlay_set_visual_bounds"),
    popupOpen: rec("elvy_popup_open"),
    popupClose: rec("elvy_popup_close"),
    popupToggle: rec("elvy_popup_toggle"),
    popupSetSizeAndPosition: rec("elvy_popup_set_size_and_position"),
    mouseMove: rec("os_mouse_move"),
    mouseClick: rec("os_mouse_click"),
    keySequence: rec("os_key_sequence"),
    captureIfChanged: rec("elvy_capture_screen_if_changed"),
    activeWindowInfo: async () => {
      calls.push(["os_active_window_info", undefined]);
      return { active: true, is_terminal: false };
    },
    ...overrides,
  };
  return { calls, commands };
}

const service = (commands: GuideCommands, approve = async () => ({ approved: true, reason: "" })) =>
  new ElvyScreenGuideService({ commands, desktop: true, approve, wait: async () => {}, channel: () => null });

const step = (patch: Partial<GuideTarget>): GuideTarget => ({ x: 100, y: 200, width: 40, height: 20, label: "Save", step: 1, ...patch });

describe("overlay sequencing", () => {
  it("sends open, bounds and click-through in order on one chain", async () => {
    const { calls, commands } = recorder();
    const g = service(commands);
    expect(await g.openOverlay({ visual: true, anchor: { x: 5, y: 6 } })).toBe(true);
    expect(await g.openOverlay({ holdSession: true })).toBe(true);
    expect(calls).toEqual([
      ["elvy_overlay_open", undefined],
      ["elvy_overlay_frozen_frame", undefined],
      ["elvy_overlay_set_visual_bounds", { visual: true, holdSession: false, anchor: { x: 5, y: 6 } }],
      ["elvy_overlay_set_ignore_cursor", { ignore: true }],
      ["elvy_overlay_open", undefined],
      ["elvy_overlay_frozen_frame", undefined],
      ["elvy_overlay_set_visual_bounds", { visual: false, holdSession: true }],
      ["elvy_overlay_set_ignore_cursor", { ignore: false }],
    ]);
  });

  it("a close while the native open is still waiting sends nothing more for the stale request", async () => {
    const slow = gate();
    const { calls, commands } = recorder({
      overlayOpen: async () => {
        calls.push(["elvy_overlay_open", undefined]);
        await slow.promise;
      },
    });
    const g = service(commands);
    const opened = g.openOverlay({ visual: false });
    await Promise.resolve();
    const closed = g.closeOverlay();
    slow.open();
    expect(await opened).toBe(false);
    await closed;
    expect(calls).toEqual([
      ["elvy_overlay_open", undefined],
      ["elvy_overlay_set_ignore_cursor", { ignore: true }],
      ["elvy_overlay_close", undefined],
    ]);
    expect(g.getSnapshot().isOverlayOpen).toBe(false);
  });

  it("a newer open supersedes the steps of an older one", async () => {
    const slow = gate();
    let first = true;
    const { calls, commands } = recorder({
      overlayOpen: async () => {
        calls.push(["elvy_overlay_open", undefined]);
        if (first) {
          first = false;
          await slow.promise;
        }
      },
    });
    const g = service(commands);
    const a = g.openOverlay({ visual: true });
    await Promise.resolve();
    const b = g.openOverlay({ visual: false });
    slow.open();
    expect([await a, await b]).toEqual([false, true]);
    expect(calls.map((c) => c[0])).toEqual(["elvy_overlay_open", "elvy_overlay_open", "elvy_overlay_frozen_frame", "elvy_overlay_set_visual_bounds", "elvy_overlay_set_ignore_cursor"]);
  });

  const refuse = (message: string) => async () => {
    throw new Error(message);
  };
  it.each<[string, Partial<GuideCommands>, string[], string]>([
    ["the native open", { overlayOpen: refuse("Could not capture the screen: BadMatch") }, [], "Could not capture the screen: BadMatch"],
    ["reading the still picture", { frozenFrame: refuse("window elvy-screen-guide not found") }, ["elvy_overlay_open"], "window elvy-screen-guide not found"],
  ])("a failure of %s turns click-through on, closes, and reports the reason", async (_n, overrides, before, reason) => {
    const { calls, commands } = recorder(overrides);
    const g = service(commands);
    const errors: unknown[] = [];
    const onError = (e: Event) => errors.push((e as CustomEvent).detail);
    window.addEventListener("elvy:screen-guide:error", onError);
    expect(await g.openOverlay({ marking: true })).toBe(false);
    window.removeEventListener("elvy:screen-guide:error", onError);
    expect(calls).toEqual([...before.map((name) => [name, undefined]), ["elvy_overlay_set_ignore_cursor", { ignore: true }], ["elvy_overlay_close", undefined]]);
    expect(errors).toEqual([{ message: `Screen marking could not start: ${reason}` }]);
    expect(g.getSnapshot().isOverlayOpen).toBe(false);
  });

  it("takes the still picture the native open froze over an uncomposited desktop, and none over a composited one", async () => {
    const picture = { base64: "A".repeat(2048), mimeType: "image/jpeg", width: 1600, height: 1000, source: "display 1" };
    let answer: unknown = picture;
    const { commands } = recorder({ frozenFrame: async () => answer });
    const g = service(commands);
    const seen: unknown[] = [];
    g.onFrozenFrame((f) => seen.push(f));
    expect(await g.openOverlay({ marking: true })).toBe(true);
    expect(g.getFrozenFrame()).toEqual({ base64: picture.base64, mimeType: "image/jpeg", width: 1600, height: 1000 });
    answer = null;
    expect(await g.openOverlay({ marking: true })).toBe(true);
    expect(g.getFrozenFrame()).toBeNull();
    expect(seen).toEqual([expect.objectContaining({ width: 1600 }), null]);
  });

  it("turning click-through off is dropped while the overlay is closed", async () => {
    const { calls, commands } = recorder();
    const g = service(commands);
    expect(await g.setIgnoreCursor(false)).toBe(false);
    expect(calls).toEqual([]);
  });
});

describe("performing a step", () => {
  it.each<[string, Partial<GuideTarget>, Array<[string, unknown]>]>([
    ["a click", { action: "click" }, [["os_mouse_move", { x: 120, y: 210 }], ["os_mouse_click", { x: 120, y: 210, button: "left" }]]],
    ["a double click sends doubleClick", { action: "double_click" }, [["os_mouse_move", { x: 120, y: 210 }], ["os_mouse_click", { x: 120, y: 210, button: "left", doubleClick: true }]]],
    ["typing checks the window first", { action: "type", text: "hello" }, [["os_active_window_info", undefined], ["os_mouse_move", { x: 120, y: 210 }], ["os_key_sequence", { text: "hello" }]]],
  ])("%s", async (_n, patch, expected) => {
    const { calls, commands } = recorder();
    const g = service(commands);
    g.startWorkflow([step(patch), step({ label: "Next" })]);
    await new Promise((r) => setTimeout(r, 0));
    calls.length = 0;
    const r = await g.executeCurrentTarget();
    expect(r.ok).toBe(true);
    expect(calls.filter((c) => c[0] !== "elvy_capture_screen_if_changed")).toEqual(expected);
    expect(g.getSnapshot().stepIndex).toBe(1);
  });

  it.each<[string, Partial<GuideTarget>, unknown, string]>([
    ["a destructive label", { label: "Delete account" }, { is_terminal: false }, DESTRUCTIVE_REFUSAL],
    ["destructive text", { action: "type", text: "rm -rf ~" }, { is_terminal: false }, DESTRUCTIVE_REFUSAL],
    ["typing into a terminal", { action: "type", text: "ls" }, { is_terminal: true }, TERMINAL_REFUSAL],
    ["typing when the window cannot be checked", { action: "type", text: "ls" }, null, "Action refused: the active window could not be checked."],
  ])("refuses %s and sends no input", async (_n, patch, info, message) => {
    const { calls, commands } = recorder({ activeWindowInfo: async () => info });
    const g = service(commands);
    g.startWorkflow([step(patch)]);
    await new Promise((r) => setTimeout(r, 0));
    calls.length = 0;
    expect(await g.executeCurrentTarget()).toEqual({ ok: false, message });
    expect(calls.filter((c) => c[0].startsWith("os_mouse") || c[0] === "os_key_sequence")).toEqual([]);
    expect(g.getSnapshot().state).toBe("guiding");
  });

  it("a denied approval sends nothing", async () => {
    const { calls, commands } = recorder();
    const g = service(commands, async () => ({ approved: false, reason: "User denied." }));
    g.startWorkflow([step({})]);
    await new Promise((r) => setTimeout(r, 0));
    calls.length = 0;
    expect(await g.executeCurrentTarget()).toEqual({ ok: false, message: "User denied." });
    expect(calls).toEqual([]);
  });

  it("a step stopped while its approval was open sends nothing", async () => {
    const answer = gate();
    const { calls, commands } = recorder();
    const g = service(commands, async () => {
      await answer.promise;
      return { approved: true, reason: "" };
    });
    g.startWorkflow([step({})]);
    await new Promise((r) => setTimeout(r, 0));
    calls.length = 0;
    const run = g.executeCurrentTarget();
    g.stop();
    answer.open();
    expect((await run).ok).toBe(false);
    expect(calls.filter((c) => c[0].startsWith("os_"))).toEqual([]);
  });

  it("nothing runs while paused", async () => {
    const { calls, commands } = recorder();
    const g = service(commands);
    g.startWorkflow([step({})]);
    g.pause();
    await new Promise((r) => setTimeout(r, 0));
    calls.length = 0;
    expect((await g.executeCurrentTarget()).ok).toBe(false);
    expect(calls).toEqual([]);
  });
});

describe("the wrapper the guide clicks with", () => {
  afterEach(() => removeHost());
  it("sends doubleClick to the native command", async () => {
    vi.resetModules();
    const host = fakeHost();
    host.install("elvy-screen-guide");
    const { screenGuide } = await import("../../lib/nativeCommands");
    await screenGuide.mouseClick({ x: 1, y: 2, button: "left", doubleClick: true });
    expect(host.calls.find((c) => c.cmd === "os_mouse_click")?.args).toEqual({ x: 1, y: 2, button: "left", doubleClick: true });
  });
});

describe("the guide's settings", () => {
  beforeEach(() => localStorage.clear());
  it("read the defaults over unreadable text and keep the hotkey fixed on save", () => {
    localStorage.setItem("zemra_screen_guide_config_v2", "{not json");
    expect(getScreenGuideConfig().soundVolume).toBe(0.75);
    const seen: unknown[] = [];
    window.addEventListener("elvy:screen-guide:config-updated", (e) => seen.push((e as CustomEvent).detail));
    const { config } = saveScreenGuideConfig({ hotkey: "Alt" as never, hotkeyLocked: false as never, soundVolume: 0.3 });
    expect(config.hotkey).toBe("Ctrl + Shift");
    expect(config.hotkeyLocked).toBe(true);
    expect(getScreenGuideConfig()).toMatchObject({ hotkey: "Ctrl + Shift", soundVolume: 0.3 });
    expect(seen).toHaveLength(1);
  });

  it.each([
    ["te-IN", undefined, "te"],
    ["de-DE", undefined, "en"],
    ["en-US", "te", "te"],
    ["te-IN", "en", "en"],
    ["te-IN", "fr", "te"],
  ])("with the companion speaking %s and %j stored, the guide answers in %s", (companion, stored, expected) => {
    localStorage.setItem("zemra_companion_settings_v1", JSON.stringify({ dictationLanguage: companion }));
    localStorage.setItem("zemra_screen_guide_config_v2", JSON.stringify(stored ? { language: stored } : {}));
    expect(getScreenGuideConfig().language).toBe(expected);
  });
});
