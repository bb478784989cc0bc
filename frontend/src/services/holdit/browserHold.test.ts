// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { BrowserHoldFallback, SUBMIT_DELAY_MS, type BrowserHoldDeps } from "./browserHold";

function browser() {
  let prompt = "stale text";
  let onTranscript: ((t: string, f: boolean) => void) | null = null;
  const log: string[] = [];
  const timers: Array<[() => void, number]> = [];
  const sent: string[] = [];
  const deps: BrowserHoldDeps = {
    listen: async (o) => {
      log.push(`listen ${o.lang} continuous=${o.continuous} interim=${o.interimResults}`);
      onTranscript = o.onTranscript;
      return true;
    },
    stopListening: () => void log.push("stop"),
    language: () => "en-IN",
    blip: () => void log.push("blip"),
    setPrompt: (t) => void (prompt = t),
    prompt: () => prompt,
    submit: (t) => void sent.push(t),
    setTimer: (fn, ms) => void timers.push([fn, ms]),
  };
  return { b: new BrowserHoldFallback(deps), log, sent, timers, hear: (t: string) => onTranscript?.(t, false), prompt: () => prompt };
}

describe("the hold gesture in a browser", () => {
  it("fills the prompt as words arrive and sends it 180 ms after the release", async () => {
    const { b, log, sent, timers, hear, prompt } = browser();
    await b.voiceStart();
    expect(prompt()).toBe("");
    expect(log).toEqual(["blip", "listen en-IN continuous=false interim=true"]);
    hear("what");
    hear("w");
    hear("what is a closure");
    expect(prompt()).toBe("what is a closure");
    b.voiceSubmit();
    b.voiceSubmit();
    expect(timers.map(([, ms]) => ms)).toEqual([SUBMIT_DELAY_MS]);
    timers[0][0]();
    expect(sent).toEqual(["what is a closure"]);
  });

  it.each([
    ["nothing heard", [] as string[]],
    ["one letter heard", ["a"]],
  ])("sends nothing when %s", async (_what, heard) => {
    const { b, sent, timers, hear } = browser();
    await b.voiceStart();
    heard.forEach(hear);
    b.voiceSubmit();
    timers.forEach(([fn]) => fn());
    expect(sent).toEqual([]);
  });

  it("a cancel stops listening and later words change nothing; one session at a time", async () => {
    const { b, log, hear, prompt, timers } = browser();
    await b.voiceStart();
    await b.voiceStart();
    expect(log.filter((l) => l.startsWith("listen")).length).toBe(1);
    b.cancel();
    hear("late words");
    expect(prompt()).toBe("");
    expect(log.at(-1)).toBe("stop");
    b.voiceSubmit();
    expect(timers).toEqual([]);
  });
});
