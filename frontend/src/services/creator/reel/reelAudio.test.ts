import { describe, expect, it } from "vitest";
import { audioStats, BED_CHORDS, chordSchedule, CLIP_DUCK, duckSpans, duckSteps, kickTimes, strictScenesFit, VOICE_DUCK } from "./reelAudio";

describe("music ducking", () => {
  it.each([
    ["nothing speaks", [], []],
    ["one voice", [{ from: 0.2, to: 2.2, level: 0.35 }], [{ at: 0.2, level: 0.35, timeConstant: 0.08 }, { at: 2.2, level: 1, timeConstant: 0.25 }]],
    [
      "a voice over a clip's speech stays at the lower level and returns to it",
      [
        { from: 4, to: 8, level: 0.3 },
        { from: 4.2, to: 6, level: 0.35 },
      ],
      [{ at: 4, level: 0.3, timeConstant: 0.08 }, { at: 8, level: 1, timeConstant: 0.25 }],
    ],
    [
      "back-to-back voices do not swell in between",
      [
        { from: 0, to: 2, level: 0.35 },
        { from: 2, to: 3, level: 0.35 },
      ],
      [{ at: 0, level: 0.35, timeConstant: 0.08 }, { at: 3, level: 1, timeConstant: 0.25 }],
    ],
    ["an empty span is ignored", [{ from: 1, to: 1, level: 0.35 }], []],
  ])("%s", (_, spans, steps) => expect(duckSteps(spans)).toEqual(steps));

  it("ducks for each voice from its offset and for a kept clip over its whole scene", () => {
    const spans = duckSpans(
      [
        { start: 0, end: 3 },
        { start: 3, end: 7 },
        { start: 7, end: 9 },
      ],
      [2, null, 0],
      [false, true, false],
      0.2,
    );
    expect(spans).toEqual([
      { from: 0.2, to: 2.2, level: VOICE_DUCK },
      { from: 3, to: 7, level: CLIP_DUCK },
    ]);
  });
});

describe("strict scenes", () => {
  it.each([
    [[{ hasMedia: true, voice: 3.4, length: 4 }], true],
    [[{ hasMedia: true, voice: 3.5, length: 4 }], false],
    [[{ hasMedia: false, voice: 1, length: 4 }], false],
    [[{ hasMedia: true, voice: null, length: 4 }], false],
    [
      [
        { hasMedia: true, voice: 1, length: 4 },
        { hasMedia: true, voice: 0, length: 4 },
      ],
      false,
    ],
  ])("%#: %j fits: %s", (scenes, fits) => expect(strictScenesFit(scenes)).toBe(fits));
});

describe("audio statistics", () => {
  it("finds the peak, clipping, level and the longest silence", () => {
    const rate = 48_000;
    const left = new Float32Array(rate * 2);
    for (let i = rate; i < rate * 2; i++) left[i] = Math.floor(i / 48) % 2 ? 1 : -0.5;
    const s = audioStats([left, new Float32Array(rate * 2)], rate);
    expect(s.peak).toBe(1);
    expect(s.longestSilenceSeconds).toBe(1);
    expect(s.seconds).toBe(2);
    expect(s.clippedSamples).toBeGreaterThan(0);
    expect(s.rmsDb).toBeLessThan(0);
  });

  it("says silence is very quiet rather than failing on it", () => {
    expect(audioStats([new Float32Array(4800)], 48_000)).toMatchObject({ peak: 0, clippedSamples: 0, rmsDb: -120, longestSilenceSeconds: 0.1 });
  });
});

describe("the ambient bed", () => {
  it.each([
    [0, []],
    [0.6, [0]],
    [2, [0, 0.6, 1.2, 1.8]],
    [3.01, [0, 0.6, 1.2, 1.8, 2.4, 3]],
  ])("over %ss, kicks at %j (100 a minute)", (seconds, at) => expect(kickTimes(seconds)).toEqual(at));

  it("plays A, G, F, G for two bars each and starts over, the last chord cut at the end", () => {
    const chords = chordSchedule(21);
    expect(chords.map((c) => [c.at, c.until])).toEqual([
      [0, 4.8],
      [4.8, 9.6],
      [9.6, 14.4],
      [14.4, 19.2],
      [19.2, 21],
    ]);
    expect(chords.map((c) => c.notes)).toEqual([BED_CHORDS[0], BED_CHORDS[1], BED_CHORDS[2], BED_CHORDS[3], BED_CHORDS[0]]);
    expect(BED_CHORDS).toEqual([
      [220, 277.18, 329.63],
      [196, 246.94, 293.66],
      [174.61, 220, 261.63],
      [196, 246.94, 329.63],
    ]);
  });
});
