import { describe, expect, it, vi } from "vitest";
import { applyConsistency, buildDramaScenes, buildNarrationStoryboard, creatorRequest, createProductAsset, fetchMediaBlobUrl, managedCreatorVideo, mediaRequest, planEpisodes } from "./service";
import { generateImageToVideo, generateNarration, generateVideo, resultHeaders, submitLipSync, veoModels, type SpeechRoute } from "./cloudVideo";

const base = "https://api.zemora.example";

describe("the creator service client", () => {
  it("runs the managed video task as the last cloud route, signed in only", async () => {
    expect(managedCreatorVideo({ base, token: null })).toBeNull();
    const seen: string[] = [];
    const fetcher = vi.fn(async (url: string, init?: RequestInit) => {
      seen.push(`${init?.method ?? "GET"} ${url} ${(init?.headers as Record<string, string>)?.authorization ?? ""}`);
      if (url.endsWith("/api/creator/tasks")) return Response.json({ id: 41 });
      if (url.endsWith("/api/creator/tasks/41")) return Response.json({ status: "completed", result: { url: "clips/41.mp4" } });
      return new Response(new Blob(["\u0000\u0000\u0000\u0018ftypmp42"]), { status: 200 });
    });
    URL.createObjectURL = vi.fn(() => "blob:managed");
    const managed = managedCreatorVideo({ base, token: "t", fetcher: fetcher as never });
    const out = await generateVideo({ prompt: "a teak sofa" }, [], { managed, sleep: async () => {} });
    expect(out).toEqual({ videoUri: "blob:managed", route: "managed:video_clip", mode: "managed" });
    expect(seen).toEqual([
      `POST ${base}/api/creator/tasks Bearer t`,
      `GET ${base}/api/creator/tasks/41 Bearer t`,
      `GET ${base}/api/creator/media/clips/41.mp4 Bearer t`,
    ]);
  });

  it("says the address is unset before any request", async () => {
    const fetcher = vi.fn();
    await expect(creatorRequest("GET", "/projects", undefined, { base: "", fetcher: fetcher as never, token: null })).rejects.toThrow("The Zemora server address is not set (setting apiBase).");
    expect(fetcher).not.toHaveBeenCalled();
  });

  it.each([
    ["DELETE", "/assets/a1", "/api/creator/assets/a1/delete"],
    ["PATCH", "/assets/a1", "/api/creator/assets/a1/update"],
    ["PUT", "/assets/a1", "/api/creator/assets/a1/update"],
    ["GET", "/projects?limit=5", "/api/creator/projects?limit=5"],
  ])("%s %s goes to %s", async (method, path, sent) => {
    const fetcher = vi.fn(async () => Response.json({ ok: 1 }));
    await creatorRequest(method, path, method === "GET" ? undefined : {}, { base, token: "t", fetcher: fetcher as never });
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(base + sent);
    expect(init.method).toBe(method === "GET" ? "GET" : "POST");
    expect((init.headers as Record<string, string>).authorization).toBe("Bearer t");
  });

  it.each([
    [async () => Promise.reject(new TypeError("refused")), "Cannot reach the Creator Studio service. refused"],
    [async () => Response.json({ error: "Quota exceeded" }, { status: 402 }), "Quota exceeded"],
    [async () => new Response("oops", { status: 500 }), "Creator Studio request failed (HTTP 500)"],
  ])("%#: names the failure", async (fetcher, message) => {
    await expect(creatorRequest("GET", "/projects", undefined, { base, token: "t", fetcher: fetcher as never })).rejects.toThrow(message);
  });

  it.each([
    ["scenes/1.png", `${base}/api/creator/media/scenes/1.png`, true],
    [`${base}/api/creator/media/x.png`, `${base}/api/creator/media/x.png`, true],
    ["https://cdn.elsewhere.example/x.png", "https://cdn.elsewhere.example/x.png", false],
    ["//cdn.elsewhere.example/x.png", "https://cdn.elsewhere.example/x.png", false],
    ["http://api.zemora.example/x.png", "http://api.zemora.example/x.png", false],
  ])("media %s is read from %s (token: %s)", (path, url, withToken) => {
    expect(mediaRequest(path, { base })).toEqual({ url, withToken });
  });

  it("fetches foreign media without the bearer", async () => {
    const fetcher = vi.fn(async () => new Response(new Blob(["x"])));
    URL.createObjectURL = vi.fn(() => "blob:x");
    await fetchMediaBlobUrl("https://cdn.elsewhere.example/x.png", { base, token: "secret", fetcher: fetcher as never });
    expect((fetcher.mock.calls[0] as unknown as [string, RequestInit])[1].headers).toEqual({});
  });

  it("keeps a storyboard scene's picture and voice when its words did not change", async () => {
    const calls: Array<[string, unknown]> = [];
    const fetcher = vi.fn(async (url: string, init: RequestInit) => {
      calls.push([url, init.body ? JSON.parse(String(init.body)) : null]);
      return Response.json(url.endsWith("/pipeline/narration") ? { storyboard: [{ narration: "same" }, { narration: "new" }] } : {});
    });
    const d = { base, token: "t", fetcher: fetcher as never };
    await expect(buildNarrationStoryboard({ project: { id: "p" }, episode: { id: "e" }, sourceText: " " }, d)).rejects.toThrow("Paste some narration text first.");
    const script = await buildNarrationStoryboard({ project: { id: "p" }, episode: { id: "e", script_json: { storyboard: [{ narration: "same", imageUrl: "i.png", audioUrl: "a.mp3" }] } }, sourceText: "text" }, d);
    expect(script.storyboard).toEqual([{ narration: "same", imageUrl: "i.png", audioUrl: "a.mp3" }, { narration: "new" }]);
    expect(calls.at(-1)![0]).toBe(`${base}/api/creator/projects/p/episodes/e/update`);
    await expect(createProductAsset({ name: "" }, d)).rejects.toThrow("Product name is required.");
  });
});

describe("drama and consistency", () => {
  it("splits 5 scenes into episodes of 3 and 2, each numbered from 1", () => {
    const scenes = buildDramaScenes(Array.from({ length: 5 }, (_, i) => ({ narration: `n${i}` })));
    expect(planEpisodes(scenes, 2).map((e) => e.map((s) => s.order))).toEqual([[1, 2, 3], [1, 2]]);
    expect(planEpisodes(scenes, 9).length).toBe(5);
    expect(planEpisodes(scenes, 0).length).toBe(1);
  });

  it("builds drama scenes with short captions and the known location only", () => {
    const [a, b] = buildDramaScenes([{ narration: "x".repeat(100), location: "the fort", charactersPresent: ["Ravi"] }, { narration: "short" }], "noir");
    expect(a!.caption).toBe("x".repeat(87) + "...");
    expect(a!.visualDirection).toBe("noir shot at the fort, featuring Ravi");
    expect(b!.assetPrompt).toBe("short, noir style, no text or captions in the image");
    expect(b!.visualDirection).toBe("noir shot at an unspecified location, featuring the scene's characters");
  });

  it.each([
    ["Ravi's sword shines", 'Character "Ravi": tall, scar'],
    ["the Blue Lantern glows", 'Prop "Old Blue Lantern": brass'],
    ["nobody here", 'Character "Ravi": tall, scar'],
  ])("%s", (sceneText, phrase) => {
    const assets = [
      { name: "Ravi", assetType: "character", definition_json: JSON.stringify({ lockedLook: "tall, scar" }) },
      { name: "Old Blue Lantern", assetType: "prop", description: "brass" },
      { name: "Nameless", assetType: "prop" },
    ];
    expect(applyConsistency("A shot", { sceneText, assets, style: "noir" })).toBe(`A shot Keep these exactly consistent — ${phrase} Style: noir. Same style in every scene.`);
  });
});

describe("cloud video", () => {
  it.each([
    ["veo-3.1-fast", ["veo-2.0-generate-001", "veo-2.0-generate-preview", "veo-2.0"]],
    ["veo-2.0", ["veo-2.0", "veo-2.0-generate-001", "veo-2.0-generate-preview"]],
    [undefined, ["veo-2.0-generate-001", "veo-2.0-generate-preview", "veo-2.0"]],
  ])("model %s tries %j", (model, list) => expect(veoModels(model)).toEqual(list));

  it.each([
    ["https://generativelanguage.googleapis.com/v1beta/files/x:download", { "x-goog-api-key": "k" }],
    ["https://storage.elsewhere.example/x.mp4", {}],
    ["http://generativelanguage.googleapis.com/x", {}],
  ])("the key goes with %s only on the API's origin", (url, headers) => {
    expect(resultHeaders(url, "https://generativelanguage.googleapis.com", "k")).toEqual(headers);
  });

  it("moves past a model answering 404 and downloads a foreign-hosted result without the key", async () => {
    const api = "http://127.0.0.1:9";
    const seen: Array<[string, Record<string, string>]> = [];
    const fetcher = vi.fn(async (url: string, init: RequestInit = {}) => {
      seen.push([url, (init.headers ?? {}) as Record<string, string>]);
      if (url.includes("veo-2.0-generate-001")) return Response.json({ error: { message: "models/x is not found" } }, { status: 404 });
      if (url.includes(":predictLongRunning")) return Response.json({ name: "operations/op1" });
      if (url.endsWith("operations/op1")) return Response.json({ done: true, response: { generateVideoResponse: { generatedSamples: [{ video: { uri: "https://cdn.elsewhere.example/v.mp4" } }] } } });
      return new Response(new Blob(["mp4"]));
    });
    URL.createObjectURL = vi.fn(() => "blob:v");
    const r = await generateVideo({ prompt: "sofa" }, [{ provider: "gemini", apiKey: "secret-key", model: "veo-3.1" }], { fetcher: fetcher as never, sleep: async () => {}, geminiBase: api });
    expect(r).toEqual({ videoUri: "blob:v", route: "veo:veo-2.0-generate-preview", mode: "byok" });
    const download = seen.find(([u]) => u.startsWith("https://cdn.elsewhere.example"))!;
    expect(download[1]).toEqual({});
    await expect(generateVideo({ prompt: " " }, [])).rejects.toThrow("Video prompt is required.");
    await expect(generateVideo({ prompt: "x" }, [])).rejects.toThrow("No video route worked (no video-capable account is connected)");
  });

  it.each([
    [{ allowCloudVideo: false, image: "data:image/png;base64,x" }, "Cloud video cost approval is required."],
    [{ allowCloudVideo: true, image: "data:image/gif;base64,x" }, "Image-to-video requires a PNG/JPEG source under 6 MB."],
    [{ allowCloudVideo: true, image: "data:image/png;base64,x", provider: "huggingface", seconds: 8 }, "longer than 6 seconds"],
  ])("%#: image-to-video refuses", async (o, message) => {
    await expect(generateImageToVideo({ prompt: "p", ...o })).rejects.toThrow(message);
  });
});

describe("voice-over and lip-sync", () => {
  const route = (name: string, out: Blob | null | Error, mode: "byok" | "managed" = "byok"): SpeechRoute => ({ name, mode, speak: async () => (out instanceof Error ? Promise.reject(out) : out) });
  const clip = new Blob([new Uint8Array(4)], { type: "audio/mpeg" });
  it.each([
    ["English tries the key first", "Hello", { key: route("key", clip), local: route("local", clip) }, "key"],
    ["Telugu tries the local engine first", "నమస్తే", { key: route("key", clip), local: route("local", clip) }, "local"],
    ["an empty answer counts as a failure", "Hello", { key: route("key", new Blob([])), local: route("local", clip) }, "local"],
    ["the account service comes last", "Hello", { key: route("key", new Error("401")), managed: route("managed", clip, "managed") }, "managed"],
  ])("%s", async (_w, text, routes, winner) => {
    URL.createObjectURL = vi.fn(() => "blob:a");
    expect((await generateNarration({ text }, routes)).route).toBe(winner);
  });

  it("names every route that failed", async () => {
    await expect(generateNarration({ text: "Hi" }, { key: route("key", new Error("401")) })).rejects.toThrow("Voice-over could not be generated. Tried: key (401).");
    await expect(generateNarration({ text: "" }, {})).rejects.toThrow("Narration text is required.");
  });

  it.each([
    [{ model: "wav2lip-local" }, "A face photo and a voice clip are required for lip-sync."],
    [{ model: "heygen" }, "Lip-sync provider heygen is not connected through this adapter."],
    // With both, the talking-photo renderer answers, as the engine.
    [{ model: "zem-lipsync", faceImage: "data:image/png;base64,AAAA", audioUrl: "blob:voice" }, "Zem LipSync Engine: The face landmark model is not shipped in this build"],
  ])("%#: lip-sync refuses", async (o, message) => {
    await expect(submitLipSync(o)).rejects.toThrow(message);
  });

  it("the simulation is marked as such", async () => {
    expect(await submitLipSync({ faceImage: null })).toMatchObject({ status: "completed", videoUrl: "/logo-512.png", isSimulated: true });
  });
});
