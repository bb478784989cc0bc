// @vitest-environment jsdom
// The popup in its own desktop window, against a recording stand-in of the
// host: the window sizes it asks for, toggles heard twice, and the drawer's
// click regions.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost, type FakeHost } from "../../lib/testHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;
let host: FakeHost;

const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const lastSize = () => {
  const s = calls("elvy_popup_set_size_and_position").at(-1);
  return s ? [s.width, s.height, s.y] : null;
};
const flush = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

type PopupModule = typeof import("./ElvyBottomCompanionPopup");
let Popup: PopupModule["default"];

// The page's host is there before the popup's modules load, as in a
// desktop window; they load once (a large graph, slow on a busy machine).
beforeAll(async () => {
  host = fakeHost();
  host.install("elvy-companion-popup");
  ({ default: Popup } = await import("./ElvyBottomCompanionPopup"));
}, 120_000);

afterAll(() => removeHost());

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  localStorage.clear();
  localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
  host.calls.length = 0;
  host.answer = (cmd) => (cmd === "companion_feature_current" ? null : cmd === "elvy_taskbar_apps" ? [{ id: "org.example.Maps", name: "Maps" }] : null);
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
  await act(async () => root!.render(<Popup />));
  await flush();
});

afterEach(async () => {
  await act(async () => root?.unmount());
  box?.remove();
  vi.useRealTimers();
});

const hear = async (event: string) => {
  await act(async () => host.deliver(event, null));
  await flush();
};
const state = () => box.querySelector("[data-popup-state]")?.getAttribute("data-popup-state");

describe("the popup window", () => {
  it("starts as the collapsed notch and expands once for two toggles 300 ms apart", async () => {
    expect(state()).toBe("collapsed");
    expect(lastSize()).toEqual([480, 52, 0]);
    await hear("elvy:bottom-companion:toggle");
    expect(state()).toBe("expanded");
    expect(lastSize()).toEqual([820, 520, 0]);
    await flush(300);
    await hear("elvy:companion:toggle");
    await flush(300);
    expect(state()).toBe("expanded");
    await flush(200);
    await hear("elvy:companion:toggle");
    await flush(300);
    expect(state()).toBe("collapsed");
  });

  it("gives the drawer's buttons to the window as click regions and null when it closes", async () => {
    const apps = [...box.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Apps")!;
    await act(async () => apps.click());
    await flush();
    expect(lastSize()).toEqual([760, 520, 0]);
    const open = calls("elvy_overlay_set_input_regions");
    expect(open.length).toBeGreaterThan(0);
    expect(Array.isArray(open.at(-1)!.regions)).toBe(true);
    await act(async () => {
      box.querySelector("[data-elvy-surface='drawer']")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    await flush();
    expect(box.querySelector("[data-elvy-surface='drawer']")).toBeNull();
    expect(calls("elvy_overlay_set_input_regions").at(-1)).toEqual({ regions: null });
  });

  it("hides itself after five idle seconds and comes back on the peek bar", async () => {
    await flush(4900);
    expect(state()).toBe("collapsed");
    await flush(200);
    expect(state()).toBe("auto-hidden");
    expect(lastSize()).toEqual([140, 32, 0]);
    await act(async () => {
      box.querySelector("[data-notch='peek']")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    await flush();
    expect(state()).toBe("collapsed");
  });

  // The notch's line is what really runs: nothing while idle (however long),
  // an action while one runs in any window, speech only while it sounds.
  it("shows what runs or speaks, and nothing while idle", async () => {
    const line = () => box.querySelector("[data-notch='collapsed'] .steps")?.textContent ?? null;
    expect(line()).toBe("");
    await flush(3_300);
    expect(line()).toBe("");
    await act(async () => host.deliver("elvy:activity", { _zem_sender: "main-window", payload: { running: ["open footage studio"] } }));
    expect(line()).toBe("Working on: open footage studio");
    await act(async () => host.deliver("elvy:tts:start", { _zem_sender: "main-window", payload: { text: "Hello" } }));
    expect(line()).toBe("Speaking…");
    await act(async () => host.deliver("elvy:tts:end", { _zem_sender: "main-window", payload: {} }));
    await act(async () => host.deliver("elvy:activity", { _zem_sender: "main-window", payload: { running: [] } }));
    expect(line()).toBe("");
  });

  it("says privacy mode is not supported when the desktop refuses it", async () => {
    host.answer = (cmd) => (cmd === "elvy_popup_set_stealth_mode" ? false : null);
    const notch = box.querySelector("[data-notch='collapsed'] strong")!;
    await act(async () => notch.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 })));
    await flush();
    const hide = [...box.querySelectorAll("button")].find((b) => b.textContent === "Hide from screen capture")!;
    await act(async () => hide.click());
    await flush();
    expect(calls("elvy_popup_set_stealth_mode")).toEqual([{ stealth: true }]);
    expect(box.querySelector("[data-privacy='unsupported']")?.textContent).toMatch(/not supported on this desktop/);
  });
});
