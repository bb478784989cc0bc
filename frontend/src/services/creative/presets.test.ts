import { afterEach, describe, expect, it, vi } from "vitest";
import { enrichVideoPrompt, generateTrajectoryKeyframes, startTraining, type TrainingProgress } from "./presets";

afterEach(() => vi.useRealTimers());

describe("prompt presets", () => {
  it.each([
    [8, "fast and aggressive"],
    [3, "ultra-slow and subtle"],
    [5, "smooth and measured"],
  ])("intensity %i moves the camera %s", (motionIntensity, speed) => {
    expect(enrichVideoPrompt("A sofa", { motionIntensity, cameraId: "dolly-in", lensId: "85mm", lightingId: "volumetric", fps: 30 })).toBe(
      `A sofa. Camera movement: cinematic dolly in towards the subject, dramatic push-in, shallow depth of field emphasis, intense emotional proximity (${speed} speed). Optics: 85mm f/1.2 portrait telephoto, tight character framing, extreme depth isolation. Lighting: atmospheric haze with intense volumetric god rays beaming through the environment. Cinematography: 4K UHD, master grade color rendition, 30fps photorealistic motion`,
    );
  });

  it("an empty prompt stays empty", () => expect(enrichVideoPrompt("  ")).toBe(""));

  it.each([
    ["biped-agile-sprint", 1, 24, 24, 0.08, 3.2],
    ["biped-casual-walk", 0.1, 24, 12, 0.03, 2],
    ["nope", 2, 10, 20, 0.03, 2],
  ])("trajectory of %s over %ss at %i fps has %i frames", (id, seconds, fps, frames, amplitude, frequency) => {
    const t = generateTrajectoryKeyframes(id, seconds, fps);
    expect(t.totalFrames).toBe(frames);
    const k = t.keyframes[5]!;
    expect(k.y).toBeCloseTo(Math.sin(k.t * Math.PI * frequency) * amplitude, 3);
    expect(k.z).toBeCloseTo((5 * t.speedMps) / fps, 3);
  });
});

describe("the training preview", () => {
  it("clamps epochs, decays the loss, and stops when cancelled", () => {
    vi.useFakeTimers();
    const seen: TrainingProgress[] = [];
    startTraining({ epochs: 99 }, (p) => seen.push(p), { random: () => 0.5 });
    expect(seen[0]).toMatchObject({ phase: "starting", totalEpochs: 20, totalSteps: 480 });
    vi.advanceTimersByTime(220 * 480);
    const last = seen.at(-1)!;
    expect(last.phase).toBe("done");
    expect(last.lossHistory.length).toBe(480);
    expect(last.lossHistory[0]!).toBeGreaterThan(last.lossHistory.at(-1)!);
    expect(Math.min(...last.lossHistory)).toBeGreaterThanOrEqual(0.05);
    const other: TrainingProgress[] = [];
    const run = startTraining({ epochs: 0 }, (p) => other.push(p));
    vi.advanceTimersByTime(220 * 3);
    run.cancel();
    run.cancel();
    vi.advanceTimersByTime(220 * 100);
    expect(other.map((p) => p.phase).filter((p) => p === "cancelled").length).toBe(1);
    expect(other.at(-1)!.phase).toBe("cancelled");
    expect(other[0]!.totalEpochs).toBe(1);
  });
});
