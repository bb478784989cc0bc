import { afterEach, describe, expect, it, vi } from "vitest";
import { enrichVideoPrompt, generateTrajectoryKeyframes } from "./presets";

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

