// The drama and product workflows against a loopback creator service that
// keeps what it is sent, so a second run shows whether work converges.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeServer } from "../connectors/fakeServer.test-support";
import { generateProductShot, jsonIn, NO_PRODUCT_ASSET, runDramaPipeline, type Complete } from "./workflows";

type Row = Record<string, unknown>;
const db = { projects: [] as Row[], assets: [] as Row[], episodes: [] as Row[], tasks: [] as Row[], versions: [] as Row[] };
let n = 0;
let svc: Awaited<ReturnType<typeof fakeServer>>;

beforeAll(async () => {
  svc = await fakeServer((req) => {
    const body = req.body ? (JSON.parse(req.body) as Row) : {};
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

describe("product shots", () => {
  it("runs as a task: completed with its result and cost, a version recorded and the asset updated", async () => {
    db.assets.push({ id: "p1", assetType: "product", name: "Teak sofa", definition_json: { description: "three-seater" } });
    const generate = vi.fn(async () => ({ url: "https://cdn.example/shot.png", provider: "sd-cpp", model: "sdxl" }));
    const out = await generateProductShot({ asset: db.assets[0]!, prompt: "warm light", generate }, deps());
    expect(generate).toHaveBeenCalledWith('Professional product photography of "Teak sofa", three-seater, warm light, studio lighting, clean background, commercial ad shot');
    expect(db.tasks[0]).toMatchObject({ taskType: "product_shot", resourceId: "p1", status: "completed", outcome: { result: { url: out.url }, cost: { callType: "image", provider: "sd-cpp", model: "sdxl", costAmount: 0.04, currency: "USD", isEstimate: false } } });
    expect(db.versions[0]).toMatchObject({ resourceType: "product", resourceId: "p1" });
    expect(db.assets[0]).toMatchObject({ referenceImagePath: out.url, currentVersionId: db.versions[0]!.id });
  });

  it("fails the task when the image fails, and needs an asset first", async () => {
    db.assets.push({ id: "p2", name: "Lamp" });
    await expect(generateProductShot({ asset: db.assets[0]!, generate: async () => Promise.reject(new Error("engine offline")) }, deps())).rejects.toThrow("engine offline");
    expect(db.tasks[0]).toMatchObject({ status: "failed", outcome: { errorCode: "generation_failed", errorMessage: "engine offline" } });
    await expect(generateProductShot({ asset: null, generate: async () => ({ url: "x" }) }, deps())).rejects.toThrow(NO_PRODUCT_ASSET);
  });
});
