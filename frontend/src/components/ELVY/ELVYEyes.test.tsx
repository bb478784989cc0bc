// @vitest-environment jsdom
// The eyes: "speaking" only while the voice sounds, and a companion command
// answered with what the eyes really did.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { requestElvyEvent } from "../../lib/bus";
import { ELVYEyes } from "./ELVYEyes";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLDivElement;
const expression = () => document.querySelector("[data-eyes-expression]")?.getAttribute("data-eyes-expression") ?? null;
const send = (name: string, detail: unknown = {}) => act(async () => void window.dispatchEvent(new CustomEvent(name, { detail })));

beforeEach(async () => {
  localStorage.clear();
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
  await act(async () => root.render(<ELVYEyes />));
});

afterEach(async () => {
  await act(async () => root.unmount());
  box.remove();
});

describe("the companion's eyes", () => {
  it("speak only between the voice's start and end, not on an announced state", async () => {
    await send("elvy:state:change", { state: "speaking", source: "rudo" });
    expect(expression()).toBe("idle");
    await send("elvy:tts:start", { text: "Hello" });
    expect(expression()).toBe("speaking");
    await send("elvy:tts:end");
    expect(expression()).toBe("idle");
  });

  it("answer 'eyes off' with what they did, and are hidden", async () => {
    let answer: Awaited<ReturnType<typeof requestElvyEvent>> | null = null;
    await act(async () => {
      answer = await requestElvyEvent("elvy:action", { action: "elvy:eyes:command", data: { command: "off" } });
    });
    expect(answer).toEqual({ taken: true, finished: true, result: { ok: true, message: "The eyes are hidden." } });
    expect(expression()).toBeNull();
    // Not theirs: no answer, so the caller learns nothing took it.
    let other: Awaited<ReturnType<typeof requestElvyEvent>> | null = null;
    await act(async () => {
      other = await requestElvyEvent("elvy:action", { action: "editor:save", data: {} }, { ackMs: 50 });
    });
    expect(other).toEqual({ taken: false });
  });
});
