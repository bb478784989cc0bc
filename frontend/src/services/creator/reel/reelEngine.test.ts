import { afterEach, describe, expect, it, vi } from "vitest";
import { CLIP_AUDIO_UNREADABLE, MIX_FAILED, STRICT_SCENE_UNFIT } from "./reelAudio";
import { encodeMp4, EPISODE_NO_RECORDING, episodeCaption, episodeSceneSeconds, NO_MOTION_AND_NARRATION, NO_MP4_ENCODER, NO_RECORDING, type ReelOptions, reelSceneSeconds, renderEpisodeInBrowser, renderTalkingPhoto, renderZemReel, sceneRoles, webCodecsSupport } from "./reelEngine";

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

  it.each([
    [2, 3, 3.4],
    [undefined, 0, 4],
    [1, 0, 1.5],
    [6, 2, 6],
  ])("in the simple renderer a %ss scene with a %ss voice lasts %ss", (d, voice, seconds) => expect(episodeSceneSeconds(d, voice)).toBeCloseTo(seconds, 5));

  it.each([
    [0.5, "cue"],
    [1.5, "Caption"],
  ])("the simple renderer shows at %ss: %s", (at, text) =>
    expect(episodeCaption({ caption: " Caption ", captionCues: [{ start: 0, end: 1, text: "cue" }] }, at)).toBe(text));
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

describe("media the reel cannot do without", () => {
  // Addresses with "missing" answer 404; everything else is a 100x100
  // picture. Without a page there are no clips, and without WebCodecs a
  // render that got past its media stops at the encoder.
  const stub = () => {
    vi.stubGlobal("fetch", async (url: string) => (String(url).includes("missing") ? new Response("", { status: 404 }) : new Response(new Blob([new Uint8Array(4)]))));
    vi.stubGlobal("createImageBitmap", async () => ({ width: 100, height: 100 }));
    vi.stubGlobal("OfflineAudioContext", class {});
    vi.stubGlobal("VideoEncoder", undefined);
  };
  const voice = { duration: 1 } as AudioBuffer;
  const ok = { caption: "Fresh bread", visual: "bread.png", audioBuffer: voice, fixedDuration: true, durationSeconds: 4 };

  it.each<[string, Partial<ReelOptions>, string]>([
    ["a missing image", { strictMedia: true, scenes: [ok, { ...ok, visual: "missing.png" }] }, "Image unavailable for scene 2."],
    ["a clip that did not load", { strictMedia: true, scenes: [{ ...ok, visual: null, videoUrl: "clip.mp4" }] }, "Motion clip unavailable for scene 1."],
    ["a clip and its still, both gone", { strictMedia: true, scenes: [ok, ok, { ...ok, visual: "missing.png", videoUrl: "clip.mp4" }] }, "Motion clip unavailable for scene 3."],
    ["a scene with no picture at all", { requireSceneVisuals: true, scenes: [ok, { caption: "Open daily" }] }, "Visual missing for scene 2."],
    ["a scene without a voice", { strictMedia: true, scenes: [ok, { ...ok, audioBuffer: null }] }, STRICT_SCENE_UNFIT],
    ["narration longer than the fixed scene", { strictMedia: true, scenes: [{ ...ok, audioBuffer: { duration: 3.6 } as AudioBuffer }] }, STRICT_SCENE_UNFIT],
    ["a mix that fails", { strictMedia: true, scenes: [ok] }, MIX_FAILED],
    ["a kept clip sound that cannot be read", { scenes: [{ ...ok, clipAudio: true, videoUrl: "clip.mp4" }] }, CLIP_AUDIO_UNREADABLE],
    // Without strict media the same failures draw the brand design instead,
    // and without WebCodecs the render goes on to the real-time recorder.
    ["a missing image, not strict", { scenes: [{ ...ok, visual: "missing.png" }] }, NO_RECORDING],
    ["a clip that did not load, not strict", { scenes: [{ ...ok, visual: null, videoUrl: "clip.mp4" }] }, NO_RECORDING],
    ["a clip falling back to its still", { strictMedia: true, scenes: [{ ...ok, videoUrl: "clip.mp4" }] }, MIX_FAILED],
  ])("%s", async (_, o, message) => {
    stub();
    await expect(renderZemReel({ scenes: [], ...o })).rejects.toThrow(message);
  });

  it("a cancelled render says so, even when strict media would have failed", async () => {
    stub();
    const ac = new AbortController();
    ac.abort();
    await expect(renderZemReel({ strictMedia: true, signal: ac.signal, scenes: [{ ...ok, visual: "missing.png" }] })).rejects.toMatchObject({ name: "AbortError", message: "Render cancelled." });
  });
});

describe("the simple renderer with clips", () => {
  it.each([
    ["narrated motion without an AAC encoder is refused before any work", [{ videoUrl: "clip.mp4", audio: "v.wav" }], NO_MOTION_AND_NARRATION],
    // Stills are recorded in real time; this page has no recorder.
    ["stills with voices go to the recorder", [{ imageUrl: "a.png", audio: "v.wav" }], EPISODE_NO_RECORDING],
    ["a clip with an unvoiced scene is not held to strict media", [{ videoUrl: "clip.mp4", audio: "v.wav" }, { imageUrl: "a.png" }], EPISODE_NO_RECORDING],
  ])("%s", async (_, scenes, message) => {
    vi.stubGlobal("fetch", async () => new Response("", { status: 404 }));
    vi.stubGlobal("OfflineAudioContext", class {});
    vi.stubGlobal("VideoEncoder", { isConfigSupported: async (c: { codec: string }) => ({ supported: c.codec === "avc1.42E028" }) });
    vi.stubGlobal("AudioEncoder", { isConfigSupported: async () => ({ supported: false }) });
    if (message !== NO_MOTION_AND_NARRATION) vi.stubGlobal("VideoEncoder", undefined);
    await expect(renderEpisodeInBrowser({ scenes })).rejects.toThrow(message);
  });
});
