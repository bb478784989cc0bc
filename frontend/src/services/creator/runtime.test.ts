import { beforeEach, describe, expect, it, vi } from "vitest";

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
  creatorFfmpeg: { homeDir: async () => "/home/u" },
  localRuntime: { status: async () => null },
  saveCreatorVideo: async (_b: Uint8Array, name: string) => `/home/u/Videos/Zemora/${name}`,
}));

import { BROWSER_NO_RECORD_DESKTOP, createCreatorRuntime } from "./runtime";
import type { RenderRequest } from "./pipeline";

const request = (engine: "design" | "clips"): RenderRequest => ({ scenes: [], outputPath: "/home/u/Videos/Zemora/r.mp4", bgm: null, engine, visuals: [], design: "showcase", transition: "slide", brand: null, onProgress: () => {} });

beforeEach(() => Object.assign(state, { support: null, ffmpeg: true, rendered: 0, reel: 0 }));

describe("choosing the renderer", () => {
  it.each([
    ["no page encoder: FFmpeg renders", null, true, "auto", "design", { rendered: 1, reel: 0 }],
    ["a page encoder renders a designed reel", { codec: "avc1.42E028", audio: false }, true, "auto", "design", { rendered: 0, reel: 1 }],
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
