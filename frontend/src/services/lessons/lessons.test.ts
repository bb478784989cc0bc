import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { describe, expect, it } from "vitest";
import { CLOUD_UNAVAILABLE, cloudModelRequest, runCloudTeachingModel, type CloudDeps } from "./cloudModel";
import { checkGlb, GLB_ERRORS } from "./glb";
import { revealFractions, sliderCrankPose } from "./motion";
import { LESSON_ERRORS, lessonColor, parseTeachingLesson, squareCorners } from "./parse";
import { requestedStudyCount, requestedTeachingViews, reviewTeachingLesson, studyCountMessage } from "./review";
import { explodeEase, explodeOffsets, partPose, visibleParts } from "./scene3d";
import { prepareStudyLesson, studyInitialView, studyPageLesson } from "./study";
import type { Lesson } from "./types";

const base = { title: "Levers", steps: ["A lever turns about a pivot.", "Effort times distance balances load times distance."] };
const line = { type: "line", points: [[0, 0], [100, 0]] };
const box = (id: string, extra: Record<string, unknown> = {}) => ({ id, shape: "box", ...extra });
const lesson = (extra: Record<string, unknown>) => JSON.stringify({ ...base, ...extra });

describe("the lesson parser refuses", () => {
  it.each([
    ["no title", { ...base, title: "" }, LESSON_ERRORS.noTitle],
    ["no steps", { title: "x", steps: [], drawings: [line] }, LESSON_ERRORS.noSteps],
    ["a one-point line as the only drawing", { ...base, drawings: [{ type: "line", points: [[5, 5]] }] }, LESSON_ERRORS.noGeometry],
    ["a square on a zero edge", { ...base, drawings: [{ type: "square", points: [[1, 1], [1, 1]], awayFrom: [0, 5] }] }, LESSON_ERRORS.zeroEdge],
    ["a part that is its own parent", { ...base, scene3d: { parts: [box("a", { parentId: "a" })] } }, LESSON_ERRORS.attachments],
    ["a cycle of parents", { ...base, scene3d: { parts: [box("a", { parentId: "b" }), box("b", { parentId: "a" })] } }, LESSON_ERRORS.attachments],
    ["a missing parent", { ...base, scene3d: { parts: [box("a", { parentId: "zz" })] } }, LESSON_ERRORS.attachments],
    ["a duplicate part id", { ...base, scene3d: { parts: [box("a"), box("a")] } }, LESSON_ERRORS.duplicateId],
    ["a rod as long as the crank radius", { ...base, scene3d: { parts: [box("c", { motion: { kind: "slider-crank", role: "crank", radius: 40, rodLength: 40 } })] } }, LESSON_ERRORS.crank],
    ["a slider-crank part of no role", { ...base, scene3d: { parts: [box("c", { motion: { kind: "slider-crank", role: "wheel", radius: 40, rodLength: 90 } })] } }, LESSON_ERRORS.crank],
    ["a mesh triangle with a repeated index", { ...base, scene3d: { parts: [{ id: "m", shape: "mesh", vertices: [[0, 0, 0], [1, 0, 0], [0, 1, 0]], triangles: [[0, 0, 1]] }] } }, LESSON_ERRORS.mesh],
    ["a mesh triangle of no area", { ...base, scene3d: { parts: [{ id: "m", shape: "mesh", vertices: [[0, 0, 0], [1, 0, 0], [2, 0, 0]], triangles: [[0, 1, 2]] }] } }, LESSON_ERRORS.mesh],
    ["a lathe profile of one height", { ...base, scene3d: { parts: [{ id: "l", shape: "lathe", profile: [[1, 0], [2, 0], [3, 0]] }] } }, LESSON_ERRORS.lathe],
    ["loft stations that turn back", { ...base, scene3d: { parts: [{ id: "f", shape: "loft", sections: [{ center: [0, 0, 0], radii: [5, 5] }, { center: [0, 10, 0], radii: [5, 5] }, { center: [0, 5, 0], radii: [5, 5] }] }] } }, LESSON_ERRORS.loft],
    ["not JSON", "here is your lesson!", LESSON_ERRORS.noTitle],
  ])("%s", (_name, raw, message) => {
    expect(() => parseTeachingLesson(typeof raw === "string" ? raw : JSON.stringify(raw))).toThrow(message);
  });
});

describe("the lesson parser bounds", () => {
  it("cuts and clamps what a model wrote", () => {
    const l = parseTeachingLesson(
      "```json\n" +
        JSON.stringify({
          title: "T".repeat(200),
          language: "en",
          steps: Array.from({ length: 10 }, (_, i) => (i === 0 ? { narration: "N".repeat(2_000) } : `step ${i}`)),
          drawings: [
            ...Array.from({ length: 45 }, () => ({ type: "circle", x: 99_999, y: -99_999, r: 0, step: 99, label: "L".repeat(300) })),
          ],
        }) +
        "\n```",
    );
    expect(l.title).toHaveLength(150);
    expect(l.language).toBe("en-IN");
    expect(l.steps).toHaveLength(8);
    expect(l.steps[0]).toHaveLength(1_600);
    expect(l.drawings).toHaveLength(40);
    expect(l.drawings[0]).toMatchObject({ x: 10_000, y: -10_000, r: 1, step: 8 });
    expect(l.drawings[0].label).toHaveLength(140);
  });
  it("raises a part's step to its parent's and keeps defaults", () => {
    const l = parseTeachingLesson(lesson({ scene3d: { parts: [box("frame", { step: 2 }), { shape: "sphere", parentId: "frame", step: 1, opacity: 5, position: [9_999, 0, 0] }] } }));
    expect(l.language).toBe("te-IN");
    const [, ball] = l.scene3d!.parts;
    expect(ball).toMatchObject({ id: "part-1", step: 2, opacity: 1, axis: "y", size: [80, 80, 80], position: [2_000, 0, 0] });
  });
  it("drops study pages that do not cover the steps in order", () => {
    const pages = (a: [number, number][]) => a.map(([f, l]) => ({ question: "q", answer: "a", firstStep: f, lastStep: l }));
    const ok = parseTeachingLesson(lesson({ drawings: [line], study: { view: "2D", pages: pages([[1, 1], [2, 2]]) } }));
    const gap = parseTeachingLesson(lesson({ drawings: [line], study: { view: "2D", pages: pages([[1, 1]]) } }));
    expect(ok.study?.pages).toHaveLength(2);
    expect(gap.study).toBeNull();
  });
  it("keeps only secure web sources", () => {
    const l = parseTeachingLesson(
      lesson({ drawings: [line], study: { pages: [{ question: "q", firstStep: 1, lastStep: 2, sources: [{ url: "https://ok.example/a", title: "A" }, { url: "http://plain.example" }, { url: "javascript:alert(1)" }] }] } }),
    );
    expect(l.study?.pages[0].sources).toEqual([{ url: "https://ok.example/a", title: "A" }]);
  });
  it("accepts a notes-only lesson with no geometry", () => {
    const l = parseTeachingLesson(lesson({ study: { view: "notes", pages: [{ question: "q", answer: "a", firstStep: 1, lastStep: 2 }] } }));
    expect(l.study?.view).toBe("notes");
  });
});

describe("colours", () => {
  it.each([
    ["#ffff00", "#1d4ed8"],
    ["#DC2626", "#dc2626"],
    ["red", "#2563eb"],
    ["#999999", "#1d4ed8"],
    ["#777777", "#777777"],
    ["#595959", "#595959"],
    [undefined, "#2563eb"],
  ])("%s → %s", (c, want) => expect(lessonColor(c)).toBe(want));
});

describe("squares", () => {
  it.each([
    ["away below → corners above", [0, -5], [[0, 0], [10, 0], [10, 10], [0, 10]]],
    ["away above → corners below", [3, 7], [[0, 0], [10, 0], [10, -10], [0, -10]]],
  ])("%s", (_n, away, want) => {
    expect(squareCorners([0, 0], [10, 0], away as [number, number])).toEqual(want);
  });
});

describe("review", () => {
  it.each([
    ["Q1 What is force? Q2 What is mass? Q3 What is weight?", 3],
    ["1. Define work 2) Define power", 2],
    ["Explain Q2 only", 0],
    ["Q1 and Q5", 0],
  ])("counts the numbered questions of %s", (q, n) => expect(requestedStudyCount(q)).toBe(n));
  it.each([
    ["draw a 2D diagram", { twoD: true, threeD: false }],
    ["show it in 3-D", { twoD: false, threeD: true }],
    ["a 2d and 3d view", { twoD: true, threeD: true }],
    ["model B2D", { twoD: false, threeD: false }],
  ])("views of %s", (q, want) => expect(requestedTeachingViews(q)).toEqual(want));
  it("sends a two-page answer to three numbered questions back with the reason", async () => {
    const pages = [{ question: "a", firstStep: 1, lastStep: 1 }, { question: "b", firstStep: 2, lastStep: 2 }];
    const prompts: string[] = [];
    const good = lesson({ drawings: [line], steps: ["s1", "s2", "s3"], study: { pages: [...pages, { question: "c", firstStep: 3, lastStep: 3 }] } });
    const l = await reviewTeachingLesson(lesson({ drawings: [line], study: { pages } }), "Q1 x Q2 y Q3 z", async (p) => (prompts.push(p), good));
    expect(prompts[0]).toContain(studyCountMessage(3));
    expect(l.study?.pages).toHaveLength(3);
  });
  it("refuses a moving motor stator even after revision", async () => {
    const motor = lesson({ scene3d: { parts: [box("stator", { motion: { kind: "rotate", axis: "y" } }), box("rotor", { parentId: "stator" })] } });
    await expect(reviewTeachingLesson(motor, "explain an induction motor in 3d", async () => motor, { allowVisualFallback: false })).rejects.toThrow("The motor stator must remain stationary, including its parents.");
  });
});

describe("board motion", () => {
  it("three drawings of step 2 at progress 0.5: done, half, not started", () => {
    expect(revealFractions([{ step: 1 }, { step: 2 }, { step: 2 }, { step: 2 }, { step: 3 }], 2, 0.5)).toEqual([1, 1, 0.5, 0, 0]);
  });
  it.each([
    [0, { piston: 0, rodAngle: 0 }],
    [0.5, { piston: -80 }],
  ])("slider-crank at %s", (p, want) => {
    const pose = sliderCrankPose(40, 100, p);
    expect(pose.piston).toBeCloseTo(want.piston, 6);
    if (want.rodAngle !== undefined) expect(pose.rodAngle).toBeCloseTo(0, 6);
  });
});

describe("study pages", () => {
  const l = parseTeachingLesson(
    lesson({
      steps: ["s1", "s2", "s3"],
      drawings: [line, { ...line, step: 2 }, { ...line, step: 3 }],
      scene3d: { parts: [box("base"), box("arm", { parentId: "base", step: 3 })] },
      study: { view: "3D", pages: [{ question: "a", firstStep: 1, lastStep: 2 }, { question: "b", firstStep: 3, lastStep: 3 }] },
    }),
  );
  it("a page keeps its steps, renumbered drawings and its parts with their parents", () => {
    const p = studyPageLesson(l, 1);
    expect(p.steps).toEqual(["s3"]);
    expect(p.drawings.map((d) => d.step)).toEqual([1]);
    expect(p.scene3d?.parts.map((x) => x.id)).toEqual(["base", "arm"]);
    expect(studyInitialView(p)).toBe("3D");
  });
  it("a lesson with no pages gets one from its first and last steps", () => {
    const bare = parseTeachingLesson(lesson({ drawings: [line] }));
    const s = prepareStudyLesson(bare, "what is a lever");
    expect(s.study?.pages[0]).toMatchObject({ question: "what is a lever", answer: base.steps[0], finalAnswer: base.steps[1], firstStep: 1, lastStep: 2 });
    expect(s.study?.view).toBe("2D");
  });
});

function glb(json: unknown, { declared, bin, chunkLength }: { declared?: number; bin?: number; chunkLength?: number } = {}): Uint8Array {
  let text = JSON.stringify(json);
  while (text.length % 4) text += " ";
  const j = new TextEncoder().encode(text);
  const binLen = bin ?? 0;
  const total = 12 + 8 + j.length + (binLen ? 8 + binLen : 0);
  const out = new Uint8Array(total);
  const v = new DataView(out.buffer);
  v.setUint32(0, 0x46546c67, true);
  v.setUint32(4, 2, true);
  v.setUint32(8, declared ?? total, true);
  v.setUint32(12, chunkLength ?? j.length, true);
  v.setUint32(16, 0x4e4f534a, true);
  out.set(j, 20);
  if (binLen) {
    v.setUint32(20 + j.length, binLen, true);
    v.setUint32(24 + j.length, 0x004e4942, true);
  }
  return out;
}

describe("GLB checks", () => {
  const mesh = { meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }], buffers: [{ byteLength: 8 }] };
  it("accepts an embedded model", () => {
    expect(checkGlb(glb(mesh, { bin: 8 })).bin).toEqual(expect.objectContaining({ length: 8 }));
  });
  it.each([
    ["an external buffer file", glb({ ...mesh, buffers: [{ uri: "model.bin", byteLength: 8 }] }), GLB_ERRORS.external],
    ["an external image", glb({ ...mesh, images: [{ uri: "tex.png" }] }, { bin: 8 }), GLB_ERRORS.external],
    ["a declared length that is not the file's", glb(mesh, { bin: 8, declared: 9_999 }), GLB_ERRORS.length],
    ["a JSON chunk longer than the file", glb(mesh, { bin: 8, chunkLength: 1_000_000 }), GLB_ERRORS.length],
    ["no meshes", glb({ buffers: [] }), GLB_ERRORS.geometry],
    ["19 bytes", new Uint8Array(19), GLB_ERRORS.size],
    ["another format", new Uint8Array(64), GLB_ERRORS.header],
  ])("refuses %s", (_n, bytes, message) => {
    expect(() => checkGlb(bytes)).toThrow(message);
  });
});

describe("the 3D scene's poses", () => {
  const scene = (parts: unknown[], extra: Record<string, unknown> = {}) => parseTeachingLesson(lesson({ scene3d: { parts }, ...extra }));
  it("the slider-crank's parts follow the crank at the step's progress, earlier steps at the end pose", () => {
    const motion = (role: string) => ({ kind: "slider-crank", role, radius: 30, rodLength: 100 });
    const l = scene([box("crank", { step: 2, motion: motion("crank") }), box("rod", { step: 2, motion: motion("rod") }), box("piston", { step: 2, axis: "x", motion: motion("piston") })]);
    const [crank, rod, piston] = l.scene3d!.parts;
    const q = sliderCrankPose(30, 100, 0.25);
    expect(partPose(crank, 2, 0.25, 0, false).rotation[2]).toBeCloseTo(Math.PI / 2);
    expect(partPose(piston, 2, 0.25, 0, false).position[0]).toBeCloseTo(q.piston);
    expect(partPose(rod, 2, 0.25, 0, false).rotation[2]).toBeCloseTo(q.rodAngle);
    // A later step shows where the motion ended (a whole turn), an earlier one the rest pose.
    expect(partPose(crank, 3, 0, 0, false).rotation[2]).toBeCloseTo(2 * Math.PI);
    expect(partPose(crank, 1, 0.5, 0, false).rotation[2]).toBe(0);
  });
  it("plain motion runs on the clock, or on the progress with a presentation; keyframes interpolate", () => {
    const l = scene([box("fan", { motion: { kind: "rotate", axis: "y", amount: 1, period: 4 } }), box("slide", { keyframes: [{ at: 0, position: [0, 0, 0] }, { at: 1, position: [100, 0, 0] }] })]);
    const [fan, slide] = l.scene3d!.parts;
    expect(partPose(fan, 1, 0, 1, false).rotation[1]).toBeCloseTo(Math.PI / 2);
    expect(partPose(fan, 1, 0.5, 1, true).rotation[1]).toBeCloseTo(Math.PI);
    expect(partPose(slide, 1, 0.25, 0, false).position[0]).toBeCloseTo(25);
  });
  it("explode offsets come from the presentation or a spiral, capped at 45 % of the assembly", () => {
    const l = scene([box("a", { position: [0, 0, 0] }), box("b", { position: [200, 0, 0] })]);
    const off = explodeOffsets(l);
    const size = 200 + 2 * (Math.hypot(80, 80, 80) / 2);
    for (const v of off.values()) expect(Math.hypot(...v)).toBeLessThanOrEqual(0.45 * size + 1e-9);
    expect(off.get("a")).toEqual([Math.max(25, 1.8 * (Math.hypot(80, 80, 80) / 2)), 0, 0]);
    expect(explodeEase(240)).toBeCloseTo(1 - 0.5 ** 3);
    expect(explodeEase(480)).toBe(1);
  });
  it("parts appear at their step; with a presentation all of them, arrows only in their own step", () => {
    const parts = [box("a"), box("b", { step: 2 }), { id: "arrow", shape: "arrow", points: [[0, 0, 0], [0, 50, 0]], step: 2 }];
    const l = scene(parts);
    expect(visibleParts(l, 1).map((p) => p.id)).toEqual(["a"]);
    const presented = { ...l, presentation: { subject: "x", parts: [], mechanism: null, modelOption: "exterior" as const } };
    expect(visibleParts(presented, 1).map((p) => p.id)).toEqual(["a", "b"]);
    expect(visibleParts(presented, 2).map((p) => p.id)).toEqual(["a", "b", "arrow"]);
  });
});

describe("the cloud model job", () => {
  const named = (names: string[], extra: Record<string, unknown> = {}) =>
    glb({ meshes: names.map((name) => ({ name, primitives: [{ attributes: { POSITION: 0 }, material: 0 }] })), buffers: [{ byteLength: 8 }], ...extra }, { bin: 8 });
  const presented: Lesson = {
    ...parseTeachingLesson(lesson({ scene3d: { parts: [box("crank", { label: "Crank" }), box("rod", { label: "Connecting rod" }), box("pin", { label: "Pin", parentId: "crank" })] } })),
    presentation: {
      subject: "Slider crank",
      parts: ["crank", "rod", "pin"].map((id, i) => ({ id, number: i + 1, notes: [], anchor: null, explode: null, material: "metal" as const })),
      mechanism: null,
      modelOption: "exterior",
    },
  };
  async function fakeService(answers: Array<Record<string, unknown>>) {
    const seen: Array<{ method: string; path: string; auth: string; body: string }> = [];
    const server = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        seen.push({ method: req.method!, path: req.url!, auth: String(req.headers.authorization), body });
        const next = req.method === "DELETE" ? {} : (answers.shift() ?? { status: "failed" });
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(next));
      });
    });
    await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
    const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    const deps: CloudDeps = { fetch: (...a) => fetch(...a), url: (p) => base + p, token: () => "tok-1", sleep: async () => undefined, now: () => 0 };
    return { seen, deps, close: () => new Promise<void>((ok) => server.close(() => ok())) };
  }
  const JOB = "0b6f3c1e-8d2a-4f57-9a3b-2c1d4e5f6a7b";
  const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");
  it("asks for the root parts, reports each stage, checks the model and deletes the job", async () => {
    const f = await fakeService([{ jobId: JOB }, { status: "generating" }, { status: "texturing" }, { status: "separating" }, { status: "ready", model: b64(named(["Crank", "connecting-rod"])) }]);
    const stages: string[] = [];
    const m = await runCloudTeachingModel(presented, { onStage: (s) => stages.push(s) }, f.deps);
    await f.close();
    expect(m.jobId).toBe(JOB);
    expect(JSON.parse(f.seen[0].body)).toEqual({ subject: "Slider crank", parts: ["Crank", "Connecting rod"] });
    expect(f.seen.map((s) => `${s.method} ${s.path}`)).toEqual([
      "POST /api/elvy/teaching-model",
      ...Array(4).fill(`GET /api/elvy/teaching-model/${JOB}`),
      `DELETE /api/elvy/teaching-model/${JOB}`,
    ]);
    expect(f.seen.every((s) => s.auth === "Bearer tok-1")).toBe(true);
    expect(stages).toEqual(["Generating detailed 3D model…", "Adding surface materials…", "Separating model parts…"]);
  });
  it.each([
    ["a job id that is not a UUID", [{ jobId: "12345" }], false],
    ["an unknown status", [{ jobId: JOB }, { status: "queued-forever" }], true],
    ["a mesh per part missing", [{ jobId: JOB }, { status: "ready", model: b64(named(["Crank"])) }], true],
    ["a skinned mesh", [{ jobId: JOB }, { status: "ready", model: b64(named(["Crank", "Connecting rod"], { skins: [{ joints: [0] }] })) }], true],
    ["an external buffer", [{ jobId: JOB }, { status: "ready", model: b64(named(["Crank", "Connecting rod"], { buffers: [{ uri: "x.bin", byteLength: 8 }] })) }], true],
    ["a model that is not base64", [{ jobId: JOB }, { status: "ready", model: "%%%%" }], true],
  ])("%s leaves the illustration (and the job is deleted)", async (_n, answers, deleted) => {
    const f = await fakeService(answers as Array<Record<string, unknown>>);
    await expect(runCloudTeachingModel(presented, {}, f.deps)).rejects.toThrow(CLOUD_UNAVAILABLE);
    await f.close();
    expect(f.seen.some((s) => s.method === "DELETE")).toBe(deleted);
  });
  it("needs 2 to 10 root parts and a session", async () => {
    expect(cloudModelRequest({ ...presented, presentation: { ...presented.presentation!, parts: presented.presentation!.parts.slice(0, 1) } })).toBeNull();
    const f = await fakeService([]);
    await expect(runCloudTeachingModel(presented, {}, { ...f.deps, token: () => null })).rejects.toThrow(CLOUD_UNAVAILABLE);
    await f.close();
    expect(f.seen).toEqual([]);
  });
});
