import { describe, expect, it } from "vitest";
import { cameraFrame, clipTimeAt, easeInOut, fitKineticText, highlightWord, needsSeek, sceneLabel, sceneTransition, wordReveal } from "./motion";

// Every character is half the font size wide.
const measure = (text: string, size: number) => text.length * size * 0.5;

describe("kinetic captions", () => {
  it.each([
    ["Make every morning faster", "morning"],
    ["the and with your", ""],
    ["Stop scrolling: here is the promise.", "scrolling"],
    ["Sofas, crafted.", "crafted"],
  ])("%s highlights %j", (text, word) => expect(highlightWord(text)).toBe(word));

  it.each([
    // Fits at the start size on one line.
    ["short line", 1000, 3, 100, 60, 100, ["short line"]],
    // Shrinks until the words fit the lines.
    ["a b c d e f g h i j k l", 300, 2, 100, 40, 52, ["a b c d e f", "g h i j k l"]],
  ])("%s in %ipx × %i lines", (text, width, lines, start, min, size, expected) => {
    const got = fitKineticText(measure, text, width, lines, start, min);
    expect(got.size).toBe(size);
    expect(got.lines).toEqual(expected);
  });

  it("cuts at the smallest size with an ellipsis that fits", () => {
    const got = fitKineticText(measure, "one two three four five six seven eight nine ten", 200, 2, 40, 40);
    expect(got.lines).toHaveLength(2);
    expect(got.lines[1].endsWith("…")).toBe(true);
    expect(measure(got.lines[1], 40)).toBeLessThanOrEqual(200);
  });

  it("reveals words in order and ends fully shown", () => {
    const at = (p: number) => [0, 1, 2].map((i) => wordReveal(p, i, 3, 100).alpha);
    expect(at(0)).toEqual([0, 0, 0]);
    const mid = at(0.4);
    expect(mid[0]).toBeGreaterThan(mid[1]);
    expect(mid[1]).toBeGreaterThan(mid[2]);
    expect(at(1)).toEqual([1, 1, 1]);
    expect(wordReveal(0, 0, 3, 100).lift).toBeCloseTo(45);
  });
});

describe("camera moves", () => {
  const base = { zoom: 1.1, fx: 0.5, fy: 0.45 };
  it.each([
    ["push-in", 1, { zoom: 1.1 * 1.14, fx: 0.5, fy: 0.45 }],
    ["pull-out", 0, { zoom: 1.1 * 1.14, fx: 0.5, fy: 0.45 }],
    ["pan-left", 1, { zoom: 1.12, fx: 0.15, fy: 0.45 }],
    ["pan-right", 0, { zoom: 1.12, fx: 0.15, fy: 0.45 }],
    ["detail", 0, { zoom: 1.1 * 1.45, fx: 0.5, fy: 0.55 }],
    ["static", 0.5, { zoom: 1.1, fx: 0.5, fy: 0.5 }],
    ["auto", 0.5, base],
  ])("%s at %s", (camera, p, frame) => {
    const got = cameraFrame(camera, base, p as number);
    expect(got.zoom).toBeCloseTo(frame.zoom, 6);
    expect(got.fx).toBeCloseTo(frame.fx, 6);
    expect(got.fy).toBeCloseTo(frame.fy, 6);
  });
  it("eases symmetrically", () => expect(easeInOut(0.25) + easeInOut(0.75)).toBeCloseTo(1, 9));
});

describe("clip seeking", () => {
  it.each([
    [2.5, 10, undefined, undefined, 2.5],
    [12.5, 10, undefined, undefined, 2.5],
    [1, 10, 3, undefined, 4],
    [9, 10, 3, 6, 5.96],
    [20, 10, 3, undefined, 9.96],
    [0, 0, undefined, undefined, 0],
  ])("%ss into a %ss clip trimmed %s–%s plays at %ss", (t, d, tin, tout, want) => expect(clipTimeAt(t, d, tin, tout)).toBeCloseTo(want, 6));

  it.each([
    [1, 1.01, false],
    [1, 1.03, true],
  ])("from %s to %s seeks: %s", (a, b, yes) => expect(needsSeek(a, b)).toBe(yes));

  it.each([
    [2, "Beat 3: Proof", "03 · Proof"],
    [0, "Hook", "01 · Hook"],
    [9, "An extremely long beat name that will not fit", "10 · An extremely long beat name t"],
  ])("label %i %s", (i, beat, label) => expect(sceneLabel(i, beat)).toBe(label));
});

describe("scene transitions", () => {
  it.each([
    // index, seconds into the scene, transition → blending, opacity, shift
    [0, 0.1, "slide", { blending: false, alpha: 1, shift: 0 }],
    [1, 0, "slide", { blending: true, alpha: 0, shift: 140 }],
    [1, 0.225, "slide", { blending: true, alpha: 0.5, shift: 70 }],
    [2, 0.45, "slide", { blending: false, alpha: 1, shift: 0 }],
    [1, 0.225, "fade", { blending: true, alpha: 0.5, shift: 0 }],
    [1, 0.1, "cut", { blending: false, alpha: 1, shift: 0 }],
  ])("scene %i, %ss in, %s", (index, into, transition, want) => {
    const got = sceneTransition(index, into, transition);
    expect(got.blending).toBe(want.blending);
    expect(got.alpha).toBeCloseTo(want.alpha, 6);
    expect(got.shift).toBeCloseTo(want.shift, 6);
  });

  it("the slide's shift follows the eased opacity: (1 − p) × 140", () => {
    const at = sceneTransition(1, 0.1, "slide");
    const p = 4 * (0.1 / 0.45) ** 3;
    expect(at.alpha).toBeCloseTo(p, 9);
    expect(at.shift).toBeCloseTo((1 - p) * 140, 9);
  });
});
