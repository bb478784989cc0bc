// @vitest-environment jsdom
// The AI cursor on the overlay: it flies to what is located with the
// control's name in its bubble, shows working while the answer is spoken,
// gets dizzy when poked, and never shows while it is switched off.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CONFIG_EVENT, SCREEN_GUIDE_CONFIG_KEY } from "../../../services/companion/screenGuideConfig";
import { ElvyAICursor } from "./ElvyAICursor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLDivElement;
const cursor = () => document.querySelector<HTMLElement>("[data-ai-cursor]");
const send = (name: string, detail: unknown = {}) => act(async () => void window.dispatchEvent(new CustomEvent(name, { detail })));
const located = { found: true, tier: "vision_llm", query: "save", bbox: { x: 640, y: 320, width: 128, height: 40 }, confidence: 0.88, label: "Save", hint: "Right here! Click 'Save' to proceed." };
const switchCursor = (on: boolean) => localStorage.setItem(SCREEN_GUIDE_CONFIG_KEY, JSON.stringify({ aiCursorEnabled: on }));

async function mount() {
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
  await act(async () => root.render(<ElvyAICursor />));
}

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await act(async () => root.unmount());
  box.remove();
});

describe("the AI cursor", () => {
  it("flies to a located control with its name in the bubble, and shows working while the answer is spoken", async () => {
    await mount();
    expect(cursor()).toBeNull();
    await send("elvy:spatial:located", located);
    expect(cursor()?.getAttribute("data-ai-cursor")).toBe("flying");
    expect(cursor()?.querySelector("[data-ai-cursor-bubble]")?.textContent).toBe("Save");
    await send("elvy:tts:start", { text: "Right here!" });
    expect(cursor()?.getAttribute("data-ai-cursor")).toBe("working");
  });

  it("stays on the control while the answer is spoken and follows the pointer again 2,500 ms after", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "setTimeout", "clearTimeout", "Date"] });
    try {
      await mount();
      const frames = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
      await send("elvy:spatial:located", located);
      await send("elvy:tts:start", { text: "Right here!" });
      await frames(1_600);
      expect(cursor()?.getAttribute("data-ai-cursor")).toBe("working");
      expect([cursor()?.style.left, cursor()?.style.top]).toEqual(["739px", "365px"]);
      await send("elvy:tts:end");
      await frames(2_400);
      expect(cursor()?.getAttribute("data-ai-cursor")).toBe("pointing");
      expect(cursor()?.style.left).toBe("739px");
      await frames(200);
      expect(cursor()?.getAttribute("data-ai-cursor")).toBe("following");
      expect(cursor()?.querySelector("[data-ai-cursor-bubble]")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("gets dizzy on three clicks", async () => {
    await mount();
    await send("elvy:cursor:summon");
    const el = cursor()!;
    await act(async () => {
      for (let i = 0; i < 3; i++) el.click();
    });
    expect(cursor()?.getAttribute("data-ai-cursor")).toBe("dizzy");
  });

  it.each([
    ["a located control", "elvy:spatial:located", located],
    ["a summon", "elvy:cursor:summon", {}],
    ["a toggle", "elvy:cursor:toggle", {}],
  ])("switched off, stays hidden on %s", async (_what, name, detail) => {
    switchCursor(false);
    await mount();
    await send(name, detail);
    expect(cursor()).toBeNull();
  });

  it("goes when it is switched off while shown", async () => {
    await mount();
    await send("elvy:spatial:located", located);
    expect(cursor()).not.toBeNull();
    switchCursor(false);
    await send(CONFIG_EVENT);
    expect(cursor()).toBeNull();
  });
});
