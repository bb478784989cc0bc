import { describe, expect, it } from "vitest";
import { pausableNarration } from "./narration";
import type { TeachingSpeech } from "../voiceOutput/speak";

// An engine whose play settles when told; `restarts` engines end their play
// on pause, as the voice service's engines do when they cannot pause.
function fakeEngine(restarts: boolean) {
  const log: string[] = [];
  let end: ((ok: boolean) => void) | null = null;
  let time = 0;
  const speech: TeachingSpeech = {
    duration: 10,
    get currentTime() {
      return time;
    },
    play: () => {
      log.push("play");
      return new Promise<void>((done, fail) => (end = (ok) => (ok ? done() : fail(new Error("The selected voice could not play.")))));
    },
    pause: () => {
      log.push("pause");
      if (restarts) end?.(false);
    },
    resume: () => log.push("resume"),
    stop: () => {
      log.push("stop");
      end?.(true);
    },
  };
  return { log, speech, end: (ok = true) => end?.(ok), setTime: (t: number) => (time = t) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("lesson narration over the voice service", () => {
  it.each([
    { restarts: true, calls: ["play", "pause", "play"] },
    { restarts: false, calls: ["play", "pause", "resume"] },
  ])("a pause holds the step and a resume finishes it (engine restarts: $restarts)", async ({ restarts, calls }) => {
    const engine = fakeEngine(restarts);
    const handle = await pausableNarration(async () => engine.speech)("One step.", "en-IN");
    let ended = false;
    const playing = handle.play().then(() => (ended = true));
    engine.setTime(4);
    expect(handle.currentTime).toBe(4);
    handle.pause();
    await tick();
    expect(ended).toBe(false);
    handle.resume();
    // A restarted sentence does not pull the board back.
    engine.setTime(1);
    expect(handle.currentTime).toBe(4);
    expect(engine.log).toEqual(calls);
    engine.end();
    await playing;
    expect(ended).toBe(true);
  });

  it("a voice that fails while playing is an error; stop ends the step", async () => {
    const failing = fakeEngine(false);
    const a = await pausableNarration(async () => failing.speech)("One step.", "te-IN");
    const played = a.play();
    failing.end(false);
    await expect(played).rejects.toThrow("The selected voice could not play.");

    const stopped = fakeEngine(true);
    const b = await pausableNarration(async () => stopped.speech)("One step.", "te-IN");
    const playing = b.play();
    b.pause();
    b.stop();
    await expect(playing).resolves.toBeUndefined();
  });
});
