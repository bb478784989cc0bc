// A lesson's narration through the voice service. Pausing must hold the
// step, not end it: an engine that cannot pause stops its speech (its play
// then ends) and says the sentence again on resume, while one that can
// pause simply carries on. The board's progress never runs backwards.
import { prepareTeachingSpeech, type TeachingSpeech } from "../voiceOutput/speak";
import type { SpeechHandle } from "./playback";
import type { Lesson } from "./types";

export type PrepareSpeech = (text: string, language: Lesson["language"]) => Promise<TeachingSpeech>;

export function pausableNarration(prepare: PrepareSpeech = prepareTeachingSpeech): (text: string, language: Lesson["language"]) => Promise<SpeechHandle> {
  return async (text, language) => {
    const inner = await prepare(text, language);
    let paused = false;
    let stopped = false;
    let endedWhilePaused = false;
    let reached = 0;
    let settle: { done: () => void; fail: (e: unknown) => void } | null = null;
    const finish = (e?: unknown) => {
      const s = settle;
      settle = null;
      if (e === undefined) s?.done();
      else s?.fail(e);
    };
    const run = () => {
      inner.play().then(
        () => (paused ? (endedWhilePaused = true) : finish()),
        (e: unknown) => (stopped ? finish() : paused ? (endedWhilePaused = true) : finish(e ?? new Error("The narration could not play."))),
      );
    };
    return {
      get duration() {
        return inner.duration;
      },
      get currentTime() {
        reached = Math.min(inner.duration, Math.max(reached, inner.currentTime));
        return reached;
      },
      play: () =>
        new Promise<void>((done, fail) => {
          settle = { done, fail };
          run();
        }),
      pause: () => {
        if (paused || stopped) return;
        paused = true;
        inner.pause();
      },
      resume: () => {
        if (!paused || stopped) return;
        paused = false;
        if (endedWhilePaused) {
          endedWhilePaused = false;
          run();
        } else inner.resume();
      },
      stop: () => {
        stopped = true;
        inner.stop();
        finish();
      },
    };
  };
}

export const lessonNarration = pausableNarration();
