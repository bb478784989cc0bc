import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const state = vi.hoisted(() => ({ support: null as null | { codec: string; audio: boolean }, ffmpeg: true, rendered: 0, reel: 0 }));
vi.mock("../../lib/runMode", () => ({ isDesktop: true }));
vi.mock("./reel/reelEngine", () => ({
  webCodecsSupport: async () => state.support,
  renderZemReel: async () => (state.reel++, { blob: new Blob([new Uint8Array(2048)]), extension: "mp4", mimeType: "video/mp4", seconds: 1 }),
}));
vi.mock("./render", () => ({
  isRenderAvailable: () => true,
  detectFfmpeg: async () => ({ installed: state.ffmpeg, path: "/usr/bin/ffmpeg", version: "5" }),
  renderEpisode: async (o: { outputPath: string }) => (state.rendered++, { success: true, cancelled: false, outputPath: o.outputPath, error: null }),
}));
vi.mock("../../lib/nativeCommands", () => ({
  creatorFfmpeg: { homeDir: async () => "/home/u", videosDir: async () => "/home/u/Videos/Zemora" },
  localRuntime: { status: async () => null },
  saveCreatorVideo: async (_b: Uint8Array, name: string) => `/home/u/Videos/Zemora/${name}`,
}));

import { fakeServer } from "../connectors/fakeServer.test-support";
import { BROWSER_NO_RECORD_DESKTOP, createCreatorRuntime } from "./runtime";
import { runCreatorPipeline, type RenderRequest } from "./pipeline";

const request = (engine: "design" | "clips"): RenderRequest => ({ scenes: [], outputPath: "/home/u/Videos/Zemora/r.mp4", bgm: null, engine, visuals: [], design: "showcase", transition: "slide", brand: null, onProgress: () => {} });

beforeEach(() => Object.assign(state, { support: null, ffmpeg: true, rendered: 0, reel: 0 }));

describe("choosing the renderer", () => {
  it.each([
    ["no page encoder: FFmpeg renders", null, true, "auto", "design", { rendered: 1, reel: 0 }],
    ["a page encoder renders a designed reel", { codec: "avc1.42E028", audio: true }, true, "auto", "design", { rendered: 0, reel: 1 }],
    // Its MP4 would have no sound: FFmpeg makes the reel with it.
    ["a page encoder without AAC leaves the reel to FFmpeg", { codec: "avc1.42E028", audio: false }, true, "auto", "design", { rendered: 1, reel: 0 }],
    ["this window only, even without AAC", { codec: "avc1.42E028", audio: false }, true, "browser", "design", { rendered: 0, reel: 1 }],
    ["clips always go to FFmpeg", { codec: "avc1.42E028", audio: false }, true, "auto", "clips", { rendered: 1, reel: 0 }],
    ["FFmpeg chosen", { codec: "avc1.42E028", audio: false }, true, "ffmpeg", "design", { rendered: 1, reel: 0 }],
  ] as const)("%s", async (_w, support, ffmpeg, renderWith, engine, counts) => {
    Object.assign(state, { support, ffmpeg });
    const out = await createCreatorRuntime({ renderWith }).render(request(engine));
    expect(out.success).toBe(true);
    expect({ rendered: state.rendered, reel: state.reel }).toEqual(counts);
  });

  it("says honestly that nothing can record when neither renderer is there", async () => {
    state.ffmpeg = false;
    expect(await createCreatorRuntime().render(request("design"))).toEqual({ success: true, isPreviewOnly: true, outputPath: null, note: BROWSER_NO_RECORD_DESKTOP });
  });

  it("saves the page's MP4 through the native save and puts reels under Videos/Zemora", async () => {
    state.support = { codec: "avc1.42E028", audio: true };
    const rt = createCreatorRuntime();
    expect(await rt.render(request("design"))).toMatchObject({ success: true, outputPath: "/home/u/Videos/Zemora/r.mp4" });
    expect(await rt.outputPath("x.mp4")).toBe("/home/u/Videos/Zemora/x.mp4");
  });
});

describe("the studio's own runs and cloud video", () => {
  const MP4 = "\u0000\u0000\u0000\u0018ftypmp42\u0000\u0000\u0000\u0000mp42isom";
  const KEY = "AIza-runtime-test-key-0123456789";
  const PNG = "data:image/png;base64,iVBORw0KGgo=";
  let api: Awaited<ReturnType<typeof fakeServer>>;
  let veoUp = true;

  beforeAll(async () => {
    api = await fakeServer((req) => {
      // The first Veo model is gone; the next one makes the clip.
      if (req.path === "/v1beta/models/veo-2.0-generate-001:predictLongRunning") return { status: 404, body: { error: { message: "model is not found" } } };
      if (req.path === "/v1beta/models/veo-2.0-generate-preview:predictLongRunning") return veoUp ? { body: { name: "operations/op1" } } : { status: 429, body: { error: { message: "quota used up" } } };
      if (req.path === "/v1beta/models/veo-2.0:predictLongRunning") return { status: 429, body: { error: { message: "quota used up" } } };
      if (req.path === "/v1beta/operations/op1") return { body: { done: true, response: { generateVideoResponse: { generatedSamples: [{ video: { uri: `${api.url}/files/clip.mp4` } }] } } } };
      if (req.path === "/files/clip.mp4") return { body: MP4, headers: { "content-type": "video/mp4" } };
      return { status: 500, body: { error: "unexpected" } };
    });
    URL.createObjectURL = vi.fn(() => "blob:cloud-clip");
  });
  afterAll(() => api.close());

  const manager = { getAll: () => [{ id: "g1", provider: "gemini" }], keyOf: () => KEY };
  const plan = { topic: "teak sofas", durationSeconds: 15, language: "en", format: "reel", storyboard: ["One", "Two", "Three"], productImage: PNG, mixedVisuals: true } as never;
  const run = (o: Parameters<typeof createCreatorRuntime>[0]) => {
    const deps = createCreatorRuntime({ renderWith: "ffmpeg", video: { geminiBase: api.url, sleep: async () => {} }, ...o });
    return runCreatorPipeline(plan, { ...deps, synthesizeVoice: undefined }, () => {}, {});
  };

  it("a scene that takes a clip goes through the cloud routes in order, its key only on the API's origin", async () => {
    veoUp = true;
    api.clear();
    const out = await run({ manager: manager as never });
    expect(out.report.scenes.map((s) => s.visual)).toEqual(["image:mixed-still", "video:veo:veo-2.0-generate-preview", "image:mixed-still"]);
    expect(out.scenes[1]!.videoUrl).toBe("blob:cloud-clip");
    expect(out.report.outputType).toBe("mixed-video-and-photos");
    const submitted = api.seen.filter((r) => r.path.endsWith(":predictLongRunning"));
    expect(submitted.map((r) => r.path.split("/").pop())).toEqual(["veo-2.0-generate-001:predictLongRunning", "veo-2.0-generate-preview:predictLongRunning"]);
    expect(JSON.parse(submitted[1]!.body).parameters).toEqual({ aspectRatio: "9:16", durationSeconds: 6 });
    expect(api.seen.every((r) => r.headers["x-goog-api-key"] === KEY)).toBe(true);
  });

  it("every route failing falls back to a picture and says why; a local-only run never calls the cloud", async () => {
    veoUp = false;
    api.clear();
    const out = await run({ manager: manager as never, generateImage: async () => ({ url: PNG, provider: "local" }) });
    expect(out.report.scenes[1]!.visual).toBe("image:local");
    expect(out.report.scenes[1]!.fallbacks[0]).toMatch(/^video failed: No video route worked \(veo:veo-2\.0-generate-001: not found \| veo:veo-2\.0-generate-preview: quota used up/);

    api.clear();
    const local = await run({ manager: manager as never, localOnly: true, generateImage: async () => ({ url: PNG, provider: "local" }) });
    expect(local.report.scenes[1]!.visual).toBe("image:local");
    expect(local.report.scenes[1]!.videoUrl).toBeNull();
    expect(api.seen).toHaveLength(0);
  });
});
