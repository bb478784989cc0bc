// The drama and narration workflows against a loopback creator service
// that keeps what it is sent, so a second run shows whether work converges.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeServer } from "../connectors/fakeServer.test-support";
import { estimateOf, generateSceneImage, generateSceneVoiceover, jsonIn, runDramaPipeline, uploadedPath, type Complete } from "./workflows";

type Row = Record<string, unknown>;
const db = { projects: [] as Row[], assets: [] as Row[], episodes: [] as Row[], tasks: [] as Row[], versions: [] as Row[] };
let n = 0;
let svc: Awaited<ReturnType<typeof fakeServer>>;

beforeAll(async () => {
  svc = await fakeServer((req) => {
    let body: Row = {};
    try {
      body = req.body ? (JSON.parse(req.body) as Row) : {};
    } catch {
      body = {};
    }
    const path = req.path.replace(/^\/api\/creator/, "").split("?")[0]!;
    const make = (list: Row[], extra: Row = {}) => {
      const row = { id: `id${++n}`, ...body, ...extra };
      list.push(row);
      return { body: row };
    };
    if (path === "/projects") return req.method === "GET" ? { body: db.projects } : make(db.projects);
    if (/^\/projects\/[^/]+\/episodes$/.test(path)) return req.method === "GET" ? { body: db.episodes } : make(db.episodes);
    if (/^\/projects\/[^/]+\/episodes\/[^/]+\/update$/.test(path)) {
      const ep = db.episodes.find((e) => e.id === path.split("/")[4])!;
      Object.assign(ep, body);
      return { body: ep };
    }
    if (path === "/assets") return req.method === "GET" ? { body: db.assets } : make(db.assets);
    if (/^\/assets\/[^/]+\/update$/.test(path)) {
      const a = db.assets.find((x) => x.id === path.split("/")[2])!;
      Object.assign(a, body);
      return { body: a };
    }
    if (path === "/tasks") return make(db.tasks, { status: "queued", payload_json: { estimatedCost: { costAmount: 0.04, currency: "USD" } } });
    if (/^\/tasks\/[^/]+\/(complete|fail)$/.test(path)) {
      const t = db.tasks.find((x) => x.id === path.split("/")[2])!;
      Object.assign(t, { status: path.endsWith("complete") ? "completed" : "failed", outcome: body });
      return { body: t };
    }
    if (path === "/versions") return make(db.versions);
    if (path === "/uploads") return { body: { files: [{ path: "media/scene-1.mp3" }] } };
    return { status: 404, body: { error: "no route" } };
  });
});
afterAll(() => svc.close());
beforeEach(() => {
  for (const list of Object.values(db)) list.splice(0);
  svc.clear();
});

const deps = () => ({ base: svc.url, token: "tok" });

const model = (): Complete =>
  vi.fn(async (prompt: string) =>
    prompt.startsWith("Extract")
      ? 'Here you go:\n```json\n{"characters":[{"name":"Ravi","description":"tall"},{"name":"Sita","description":"calm"}],"scenes":[{"name":"Market","description":"busy"}],"props":[]}\n```'
      : JSON.stringify([
          { location: "Market", charactersPresent: ["Ravi"], narration: "Ravi walks in." },
          { location: "Market", charactersPresent: ["Sita"], narration: "Sita waits." },
          { narration: "Night falls." },
          { location: "Home", charactersPresent: ["Ravi", "Sita"], narration: "They meet." },
          { narration: "" },
          { location: "Home", charactersPresent: [], narration: "The end." },
        ]),
  );

describe("the drama workflow", () => {
  it("makes the project, the assets and the episodes once, and a second run converges", async () => {
    const complete = model();
    const first = await runDramaPipeline({ title: "Market day", sourceText: "Ravi and Sita at the market.", complete }, deps());
    expect(first.project.name).toBe("Drama: Market day");
    expect(db.assets.map((a) => [a.assetType, a.name])).toEqual([
      ["character", "Ravi"],
      ["character", "Sita"],
      ["scene", "Market"],
    ]);
    expect(first.episodes.map((e) => (e.script_json as { storyboard: Row[] }).storyboard.map((s) => s.order))).toEqual([
      [1, 2, 3],
      [1, 2],
    ]);
    const scene = (first.episodes[0]!.script_json as { storyboard: Row[] }).storyboard[0]!;
    expect(scene.visualDirection).toBe("cinematic shot at Market, featuring Ravi");
    expect(vi.mocked(complete).mock.calls.map((c) => c[1].maxTokens)).toEqual([1200, 1600]);

    await runDramaPipeline({ title: "Market day", sourceText: "Ravi and Sita at the market.", complete: model() }, deps());
    expect([db.projects.length, db.assets.length, db.episodes.length]).toEqual([1, 3, 2]);
    const posts = svc.seen.filter((r) => r.method === "POST").map((r) => r.path.replace(/id\d+/g, ":id"));
    expect(posts.filter((p) => p.endsWith("/episodes/:id/update"))).toHaveLength(2);
  });

  it("refuses empty text and a model that gives no beats", async () => {
    await expect(runDramaPipeline({ title: "x", sourceText: "  ", complete: model() }, deps())).rejects.toThrow("Story/screenplay text is required.");
    const silent: Complete = async (p) => (p.startsWith("Extract") ? "{}" : "I cannot help with that.");
    await expect(runDramaPipeline({ title: "x", sourceText: "story", complete: silent }, deps())).rejects.toThrow("The model didn't return any scenes. Try again.");
  });

  it.each([
    ['prose {"a":1} more', { a: 1 }],
    ["```json\n[1,2]\n```", [1, 2]],
    ["no json", null],
    ["{broken", null],
  ])("reads JSON out of %j", (text, value) => expect(jsonIn(text)).toEqual(value));
});

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

describe("narration scenes", () => {
  const setup = () => {
    const project = { id: "np" };
    const scene = { order: 1, narration: "Ravi opens the shop.", assetPrompt: "Ravi at the shop door" };
    db.episodes.push({ id: "ne", script_json: { sourceText: "x", storyboard: [scene, { order: 2, narration: "Night." }] } });
    db.assets.push({ id: "a1", assetType: "character", name: "Ravi", definition_json: { lockedLook: "red turban" } });
    return { project, episode: db.episodes[0]!, scene };
  };
  const storyboard = () => (db.episodes[0]!.script_json as { storyboard: Row[] }).storyboard;

  it("draws a scene as a task: the prompt kept to the saved looks, completed with its estimate, a version and the scene's picture saved", async () => {
    const { project, episode, scene } = setup();
    const generate = vi.fn(async () => PNG);
    const out = await generateSceneImage({ project, episode, scene }, [{ provider: "fake-images", model: "img-1", generate }], deps());
    expect(generate.mock.calls[0]![0]).toMatchObject({ size: "1024x1536" });
    expect((generate.mock.calls[0]![0] as { prompt: string }).prompt).toContain('Keep these exactly consistent — Character "Ravi": red turban');
    expect(db.tasks[0]).toMatchObject({ taskType: "narration_scene_image", resourceId: "ne:1", resourceType: "narration_scene", status: "completed", outcome: { result: { url: PNG }, cost: { callType: "image", provider: "fake-images", model: "img-1", costAmount: 0.04, currency: "USD", isEstimate: false } } });
    expect(db.versions[0]).toMatchObject({ resourceType: "shot", resourceId: "ne:1", filePath: PNG });
    expect(storyboard().map((s) => s.imageUrl ?? null)).toEqual([PNG, null]);
    expect(out.taskId).toBe(db.tasks[0]!.id);
  });

  it("voices a scene: the audio uploaded as scene-{order}.mp3, the task completed and a version of its own", async () => {
    const { project, episode, scene } = setup();
    const speak = vi.fn(async () => new Blob([new Uint8Array([1, 2, 3])], { type: "audio/mpeg" }));
    const out = await generateSceneVoiceover({ project, episode, scene }, { key: { name: "Speech key", mode: "byok", speak } }, deps());
    expect(speak).toHaveBeenCalledWith("Ravi opens the shop.", "alloy", "en");
    expect(svc.seen.find((r) => r.path.endsWith("/uploads"))?.body).toContain('filename="scene-1.mp3"');
    expect(db.tasks[0]).toMatchObject({ taskType: "narration_scene_audio", status: "completed", outcome: { result: { path: "media/scene-1.mp3" }, cost: { callType: "audio", provider: "openai:byok", model: "tts-1" } } });
    expect(db.versions[0]).toMatchObject({ resourceId: "ne:1-audio", filePath: "media/scene-1.mp3" });
    expect(out.path).toBe("media/scene-1.mp3");
    expect(storyboard()[0]!.audioUrl).toBe("media/scene-1.mp3");
  });

  it.each([
    ["a picture", (a: ReturnType<typeof setup>) => generateSceneImage(a, [{ provider: "fake-images", model: "img-1", generate: async () => Promise.reject(new Error("quota used up")) }], deps()), "quota used up"],
    ["a voice-over", (a: ReturnType<typeof setup>) => generateSceneVoiceover(a, {}, deps()), "Voice-over could not be generated. Tried: no route."],
  ])("a failed %s fails its task with the cause and saves nothing", async (_what, run, cause) => {
    const args = setup();
    await expect(run(args)).rejects.toThrow(cause);
    expect(db.tasks[0]).toMatchObject({ status: "failed", outcome: { errorCode: "generation_failed" } });
    expect(String((db.tasks[0]!.outcome as Row).errorMessage)).toContain(cause);
    expect(db.versions).toEqual([]);
    expect(storyboard()[0]!.imageUrl ?? storyboard()[0]!.audioUrl ?? null).toBe(null);
  });

  it.each([
    [{ payload_json: { estimatedCostAmount: 0.12, estimatedCostCurrency: "EUR" } }, { costAmount: 0.12, currency: "EUR" }],
    [{ payload_json: JSON.stringify({ estimatedCostAmount: "0.5" }) }, { costAmount: 0.5, currency: "USD" }],
    [{ payload_json: { estimatedCost: { costAmount: 0.04, currency: "INR" } } }, { costAmount: 0.04, currency: "INR" }],
    [{}, { costAmount: 0, currency: "USD" }],
  ])("reads the task's estimate from %j", (task, estimate) => expect(estimateOf(task)).toEqual(estimate));
});

describe("an upload's answer", () => {
  it.each([
    [{ files: [{ path: "u/scene-1.mp3" }] }, "u/scene-1.mp3"],
    [[{ filePath: "u/a.mp3" }], "u/a.mp3"],
    [{ paths: ["u/b.mp3"] }, "u/b.mp3"],
    [{ path: "u/c.mp3" }, "u/c.mp3"],
  ])("names the stored file in %j", (answer, path) => expect(uploadedPath(answer)).toBe(path));

  it.each([[{}], [{ files: [] }], [null], [{ files: [{ path: "" }] }]])("without a path in %j is a failed upload", (answer) =>
    expect(() => uploadedPath(answer)).toThrow("Upload failed: the service answered without a file path."),
  );
});
