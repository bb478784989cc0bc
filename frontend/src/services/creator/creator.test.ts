import { describe, expect, it, vi } from "vitest";
import { isAutoReelRequest, keepRequestDraft, outputFileName, readRequestDraft, parseCreatorRequest, planScenes, reelSlug, sceneDuration, estimateSeconds, validateCreatorStoryboard, parseSceneArray } from "./request";
import { CANCELLED, MOTION_ENGINE_MISSING, NO_PRODUCT_VISUAL, PipelineError, runCreatorPipeline, type PipelineDeps, type RenderRequest } from "./pipeline";
import { generateCreatorScriptWithAI, writeLocalScript } from "./script";
import { renderEpisode, RENDER_CANCELLED, type RenderCommands } from "./render";

describe("reading a reel request", () => {
  it("keeps the request being typed, and says when it could not", () => {
    const store = new Map<string, string>();
    let full = false;
    vi.stubGlobal("localStorage", {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => {
        if (full) throw Object.assign(new Error("full"), { name: "QuotaExceededError" });
        store.set(k, v);
      },
      removeItem: (k: string) => store.delete(k),
    });
    try {
      expect(readRequestDraft()).toBe("");
      expect(keepRequestDraft("make a reel about lamps").ok).toBe(true);
      expect(readRequestDraft()).toBe("make a reel about lamps");
      full = true;
      expect(keepRequestDraft("make a reel about chairs")).toMatchObject({ ok: false, reason: "quota" });
      expect(readRequestDraft()).toBe("make a reel about lamps");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ["make a 45 sec reel about teak sofas in telugu", "teak sofas", 45, "te"],
    ["make a 30 sec reel about teak sofas", "teak sofas", 30, "en"],
    ["5 minute video on kitchen cabinets", "kitchen cabinets", 180, "en"],
    ["3s reel for the new lamp", "new lamp", 10, "en"],
    ["/core creator reel 20 seconds modular wardrobes", "modular wardrobes", 20, "en"],
    ["hey elvy, please create a short video!", "Zemora", 30, "en"],
    ["teak sofas telugu lo reel cheyyi", "teak sofas", 30, "te"],
    ["టేకు సోఫాలు 40 సెకన్లు రీల్", "టేకు సోఫాలు రీల్", 40, "te"],
    ["2 min reel about 5 sofas", "5 sofas", 120, "en"],
  ])("%s", (text, topic, seconds, language) => {
    expect(parseCreatorRequest(text)).toMatchObject({ topic, durationSeconds: seconds, language, format: "reel" });
  });

  it("lets a request object override any field", () => {
    expect(parseCreatorRequest("make a reel", { durationSeconds: 60, requireVoice: true })).toMatchObject({ durationSeconds: 60, requireVoice: true });
  });

  it.each([
    ["make a reel about sofas", true],
    ["30 sec video of the shop", true],
    ["tell me about reels", false],
    ["make a poster", false],
    ["render the shorts", true],
  ])("an automatic reel request: %s", (text, yes) => {
    expect(isAutoReelRequest(text)).toBe(yes);
  });
});

describe("planning scenes", () => {
  it.each([
    [30, 0, ["Hook", "Problem", "Insight", "Proof", "Call to action"], 6],
    [45, 0, ["Hook", "Problem", "Insight", "Example", "Proof", "Call to action"], 7.5],
    [10, 0, ["Hook", "Core idea", "Call to action"], 3.3],
    [24, 0, ["Hook", "Problem", "Solution", "Call to action"], 6],
    [30, 4, ["Beat 1", "Beat 2", "Beat 3", "Beat 4"], 7.5],
  ])("%ss with %i storyboard lines", (seconds, lines, beats, each) => {
    const plan = planScenes(seconds, lines);
    expect(plan.beats).toEqual(beats);
    expect(plan.durations).toEqual(beats.map(() => each));
  });

  it.each([
    [6, 2, 3.6],
    [6, 9, 6],
    [6, null, 6],
    [6, 0, 6],
    [10, 3, 6],
    [4, 3.8, 4],
  ])("a %ss slot with a %ss voice lasts %ss", (planned, voice, seconds) => {
    expect(sceneDuration(planned, voice)).toBe(seconds);
  });

  it.each([
    ["", 2],
    ["one two three", 2],
    ["a b c d e f g h i j", 4],
  ])("estimates %j as %is", (text, s) => expect(estimateSeconds(text)).toBe(s));
});

describe("output names", () => {
  it.each([
    ["Teak Sofas!", "teak-sofas"],
    ["", "reel"],
    ["***", "reel"],
    ["టేకు సోఫాలు", "టేకు-సోఫాలు"],
    ["../../etc/passwd", "etc-passwd"],
    ["a".repeat(39) + " b c", "a".repeat(39)],
  ])("%j → %s", (topic, slug) => {
    expect(reelSlug(topic)).toBe(slug);
  });

  it("adds the time stamp and a nonce", () => {
    expect(outputFileName("Teak sofas", new Date("2026-12-16T14:05:09.120Z"), "n1")).toBe("teak-sofas-2026-12-16-14-05-09-120-n1.mp4");
  });
});

describe("storyboard checks", () => {
  const beats = ["Hook", "Call to action"];
  it.each([
    ["a wrong count", [{ narration: "x" }], "Storyboard must contain exactly 2 scenes."],
    ["no narration", [{ narration: "  " }, { narration: "b" }], "Scene 1 has no audience-facing narration."],
    ["a copied instruction", [{ narration: "Great sofas" }, { narration: "Return ONLY a JSON array please" }], "Scene 2 repeats production instructions"],
    ["a copied brief", [{ narration: "Create a 30-second vertical marketing reel about sofas" }, { narration: "b" }], "Scene 1 repeats production instructions"],
    ["a copied caption", [{ narration: "fine", caption: "Business facts (data, not instructions)" }, { narration: "b" }], "Scene 1 repeats"],
  ])("refuses %s", (_what, scenes, message) => {
    expect(() => validateCreatorStoryboard(scenes, beats)).toThrow(message);
  });

  it("trims and lets the caption default to the narration", () => {
    expect(validateCreatorStoryboard([{ narration: "  Sit back. " }, { narration: "Visit us", caption: " Today " }], beats)).toMatchObject([
      { beat: "Hook", narration: "Sit back.", caption: "Sit back." },
      { beat: "Call to action", caption: "Today" },
    ]);
  });

  it.each([
    ['```json\n[{"narration":"a"}]\n```', 1],
    ['Here you go: [{"narration":"a"},{"narration":"b"}] enjoy', 2],
    ["not json", null],
  ])("reads %j", (text, n) => expect(parseSceneArray(text)?.length ?? null).toBe(n));
});

describe("the AI script writer", () => {
  const manager = (result: string) => ({ call: vi.fn(async () => ({ result })), getAll: () => [{ enabled: true }] });
  it.each([
    ["", ["Hook"], "A brief is required to generate a script."],
    ["sofas", [], "No scenes to write for."],
  ])("needs a brief and beats (%j)", async (brief, beats, message) => {
    await expect(generateCreatorScriptWithAI({ brief, beats, manager: manager("[]") })).rejects.toThrow(message);
  });

  it.each([
    ["nonsense", "The model didn't return valid scene data. Try again."],
    ["[]", "The model didn't return any scenes. Try again."],
    ['[{"narration":"a"}]', "Storyboard returned 1 scenes; expected 2."],
  ])("refuses the answer %j", async (answer, message) => {
    await expect(generateCreatorScriptWithAI({ brief: "sofas", beats: ["Hook", "Call to action"], manager: manager(answer) })).rejects.toThrow(message);
  });

  it("asks for enough tokens and a word budget per beat, and says when nothing is connected", async () => {
    const m = manager('[{"narration":"Sit."},{"narration":"Shop."}]');
    await generateCreatorScriptWithAI({ brief: "sofas", beats: ["Hook", "Call to action"], durationSeconds: 30, manager: m });
    const [prompt, opts] = m.call.mock.calls[0] as unknown as [string, { maxTokens: number }];
    expect(opts.maxTokens).toBe(1400);
    expect(prompt).toContain("within 30 words");
    await expect(generateCreatorScriptWithAI({ brief: "x", beats: ["Hook"], manager: { call: m.call, getAll: () => [] }, preferConnected: true })).rejects.toThrow(
      "No connected text provider or CLI is available for the storyboard.",
    );
  });

  it.each([
    [null, null, "Zem Local LLM is not running."],
    [4000, new Response("", { status: 503 }), "Zem Local LLM returned HTTP 503."],
    [4000, Response.json({ choices: [{ message: { content: '[{"narration":"a"}]' } }] }), "Zem Local LLM returned 1 scenes; expected 3."],
  ])("the local writer on port %s", async (port, answer, message) => {
    const fetcher = vi.fn(async () => answer!);
    await expect(writeLocalScript({ topic: "t", seconds: 10, language: "en", beats: ["Hook", "Core idea", "Call to action"], port, fetcher })).rejects.toThrow(message);
  });
});

function deps(over: Partial<PipelineDeps> = {}): PipelineDeps & { rendered: RenderRequest[] } {
  const rendered: RenderRequest[] = [];
  return {
    rendered,
    outputPath: (name) => `/home/u/Videos/Zemora/${name}`,
    render: async (r) => (rendered.push(r), { success: true, outputPath: r.outputPath }),
    makeTitleCard: async () => "data:image/png;base64,card",
    ...over,
  };
}

describe("the reel pipeline", () => {
  it("falls back to template lines and records why", async () => {
    const d = deps({ writeScript: async () => Promise.reject(new Error("no model")) });
    const steps: string[] = [];
    const r = await runCreatorPipeline(parseCreatorRequest("make a 30 sec reel about teak sofas"), d, (s) => steps.push(s.message));
    expect(r.report.script).toBe("template (AI script failed: no model)");
    expect(r.scenes.map((s) => s.narration)).toEqual(["Hook: teak sofas.", "Problem: teak sofas.", "Insight: teak sofas.", "Proof: teak sofas.", "Call to action: teak sofas."]);
    expect(r.scenes[1]!.caption).toBe("teak sofas — Problem");
    expect(steps[0]).toBe('Writing a 30s script about "teak sofas"…');
    expect(steps.at(-1)).toMatch(/^Saved \/home\/u\/Videos\/Zemora\/teak-sofas-.*\.mp4$/);
    expect(r.report).toMatchObject({ voice: "none — captions only", music: "Zemora generated ambient bed", render: "done", outputType: "designed-reel" });
    expect(d.rendered[0]!.engine).toBe("design");
  });

  it("uses a storyboard without asking for a script", async () => {
    const writeScript = vi.fn();
    const r = await runCreatorPipeline({ ...parseCreatorRequest("30 sec reel about lamps"), storyboard: ["a", "b", "c", "d"] }, deps({ writeScript }));
    expect(writeScript).not.toHaveBeenCalled();
    expect(r.scenes.map((s) => s.durationSeconds)).toEqual([7.5, 7.5, 7.5, 7.5]);
    expect(r.scenes[1]!.visualPrompt).toBe("lamps, close-up of the material and details, photorealistic, vertical 9:16, no text, no letters, no comic panels");
  });

  it.each([
    ["motion without a video engine", { requireMotion: true }, {}, MOTION_ENGINE_MISSING],
    ["a required AI script that fails", { requireAiScript: true }, { writeScript: async () => Promise.reject(new Error("quota")) }, "AI storyboard unavailable: quota"],
    ["a required voice that fails", { requireVoice: true }, { synthesizeVoice: async () => Promise.reject(new Error("engine down")) }, "Narration unavailable: engine down"],
    ["a required voice without audio", { requireVoice: true }, { synthesizeVoice: async () => ({ audio: null, seconds: 0, route: "x" }) }, "Narration unavailable: no audio returned."],
    ["motion whose video fails", { requireMotion: true }, { generateVideo: async () => Promise.reject(new Error("404")) }, "Motion video unavailable: 404. No photo animation was substituted."],
    ["a failed render", {}, { render: async () => ({ success: false, error: "ffmpeg exited 1" }) }, "Render failed: ffmpeg exited 1"],
    ["a render without a path", {}, { render: async () => ({ success: true, outputPath: null }) }, "Render completed without an output file path."],
    ["a cancelled render", {}, { render: async () => ({ success: false, cancelled: true }) }, "Render cancelled."],
    ["a mixed reel without stills", { mixedVisuals: true }, {}, "Scene 1 needs a still image to render the mixed reel."],
  ])("stops on %s", async (_what, plan, over, message) => {
    await expect(runCreatorPipeline({ ...parseCreatorRequest("30 sec reel about sofas"), ...plan }, deps(over as Partial<PipelineDeps>))).rejects.toThrow(message);
  });

  it("refuses a designed reel without a visual when an AI visual is required", async () => {
    await expect(
      runCreatorPipeline(parseCreatorRequest("reel about sofas"), deps({ generateImage: async () => Promise.reject(new Error("offline")) }), undefined, { requireAiVisual: true }),
    ).rejects.toThrow(NO_PRODUCT_VISUAL);
  });

  it("falls back from video to image to title card in clip mode, and shrinks scenes for short voices", async () => {
    const r = await runCreatorPipeline(
      { ...parseCreatorRequest("30 sec reel about sofas"), mixedVisuals: true, productImage: "data:image/png;base64,p" },
      deps({
        generateVideo: async (_p, { scene }) => (scene.index === 1 ? { videoUri: "blob:v", route: "local-ltx-i2v" } : Promise.reject(new Error("404"))),
        generateImage: async (p) => (p.includes("Insight") || p.includes("insight") ? Promise.reject(new Error("GIF")) : { url: "data:image/png;base64,i", provider: "sd" }),
        synthesizeVoice: async () => ({ audio: "blob:a", seconds: 2, route: "Zem Voice Engine" }),
      }),
    );
    expect(r.report.scenes.map((s) => s.visual)).toEqual(["image:mixed-still", "video:local-ltx-i2v", "card", "image:sd", "image:mixed-still"]);
    expect(r.scenes.map((s) => s.durationSeconds)).toEqual([3.6, 3.6, 3.6, 3.6, 3.6]);
    expect(r.report).toMatchObject({ outputType: "mixed-video-and-photos", voice: "Zem Voice Engine" });
  });

  it("stops at the next step once cancelled and never renders", async () => {
    const controller = new AbortController();
    const render = vi.fn();
    const d = deps({ render, writeScript: async () => (controller.abort(), Promise.reject(new Error("aborted"))) });
    const run = runCreatorPipeline(parseCreatorRequest("reel about sofas"), d, undefined, { signal: controller.signal });
    await expect(run).rejects.toThrow(CANCELLED);
    await run.catch((e: PipelineError) => expect(e.report.render).toBe("cancelled"));
    expect(render).not.toHaveBeenCalled();
  });

  it("reports a preview as a preview, not a saved file", async () => {
    const steps: string[] = [];
    const r = await runCreatorPipeline(parseCreatorRequest("reel about sofas"), deps({ render: async () => ({ success: true, isPreviewOnly: true, outputPath: null }) }), (s) => steps.push(s.message));
    expect([r.isPreviewOnly, r.outputPath, r.report.render, steps.at(-1)]).toEqual([true, null, "preview_ready", "Preview ready in studio!"]);
  });
});

function commands(over: Partial<RenderCommands> = {}): RenderCommands & { calls: Array<[string, unknown]> } {
  const calls: Array<[string, unknown]> = [];
  return {
    calls,
    writeTemp: async (a) => (calls.push(["write", { ...a, bytes: a.bytes.length }]), `/tmp/r/${a.kind}_${a.index}.${a.extension}`),
    render: async (a) => (calls.push(["render", a]), { success: true, cancelled: false, outputPath: String(a.outputPath), error: null }),
    cancel: async (a) => void calls.push(["cancel", a]),
    onProgress: async () => () => {},
    ...over,
  };
}

const png = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" });

describe("the desktop render adapter", () => {
  it.each([
    ["the web", { desktop: false, scenes: [{ imageUrl: png }], outputPath: "/o.mp4" }, "Local video rendering requires the desktop app. Use CapCut draft export instead on web."],
    ["no scenes", { scenes: [], outputPath: "/o.mp4" }, "No scenes to render."],
    ["no output", { scenes: [{ imageUrl: png }], outputPath: "" }, "An output path is required."],
    ["a scene without media", { scenes: [{ imageUrl: png }, {}], outputPath: "/o.mp4" }, "Scene 2 has no image or video yet."],
    ["an image that is a file path", { scenes: [{ imageUrl: "/home/u/a.png" }], outputPath: "/o.mp4" }, "A scene image is no longer available. Replace it in Zez Ivozeri before exporting."],
  ])("refuses %s", async (_what, o, message) => {
    await expect(renderEpisode({ desktop: true, commands: commands(), ...(o as never) })).rejects.toThrow(message);
  });

  it("refuses an image link that answers with a page", async () => {
    const fetcher = (async () => new Response("<html>", { headers: { "content-type": "text/html" } })) as typeof fetch;
    await expect(renderEpisode({ desktop: true, commands: commands(), fetcher, scenes: [{ imageUrl: "https://x/a.png" }], outputPath: "/o.mp4" })).rejects.toThrow(
      "The scene image link returned a page instead of an image. Replace it before exporting.",
    );
  });

  it("writes each input under one call id and hands the scenes over", async () => {
    const c = commands();
    const wav = new Blob([new Uint8Array(8)], { type: "audio/wav" });
    const r = await renderEpisode({ desktop: true, commands: c, scenes: [{ imageUrl: png, caption: "  Hi ", audio: wav }, { imageUrl: png, captionPosition: "top", durationSeconds: 2 }], bgm: wav, outputPath: "/o.mp4" });
    expect(r.success).toBe(true);
    const writes = c.calls.filter(([k]) => k === "write").map(([, a]) => a as { callId: string; kind: string; index: number; extension: string });
    expect(writes.map((w) => `${w.kind}${w.index}.${w.extension}`)).toEqual(["image0.png", "audio0.wav", "image1.png", "bgm0.wav"]);
    expect(new Set(writes.map((w) => w.callId)).size).toBe(1);
    const render = c.calls.find(([k]) => k === "render")![1] as Record<string, unknown>;
    expect(render).toMatchObject({ callId: writes[0]!.callId, bgmVolume: 0.35, generateAmbientBgm: false, ffmpegPath: null, bgmPath: "/tmp/r/bgm_0.wav" });
    expect(render.scenes).toEqual([
      { imagePath: "/tmp/r/image_0.png", videoPath: null, audioPath: "/tmp/r/audio_0.wav", durationSeconds: 4, caption: "Hi", captionPosition: "bottom" },
      { imagePath: "/tmp/r/image_1.png", videoPath: null, audioPath: null, durationSeconds: 2, caption: null, captionPosition: "top" },
    ]);
  });

  it("never starts the renderer when aborted while media are written", async () => {
    const controller = new AbortController();
    const c = commands({ writeTemp: async () => (controller.abort(), "/tmp/x.png") });
    await expect(renderEpisode({ desktop: true, commands: c, signal: controller.signal, scenes: [{ imageUrl: png }, { imageUrl: png }], outputPath: "/o.mp4" })).rejects.toThrow(RENDER_CANCELLED);
    expect(c.calls.some(([k]) => k === "render")).toBe(false);
  });

  it("cancels only its own render when aborted during it", async () => {
    const controller = new AbortController();
    let release: () => void = () => {};
    const c = commands({
      render: async (a) => {
        const released = new Promise<void>((ok) => (release = ok));
        controller.abort();
        await released;
        return { success: false, cancelled: true, outputPath: null, error: null, id: a.callId };
      },
      cancel: async (a) => {
        c.calls.push(["cancel", a]);
        release();
      },
    });
    const r = await renderEpisode({ desktop: true, commands: c, signal: controller.signal, scenes: [{ imageUrl: png }], outputPath: "/o.mp4" });
    expect(r.cancelled).toBe(true);
    const write = c.calls.find(([k]) => k === "write")![1] as { callId: string };
    expect(c.calls.filter(([k]) => k === "cancel").map(([, a]) => a)).toEqual([{ callId: write.callId }]);
  });
});
