import { describe, expect, it } from "vitest";
import { ZemViralClippingAdapter as clip } from "./viralClipping";

describe("YouTube ids", () => {
  it.each([
    ["https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://youtu.be/dQw4w9WgXcQ?t=42", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ#t=3", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/v/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/u/w/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://youtu.be/dQw4w9WgXc", null],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQQ", null],
    ["https://example.org/video.mp4", null],
    ["", null],
  ])("%s → %s", (url, id) => expect(clip.parseYouTubeId(url)).toBe(id));
});

describe("the cost estimate", () => {
  it.each([
    // seconds, highlights → minutes, count, dollars
    [5, 3, 1, 3, 0.2],
    [undefined, undefined, 5, 3, 0.4],
    [61, 3, 2, 3, 0.25],
    [600, 50, 10, 20, 1.5],
    [600, -4, 10, 1, 0.55],
    [3600, 7, 60, 7, 3.35],
  ])("%s s with %s highlights", (seconds, count, minutes, clamped, usd) => {
    const c = clip.calculateClippingCost(seconds, count);
    expect(c).toEqual({ durationSeconds: Math.max(10, seconds ?? 300), durationMinutes: minutes, highlightCount: clamped, estimatedCostUsd: usd, localFfmpegCost: 0 });
  });
});

describe("even highlight segments", () => {
  it("splits a 300 s video into three 45 s clips around its quarters", () => {
    const clips = clip.detectHighlights(300, 3, "speech-hook");
    expect(clips.map((c) => [c.startSeconds, c.endSeconds, c.durationSeconds])).toEqual([
      [53, 98, 45],
      [128, 173, 45],
      [203, 248, 45],
    ]);
    // Each centred on i × 300 ÷ 4.
    expect(clips.map((c) => c.startSeconds + Math.floor(c.durationSeconds / 2))).toEqual([75, 150, 225]);
    expect(clips[1]).toMatchObject({
      index: 2,
      title: "Segment 2 of 3",
      startTimeFormatted: "2:08",
      endTimeFormatted: "2:53",
      hook: "Evenly spaced cut at 2:08 (speech-hook analysis not run)",
      viralityScore: null,
      method: "even-split",
      aspectRatio: "9:16",
    });
    expect(clips[0].id).toMatch(/^clip-1-[0-9a-z]+$/);
  });

  it.each([
    // duration, count → clips, clip length, first start, last end
    [10, 3, 3, 15, 0, 30],
    [40, 1, 1, 20, 10, 30],
    [3600, 50, 10, 45, 305, 3295],
    [100, 4, 4, 15, 13, 88],
  ])("%s s, %s asked", (duration, count, n, length, firstStart, lastEnd) => {
    const clips = clip.detectHighlights(duration, count);
    expect(clips).toHaveLength(n);
    expect(clips[0].durationSeconds).toBe(length);
    expect(clips[0].startSeconds).toBe(firstStart);
    expect(clips[n - 1].endSeconds).toBe(lastEnd);
    expect(clips[0].hook).toMatch(/\(action-peaks analysis not run\)$/);
  });

  it.each([
    [0, "0:00"],
    [9.9, "0:09"],
    [75, "1:15"],
    [3725, "62:05"],
    [-3, "0:00"],
  ])("formats %s s as %s", (s, text) => expect(clip.formatSeconds(s)).toBe(text));
});

describe("the slice command shown to the user", () => {
  const encode = "-c:v libx264 -preset fast -crf 20 -c:a aac -b:a 192k";
  it.each([
    ["9:16", `-vf "crop=ih*(9/16):ih" ${encode}`],
    ["1:1", `-vf "crop=ih:ih" ${encode}`],
    ["4:5", `-vf "crop=ih*(4/5):ih" ${encode}`],
    ["16:9", "-c copy"],
  ])("%s", (shape, middle) => {
    expect(clip.generateFfmpegSliceCommand("/v/in.mp4", "/v/out.mp4", 12, 30, shape)).toBe(`ffmpeg -y -ss 12 -i "/v/in.mp4" -t 30 ${middle} "/v/out.mp4"`);
  });

  it("keeps shell characters of a name inside its quotes", () => {
    expect(clip.generateFfmpegSliceCommand('/v/a "b" $(x) `y`.mp4', "/v/o.mp4", 0, 5)).toBe(
      `ffmpeg -y -ss 0 -i "/v/a \\"b\\" \\$(x) \\\`y\\\`.mp4" -t 5 -vf "crop=ih*(9/16):ih" ${encode} "/v/o.mp4"`,
    );
  });
});
