import { afterEach, describe, expect, it, vi } from "vitest";
import { encodeMp4, NO_MP4_ENCODER, reelSceneSeconds, renderTalkingPhoto, sceneRoles, webCodecsSupport } from "./reelEngine";

afterEach(() => vi.unstubAllGlobals());

describe("reel layouts and timing", () => {
  it.each([
    [3, "showcase", ["hook", "card", "cta"]],
    [5, "offer", ["hook", "card", "zoom", "card", "cta"]],
    [6, "showcase", ["hook", "card", "zoom", "split", "card", "cta"]],
    [4, "unknown", ["hook", "card", "zoom", "cta"]],
    [1, "showcase", ["hook"]],
  ])("%i scenes of %s", (n, design, roles) => expect(sceneRoles(n, design)).toEqual(roles));

  it.each([
    [2, false, 3, 3.6],
    [2, true, 3, 2],
    [0.2, true, 0, 0.5],
    [undefined, false, 0, 4],
    [1, false, 0, 2.2],
  ])("a %ss scene (fixed %s) with a %ss voice lasts %ss", (d, fixed, voice, seconds) => expect(reelSceneSeconds(d, fixed, voice)).toBeCloseTo(seconds, 5));
});

describe("the page's encoder", () => {
  it("reports no support without WebCodecs, and the generic encoder says what to use instead", async () => {
    vi.stubGlobal("VideoEncoder", undefined);
    expect(await webCodecsSupport(1080, 1920)).toBeNull();
    await expect(encodeMp4({ width: 2, height: 2, frameCount: 1, drawFrame: () => {} })).rejects.toThrow(NO_MP4_ENCODER);
  });

  it("takes the first H.264 profile the encoder accepts and asks about AAC separately", async () => {
    const asked: string[] = [];
    vi.stubGlobal("VideoEncoder", { isConfigSupported: async (c: { codec: string }) => (asked.push(c.codec), { supported: c.codec === "avc1.4D4028" }) });
    vi.stubGlobal("AudioEncoder", { isConfigSupported: async () => Promise.reject(new Error("no aac")) });
    expect(await webCodecsSupport(1080, 1920)).toEqual({ codec: "avc1.4D4028", audio: false });
    expect(asked).toEqual(["avc1.42E028", "avc1.4D4028"]);
  });

  it.each([
    [{}, "A face photo is required."],
    [{ face: "data:image/png;base64,x" }, "A voice clip is required."],
  ])("%#: the talking photo needs its inputs", async (o, message) => {
    await expect(renderTalkingPhoto(o)).rejects.toThrow(message);
  });
});
