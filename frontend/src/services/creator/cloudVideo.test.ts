// The cloud video routes against loopback fakes: each provider's protocol,
// the order routes are tried in, and keys kept to their own origin.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { fakeServer } from "../connectors/fakeServer.test-support";
import { generateImageToVideo, generateVideo, hfImageToVideoFrames, videoAccountsOf } from "./cloudVideo";

const MP4 = "\u0000\u0000\u0000\u0018ftypmp42\u0000\u0000\u0000\u0000mp42isom";
const GIF = "GIF89a\u0001\u0000\u0001\u0000";
const HF_KEY = "hf_abcdefghijklmnopqrstuvwx";

let cdn: Awaited<ReturnType<typeof fakeServer>>;
let api: Awaited<ReturnType<typeof fakeServer>>;
let hfAnswer: "gif" | "mp4" = "gif";

beforeAll(async () => {
  cdn = await fakeServer(() => ({ body: MP4, headers: { "content-type": "video/mp4" } }));
  api = await fakeServer((req) => {
    // Veo: every model is missing.
    if (req.path.includes(":predictLongRunning")) return { status: 404, body: { error: { message: "models/x is not found" } } };
    // Higgsfield: accepted, then failed.
    if (req.path === "/veo3.1/fast" && req.method === "POST") return { body: { request_id: "r1" } };
    if (req.path === "/requests/r1/status") return { body: { status: "failed", error: "quota used up" } };
    // Higgsfield with its own model: completed, the clip on another host.
    if (req.path === "/kling/pro" && req.method === "POST") return { body: { request_id: "r2" } };
    if (req.path === "/requests/r2/status") return { body: { status: "completed", video: { url: `${cdn.url}/clip.mp4` } } };
    if (req.path.startsWith("/fal-ai/")) return hfAnswer === "gif" ? { body: GIF, headers: { "content-type": "image/gif" } } : { body: MP4, headers: { "content-type": "video/mp4" } };
    return { status: 500, body: { error: "unexpected" } };
  });
  URL.createObjectURL = vi.fn(() => "blob:clip");
});

afterAll(async () => {
  await api.close();
  await cdn.close();
});

const deps = () => ({ sleep: async () => {}, geminiBase: api.url, higgsfieldBase: api.url, huggingfaceBase: api.url });

describe("cloud video routes", () => {
  it("goes Veo (every model 404) → Higgsfield (failed) → Hugging Face (GIF bytes) → the managed task, each key on its own origin", async () => {
    api.clear();
    hfAnswer = "gif";
    const managed = { createTask: vi.fn(async () => ({ id: "t1" })), getTask: vi.fn(async () => ({ status: "completed", result: { url: "/media/t1.mp4" } })), mediaUrl: vi.fn(async () => "blob:managed") };
    const r = await generateVideo(
      { prompt: "teak sofa" },
      [
        { provider: "gemini", apiKey: "veo-key" },
        { provider: "higgsfield", apiKey: "hf-key-1" },
        { provider: "huggingface", apiKey: HF_KEY },
        { provider: "huggingface", apiKey: "not-a-token" },
      ],
      { ...deps(), managed },
    );
    expect(r).toEqual({ videoUri: "blob:managed", route: "managed:video_clip", mode: "managed" });
    const paths = api.seen.map((s) => `${s.method} ${s.path}`);
    expect(paths).toEqual([
      "POST /v1beta/models/veo-2.0-generate-001:predictLongRunning",
      "POST /v1beta/models/veo-2.0-generate-preview:predictLongRunning",
      "POST /v1beta/models/veo-2.0:predictLongRunning",
      "POST /veo3.1/fast",
      "GET /requests/r1/status",
      `POST /fal-ai/fal-ai/wan/v2.2-5b/text-to-video`,
    ]);
    expect(api.seen.slice(0, 3).every((s) => s.headers["x-goog-api-key"] === "veo-key" && !s.headers.authorization)).toBe(true);
    expect(api.seen.slice(3, 5).every((s) => s.headers.authorization === "Key hf-key-1" && !s.headers["x-goog-api-key"])).toBe(true);
    expect(api.seen[5]!.headers.authorization).toBe(`Bearer ${HF_KEY}`);
    expect(JSON.parse(api.seen[3]!.body)).toEqual({ prompt: "teak sofa", aspect_ratio: "9:16", duration: 6 });
    expect(managed.createTask).toHaveBeenCalledWith({ taskType: "video_clip", mediaType: "video", payload: { prompt: "teak sofa", aspectRatio: "9:16", durationSeconds: 6 } });
  });

  it("fetches a clip hosted elsewhere without the provider's key, and names every failed route", async () => {
    api.clear();
    cdn.clear();
    const r = await generateVideo({ prompt: "chair" }, [{ provider: "higgsfield", apiKey: "hf-key-2", model: "kling/pro" }], deps());
    expect(r.route).toBe("higgsfield:kling/pro");
    expect(cdn.seen).toHaveLength(1);
    expect(cdn.seen[0]!.headers.authorization).toBeUndefined();

    hfAnswer = "gif";
    await expect(generateVideo({ prompt: "chair" }, [{ provider: "gemini", apiKey: "k", model: "veo-2.0" }, { provider: "huggingface", apiKey: HF_KEY }, { provider: "runway", apiKey: "x" }], deps())).rejects.toThrow(
      "No video route worked (veo:veo-2.0: not found | veo:veo-2.0-generate-001: not found | veo:veo-2.0-generate-preview: not found | runway: no verified video adapter here | huggingface:fal-ai/wan/v2.2-5b/text-to-video: the provider returned a non-MP4 artifact)",
    );
  });

  it("animates a still through Hugging Face with the frame count for the scene's seconds", async () => {
    api.clear();
    hfAnswer = "mp4";
    const png = `data:image/png;base64,${btoa("\u0089PNG")}`;
    const r = await generateImageToVideo({ image: png, prompt: "sofa", seconds: 5, provider: "huggingface", allowCloudVideo: true }, [{ provider: "huggingface", apiKey: HF_KEY }], { huggingfaceBase: api.url });
    expect(r).toEqual({ videoUri: "blob:clip", route: "huggingface:fal-ai/wan/v2.2-a14b/image-to-video" });
    expect(JSON.parse(api.seen[0]!.body)).toMatchObject({ aspect_ratio: "9:16", resolution: "720p", frames_per_second: 16, num_frames: 81 });
    expect([1, 4, 6, 20].map(hfImageToVideoFrames)).toEqual([17, 65, 97, 161]);
    await expect(generateImageToVideo({ image: png, prompt: "sofa", provider: "huggingface", allowCloudVideo: true }, [])).rejects.toThrow("Connect a Hugging Face token");
    await expect(generateImageToVideo({ image: png, prompt: "sofa", provider: "gemini", allowCloudVideo: true })).rejects.toThrow("This provider does not have a verified image-to-video adapter.");
  });

  it("reads the video accounts of the provider manager with their keys", () => {
    const manager = {
      getAll: () => [
        { id: "a", provider: "openai" },
        { id: "b", provider: "gemini", model: "veo-2.0" },
        { id: "c", provider: "huggingface" },
        { id: "d", provider: "higgsfield" },
      ],
      keyOf: (id: string) => ({ b: "kb", c: HF_KEY })[id],
    };
    expect(videoAccountsOf(manager)).toEqual([
      { provider: "gemini", apiKey: "kb", model: "veo-2.0", baseUrl: undefined },
      { provider: "huggingface", apiKey: HF_KEY, model: undefined, baseUrl: undefined },
    ]);
    expect(videoAccountsOf(null)).toEqual([]);
  });
});
