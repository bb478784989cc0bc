// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ZemKeyboardGestureManager, type GestureDeps } from "./gestures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Step = ["down" | "up", string] | ["wait", number] | ["blur"];
const CODES: Record<string, string> = { Control: "ControlLeft", Shift: "ShiftLeft", c: "KeyC" };

function browserManager() {
  const actions: Array<[string, string]> = [];
  const broadcasts: string[] = [];
  const m = new ZemKeyboardGestureManager({
    desktop: false,
    broadcast: (name) => broadcasts.push(name),
    dispatch: () => {},
    target: () => null,
  });
  m.onAction((a, p) => actions.push([a, p.source]));
  return { m, actions, broadcasts };
}

function run(m: ZemKeyboardGestureManager, steps: Step[]) {
  for (const s of steps) {
    if (s[0] === "wait") vi.advanceTimersByTime(s[1]);
    else if (s[0] === "blur") m.handleBlur();
    else if (s[0] === "down") m.handleKeyDown({ key: s[1], code: CODES[s[1]] });
    else m.handleKeyUp({ key: s[1], code: CODES[s[1]] });
  }
}

describe("the keyboard gestures", () => {
  it.each<[string, Step[], Array<[string, string]>]>([
    ["Ctrl double tap within 450 ms toggles once", [["down", "Control"], ["up", "Control"], ["wait", 200], ["down", "Control"], ["up", "Control"]], [["chat:toggle", "ctrl_double_tap"]]],
    ["a second tap after 450 ms starts a new tap", [["down", "Control"], ["up", "Control"], ["wait", 460], ["down", "Control"], ["up", "Control"]], []],
    ["a second tap after 450 ms and a third tap toggle", [["down", "Control"], ["up", "Control"], ["wait", 460], ["down", "Control"], ["up", "Control"], ["wait", 100], ["down", "Control"]], [["chat:toggle", "ctrl_double_tap"]]],
    ["Ctrl+Shift held 150 ms with Shift released first is a Shift tap", [["down", "Control"], ["down", "Shift"], ["wait", 150], ["up", "Shift"], ["up", "Control"]], [["agent:cycle", "ctrl_shift_single_tap"], ["agents:toggle", "ctrl_shift_single_tap"]]],
    ["Ctrl+Shift held 150 ms, Ctrl released first, sends nothing", [["down", "Control"], ["down", "Shift"], ["wait", 150], ["up", "Control"], ["up", "Shift"]], []],
    ["Ctrl+Shift held 200 ms talks, releasing Shift submits", [["down", "Control"], ["down", "Shift"], ["wait", 200], ["up", "Shift"]], [["voice:start", "ctrl_shift_hold"], ["voice:submit", "ctrl_shift_release"], ["screen:eye:capture", "ctrl_shift_release"]]],
    ["releasing Ctrl submits too", [["down", "Control"], ["down", "Shift"], ["wait", 200], ["up", "Control"], ["up", "Shift"]], [["voice:start", "ctrl_shift_hold"], ["voice:submit", "ctrl_shift_release"], ["screen:eye:capture", "ctrl_shift_release"]]],
    ["Ctrl held, Shift tapped cycles the agent", [["down", "Control"], ["down", "Shift"], ["up", "Shift"], ["wait", 300], ["up", "Control"]], [["agent:cycle", "ctrl_shift_single_tap"], ["agents:toggle", "ctrl_shift_single_tap"]]],
    ["Ctrl+C cancels every gesture until both modifiers are up", [["down", "Control"], ["down", "c"], ["up", "c"], ["up", "Control"], ["down", "Control"], ["up", "Control"], ["down", "Control"], ["up", "Control"]], [["chat:toggle", "ctrl_double_tap"]]],
    ["Ctrl+C then Shift hold talks only after release", [["down", "Control"], ["down", "c"], ["down", "Shift"], ["wait", 300]], []],
    ["focus lost between taps forgets the first tap", [["down", "Control"], ["blur"], ["down", "Control"], ["up", "Control"]], []],
  ])("%s", (_n, steps, expected) => {
    const { m, actions } = browserManager();
    run(m, steps);
    expect(actions).toEqual(expected);
  });

  it("repeated key-down of a held Ctrl counts once", () => {
    const { m, actions } = browserManager();
    m.handleKeyDown({ key: "Control" });
    m.handleKeyDown({ key: "Control", repeat: true });
    m.handleKeyUp({ key: "Control" });
    expect(actions).toEqual([]);
    expect(m.getDiagnostics().state).toBe("CTRL_RELEASED_WAITING_TAP2");
  });

  it("broadcasts the companion toggle events for a browser gesture", () => {
    const { m, broadcasts } = browserManager();
    run(m, [["down", "Control"], ["up", "Control"], ["down", "Control"]]);
    expect(broadcasts).toEqual(["elvy:bottom-companion:toggle", "elvy:companion:toggle", "zem:shortcut:chat-toggle"]);
  });

  it("a listener that throws does not stop the others and is logged", () => {
    const { m, actions } = browserManager();
    m.onAction(() => {
      throw new Error("boom");
    });
    const seen: string[] = [];
    m.onAction((a) => seen.push(a));
    run(m, [["down", "Control"], ["up", "Control"], ["down", "Control"]]);
    expect(actions).toHaveLength(1);
    expect(seen).toEqual(["chat:toggle"]);
    expect(m.getDiagnostics().recentLogs.some((l) => l.type === "LISTENER_ERROR")).toBe(true);
  });
});

describe("in the desktop app", () => {
  function desktopManager() {
    const handlers = new Map<string, (p: unknown) => void>();
    const broadcasts: string[] = [];
    const dispatched: unknown[] = [];
    const keyTarget = { addEventListener: vi.fn(), removeEventListener: vi.fn() };
    const deps: Partial<GestureDeps> = {
      desktop: true,
      broadcast: (name) => broadcasts.push(name),
      dispatch: (_n, d) => dispatched.push(d),
      listenDesktop: async (name, h) => {
        handlers.set(name, h);
        return () => handlers.delete(name);
      },
      target: () => keyTarget as never,
    };
    const m = new ZemKeyboardGestureManager(deps);
    return { m, handlers, broadcasts, dispatched, keyTarget };
  }

  it("maps the native gestures to actions and never broadcasts them again", async () => {
    const { m, handlers, broadcasts, dispatched, keyTarget } = desktopManager();
    const actions: Array<[string, string]> = [];
    m.onAction((a, p) => actions.push([a, p.source]));
    m.startListening();
    m.startListening();
    await vi.runAllTimersAsync();
    expect(keyTarget.addEventListener).not.toHaveBeenCalled();
    handlers.get("zem:shortcut:chat-toggle")!({});
    handlers.get("elvy:bottom-companion:toggle")!(null);
    handlers.get("zem:shortcut:mark-screen")!({ markingMode: "lasso" });
    handlers.get("elvy:hold-it:voice-start")!({});
    expect(m.getDiagnostics().state).toBe("VOICE_ACTIVE");
    handlers.get("elvy:hold-it:release")!({});
    expect(m.getDiagnostics().state).toBe("IDLE");
    expect(actions).toEqual([
      ["chat:toggle", "desktop_global"],
      ["chat:toggle", "desktop_global"],
      ["screen:mark:start", "desktop_global"],
    ]);
    expect(dispatched.at(-1)).toEqual({ action: "screen:mark:start", payload: { markingMode: "lasso", source: "desktop_global" } });
    expect(broadcasts).toEqual([]);
    m.stopListening();
    expect(handlers.size).toBe(0);
  });
});
