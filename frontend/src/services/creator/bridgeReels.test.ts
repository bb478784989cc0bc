// The bridge's reel jobs through the creator pipeline: from a claimed job
// to the worker's updates, with stand-ins for the engines and the render.
import { describe, expect, it, vi } from "vitest";
import { MotionNotReady } from "../creative/generation";
import { reelPipelineRequest, reelTick } from "../corvanta/workers";
import { createBridgeReelPipeline, motionPrompt, MOTION_NOT_READY, type BridgeReelDeps } from "./bridgeReels";
import type { RenderRequest } from "./pipeline";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

function stand(over: Partial<BridgeReelDeps> = {}) {
  const renders: RenderRequest[] = [];
  const d: BridgeReelDeps = {
    ensureEngine: vi.fn(async () => {}),
    generateImage: vi.fn(async () => ({ url: PNG, provider: "sd-cpp" })),
    synthesize: vi.fn(async () => new Blob(["RIFF"], { type: "audio/wav" })),
    motion: vi.fn(async () => ({ videoUri: "blob:motion", route: "local-ltx-i2v" })),
    probeMotion: vi.fn(async () => ({})),
    render: async (r) => (renders.push(r), { success: true, outputPath: "/home/u/Videos/Zemora/reel.mp4" }),
    outputPath: (name) => `/home/u/Videos/Zemora/${name}`,
    ...over,
  };
  return { d, renders };
}

async function runJob(request: Record<string, unknown>, d: BridgeReelDeps) {
  const updates: Record<string, unknown>[] = [];
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === "creative_reel_claim") return { id: "job-1", request };
    if (cmd === "creative_reel_update") updates.push(args!);
    if (cmd === "creative_reel_cancelled") return false;
    return null;
  });
  const worker = reelTick({ invoke: invoke as never, pipeline: createBridgeReelPipeline(d), diagnostic: () => {}, setInterval: () => 0, clearInterval: () => {} });
  await worker.tick();
  return updates;
}

describe("bridge reel jobs through the creator pipeline", () => {
  it("a storyboard job renders without writing a script and reports done with the saved path", async () => {
    const { d, renders } = stand();
    const updates = await runJob({ topic: "teak sofas", durationSeconds: 10, storyboard: "Meet the sofa\nSolid teak\nOrder today", productImage: PNG, visualMode: "photo-animation" }, d);
    expect(d.ensureEngine).toHaveBeenCalledTimes(2);
    expect(vi.mocked(d.ensureEngine!).mock.calls.map((c) => c[0])).toEqual(["voice", "image"]);
    const done = updates.at(-1)!;
    expect(done).toMatchObject({ id: "job-1", stage: "done", message: "MP4 saved on this PC.", outputPath: "/home/u/Videos/Zemora/reel.mp4" });
    expect((done.report as { outputType: string }).outputType).toBe("designed-reel");
    expect(updates.map((u) => u.stage)).toContain("voice");
    expect(updates.some((u) => String(u.message).startsWith("Using your 3-line storyboard"))).toBe(true);
    expect(renders[0]!.scenes.map((s) => s.narration)).toEqual(["Meet the sofa", "Solid teak", "Order today"]);
    expect(renders[0]!.scenes.every((s) => s.audio instanceof Blob)).toBe(true);
  });

  it("a mixed job ensures the motion engine, keeps stills at both ends and animates the middle with the motion prompt", async () => {
    const { d, renders } = stand();
    const updates = await runJob({ topic: "oak chairs", durationSeconds: 10, storyboard: ["One", "Two", "Three"], productImage: PNG, visualMode: "mixed" }, d);
    expect(updates.at(-1)!.stage).toBe("done");
    expect(vi.mocked(d.ensureEngine!).mock.calls.map((c) => c[0])).toEqual(["voice", "image", "motion"]);
    const scenes = renders[0]!.scenes;
    expect(scenes.map((s) => (s.videoUrl ? "video" : "still"))).toEqual(["still", "video", "still"]);
    const call = vi.mocked(d.motion!).mock.calls[0]![0];
    expect(call.image).toBe(PNG);
    expect(call.prompt).toBe(motionPrompt(scenes[1]!.visualPrompt, 1));
    expect(call.prompt).toContain("Close-up material/detail shot");
    expect((updates.at(-1)!.report as { outputType: string }).outputType).toBe("mixed-video-and-photos");
  });

  it("motion that is not ready stops the job unless cloud video is allowed, then animates in the cloud", async () => {
    const notReady = { probeMotion: async () => Promise.reject(new MotionNotReady("missing models")), motion: async () => Promise.reject(new MotionNotReady("missing models")) };
    const refused = stand(notReady);
    const stopped = await runJob({ topic: "lamps", durationSeconds: 10, storyboard: ["a", "b", "c"], productImage: PNG, visualMode: "ai-motion" }, refused.d);
    expect(stopped.at(-1)).toMatchObject({ stage: "error", message: `${MOTION_NOT_READY} missing models` });
    expect(refused.renders).toHaveLength(0);

    const imageToVideo = vi.fn(async () => ({ videoUri: "blob:cloud", route: "huggingface:wan" }));
    const cloud = stand({ ...notReady, imageToVideo: imageToVideo as never });
    const done = await runJob({ topic: "lamps", durationSeconds: 10, storyboard: ["a", "b", "c"], productImage: PNG, visualMode: "ai-motion", allowCloudVideo: true, cloudVideoProvider: "huggingface" }, cloud.d);
    expect(done.at(-1)!.stage).toBe("done");
    expect(imageToVideo).toHaveBeenCalledTimes(3);
    expect(imageToVideo.mock.calls[0]![0]).toMatchObject({ provider: "huggingface", allowCloudVideo: true, image: PNG });
    expect(cloud.renders[0]!.scenes.every((s) => s.videoUrl === "blob:cloud")).toBe(true);
  });

  it("a voice engine that answers nothing fails the job: the bridge asks for a voice", async () => {
    const { d } = stand({ synthesize: async () => Promise.reject(new Error("Phonara did not return audio.")) });
    const updates = await runJob({ topic: "rugs", durationSeconds: 10, storyboard: ["a", "b", "c"], productImage: PNG }, d);
    expect(updates.at(-1)).toMatchObject({ stage: "error", message: "Narration unavailable: Phonara did not return audio." });
  });

  it("the worker's request keeps only data, whatever the job carries", () => {
    const r = reelPipelineRequest({ topic: 5, storyboard: ["  x ", ""], visualMode: "mixed", captions: "", allowCloudVideo: "yes", visualPrompt: "p".repeat(700) }, new AbortController().signal);
    expect(r).toMatchObject({ topic: "5", storyboard: ["x"], requireMotion: true, mixedVisuals: true, requireAiScript: false, captions: "subtitles", allowCloudVideo: false });
    expect(r.visualPrompt).toHaveLength(600);
  });
});
