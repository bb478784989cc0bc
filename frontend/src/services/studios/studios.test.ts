// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { createServer, type Server } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { WorkflowExecutor } from "../workflows/executor";
import { getNodeDefinition, isLegacyBlueprint } from "../workflows/registry";
import { secureGet } from "../secureStore";
import { ADS_LIBRARY_KEY, approveAdsGate, createAdsProject, createAdsRudoHandoff, getActiveAdsProject, NOT_APPROVED_GATES, NOT_SIGNED_IN_TO_PUBLISH, publishAdsCampaign, saveAdsProject, type AdsProject } from "./ads";
import { approveMontageGate, createMontageProject, createMontageRudoHandoff, getActiveMontageProject, loadMontageProjectLibrary, parseMontageIntent, saveMontageProject, UNSAVED_PROJECT } from "./footage";
import {
  CACHED_PREVIEW, CREATOR_LIBRARY_KEY, SUNO_KEY_NAME, classifyShot, createCreatorExportManifest, createCreatorPreviewHtml, createCreatorProject, createCreatorRenderJob,
  loadCreatorProjectLibrary, reorderCreatorScene, routeForShot, saveCreatorProject, saveCreatorRenderJob, updateCreatorScene, updateStoredCreatorProject,
} from "./creator";
import { CLIP_MISSING, loadCreatorClip, saveCreatorClip } from "./clipStore";
import { generateWebsiteHtml } from "./website";
import { PENDING_WORKFLOW_KEY, makeHandoff, receiveHandoff, savePendingHandoff } from "./handoff";

beforeEach(() => localStorage.clear());

// Runs a handed-over workflow with every outside step stubbed, recording
// which nodes ran and which asked for approval.
async function runHandoff(workflow: { nodes: Array<{ id: string; typeId: string; config: Record<string, unknown> }>; edges: unknown[] }, approve: boolean) {
  const ran: string[] = [];
  const asked: string[] = [];
  const stub = (ctx: { node: { id: string } }) => (ran.push(ctx.node.id), { output: "ok" });
  const types = new Set(workflow.nodes.map((n) => n.typeId));
  const nodeExecutors = Object.fromEntries([...types].filter((t) => t !== "logic-if-else").map((t) => [t, stub]));
  const ex = new WorkflowExecutor({ workflowId: "w", nodes: workflow.nodes as never, edges: workflow.edges as never }, {
    nodeExecutors: nodeExecutors as never,
    approver: async ({ node }) => (asked.push(node.id), { approved: approve, reason: approve ? "ok" : "Denied by the owner." }),
  });
  const state = await ex.execute({});
  return { ran, asked, state };
}

describe("approval gates in the hand-overs", () => {
  const ads = () => createAdsProject("₹2 lakh for leads on google with pixel tracking, a 20% off offer and a landing page");

  it.each([
    ["ads, nothing approved", () => createAdsRudoHandoff(ads()).workflow, ["n1", "n2", "n5"]],
    ["footage, nothing approved", () => { const p = createMontageProject("35 sec reel about our app"); saveMontageProject(p); return createMontageRudoHandoff(p).workflow; }, ["n1", "n2", "n3", "n4", "n5", "n6", "n7", "n11"]],
  ])("%s: the branch takes the not-ready path", async (_name, make, expected) => {
    const wf = make() as never;
    const { ran } = await runHandoff(wf, true);
    expect(ran.sort()).toEqual([...expected].sort());
  });

  it("every gate approved: the live steps run only after the approval service said yes", async () => {
    let p: AdsProject = ads();
    for (const g of p.approvals) p = approveAdsGate(p, g.id);
    const wf = createAdsRudoHandoff(p).workflow as never;
    const yes = await runHandoff(wf, true);
    expect(yes.ran).toContain("n6");
    expect(yes.asked).toEqual(["n6"]);
    const no = await runHandoff(wf, false);
    expect(no.ran).not.toContain("n6");

    let m = createMontageProject("35 sec reel about our app");
    for (const g of m.approvals) m = approveMontageGate(m, g.id);
    saveMontageProject(m);
    const fw = await runHandoff(createMontageRudoHandoff(m).workflow as never, true);
    expect(fw.ran).toEqual(expect.arrayContaining(["n9", "n10"]));
    expect(fw.ran).not.toContain("n11");
    expect(fw.asked).toEqual(expect.arrayContaining(["n2", "n4", "n6", "n9", "n10"]));
  });

  it("every node of the hand-overs is a node type the canvas knows", () => {
    const m = createMontageProject("35 sec reel about our app");
    saveMontageProject(m);
    for (const wf of [createAdsRudoHandoff(ads()).workflow, createMontageRudoHandoff(m).workflow] as Array<{ nodes: Array<{ typeId: string }> }>) {
      const unknown = wf.nodes.map((n) => n.typeId).filter((t) => !getNodeDefinition(t) || isLegacyBlueprint(t));
      expect(unknown).toEqual([]);
    }
    // The live campaign node names its account; it has no endpoint of its own to be pointed elsewhere.
    expect(getNodeDefinition("pm-zemrabusiness-ads-campaign")!.config.map((c) => c.key)).toEqual(["title", "description", "imageUri", "ctaLabel", "ctaLink", "placement", "bannerType", "audience", "credentialId"]);
  });

  it("a footage workflow needs a saved project; the hand-over is stored for a canvas not yet on screen", async () => {
    const p = createMontageProject("demo walkthrough");
    expect(() => createMontageRudoHandoff(p)).toThrow(UNSAVED_PROJECT);
    saveMontageProject(p);
    const { sendMontageToRudo } = await import("./footage");
    const seen: unknown[] = [];
    window.addEventListener("zem:flow-import-workflow", (e) => seen.push((e as CustomEvent).detail), { once: true });
    const h = sendMontageToRudo(p);
    expect(JSON.parse(localStorage.getItem(PENDING_WORKFLOW_KEY)!).id).toBe(h.id);
    expect(seen).toEqual([h]);
    expect(h.workflow.name).toBe(`Footage: ${p.title}`);
  });
});

describe("project libraries", () => {
  it.each([
    // The ads library as stored (the studio itself reads only the active project).
    ["ads", 12, (i: number) => ({ ...createAdsProject(`leads ${i}`), id: `ads-${i}` }), saveAdsProject, () => JSON.parse(localStorage.getItem(ADS_LIBRARY_KEY)!) as { projects: AdsProject[] }, getActiveAdsProject],
    ["footage", 24, (i: number) => ({ ...createMontageProject(`reel ${i}`), id: `montage-${i}` }), saveMontageProject, loadMontageProjectLibrary, getActiveMontageProject],
  ] as const)("%s keeps the newest %i, the saved one active", (_n, cap, make, save, load, active) => {
    for (let i = 0; i <= cap; i++) save(make(i) as never);
    save(make(3) as never);
    const lib = load();
    expect(lib.projects).toHaveLength(cap);
    expect(lib.projects.slice(0, 2).map((p) => p.id)).toEqual([make(3).id, make(cap).id]);
    expect(lib.projects.map((p) => p.id)).not.toContain(make(0).id);
    expect(active()!.id).toBe(make(3).id);
  });
});

describe("publishing ads", () => {
  let server: Server;
  let base = "";
  const hits: Array<{ status: number; auth?: string; body: string }> = [];
  let nextStatus = 201;
  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        hits.push({ status: nextStatus, auth: req.headers.authorization, body });
        res.writeHead(nextStatus, { "Content-Type": "application/json" });
        res.end(nextStatus < 300 ? '{"id":"camp_1"}' : '{"error":"budget over the account limit"}');
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  const approved = () => {
    let p = createAdsProject("$5k for sales on meta");
    for (const g of p.approvals) p = approveAdsGate(p, g.id);
    return p;
  };

  it.each([
    [201, null],
    [200, null],
    [302, "The ad network refused the campaign (HTTP 302)"],
    [422, "The ad network refused the campaign (HTTP 422): budget over the account limit"],
    [500, "The ad network refused the campaign (HTTP 500): budget over the account limit"],
  ])("HTTP %i", async (status, error) => {
    nextStatus = status;
    const run = publishAdsCampaign(approved(), { baseUrl: base, token: "tok", approve: async () => ({ approved: true, reason: "" }) });
    if (error) await expect(run).rejects.toThrow(error);
    else await expect(run).resolves.toMatchObject({ status, body: { id: "camp_1" } });
    expect(hits.at(-1)!.auth).toBe("Bearer tok");
    expect(JSON.parse(hits.at(-1)!.body)).toMatchObject({ source: "zemora-desktop", currency: "USD", monthlyBudget: 5000 });
  });

  it("asks nothing of the network before every gate and the owner said yes", async () => {
    const before = hits.length;
    await expect(publishAdsCampaign(createAdsProject("leads"), { baseUrl: base, approve: async () => ({ approved: true, reason: "" }) })).rejects.toThrow(NOT_APPROVED_GATES);
    await expect(publishAdsCampaign(approved(), { baseUrl: base, token: "tok", approve: async () => ({ approved: false, reason: "Not this month." }) })).rejects.toThrow("Publishing was not approved: Not this month.");
    expect(hits.length).toBe(before);
  });

  it.each([
    ["no sign-in", { token: null }, NOT_SIGNED_IN_TO_PUBLISH],
    ["a blank token", { token: "  " }, NOT_SIGNED_IN_TO_PUBLISH],
    ["no address", { baseUrl: "" }, "The Zemora Business ad network address is not set."],
    ["plain http elsewhere", { baseUrl: "http://ads.example.org/" }, "Campaigns are sent with your account's token only to an ad network on https or on this computer; http://ads.example.org is neither."],
  ])("sends nothing with %s and says why", async (_what, change, message) => {
    const before = hits.length;
    let asked = 0;
    const approve = async () => (asked++, { approved: true, reason: "" });
    await expect(publishAdsCampaign(approved(), { baseUrl: base, token: "tok", approve, ...change })).rejects.toThrow(message);
    expect([hits.length - before, asked]).toEqual([0, 0]);
  });
});

describe("footage projects", () => {
  it.each([
    ["35 sec reel about our billing app https://example.com/ref).", { platform: "short", pipeline: "hybrid-montage", durationSeconds: 35, referenceUrl: "https://example.com/ref" }],
    ["screen demo tutorial of the editor", { platform: "demo", pipeline: "screen-demo", style: "crisp product demo", durationSeconds: 45 }],
    ["documentary about the city in rain for youtube 400 seconds", { platform: "youtube", pipeline: "documentary-montage", durationSeconds: 180 }],
    ["cinematic luxury ad", { pipeline: "cinematic-ad", style: "cinematic" }],
    ["/core create footage", { brief: "Create polished product footage for Zemora.", title: "ELVY Footage" }],
  ])("%s", (text, expected) => {
    expect(parseMontageIntent(text)).toMatchObject(expected);
  });

  it("a 35 second brief gives 5 scenes that add up, the last absorbing the rounding", () => {
    const p = createMontageProject("35 sec reel about our app");
    expect(p.storyboard.map((s) => s.durationSeconds)).toEqual([5, 7, 7, 8, 8]);
    expect(p.timeline.tracks.find((t) => t.id === "music")!.items).toEqual([{ start: 0, duration: 35, mood: "confident, modern, non-distracting" }]);
    expect(p.renderQa.find((q) => q.id === "duration")!.status).toBe("pass");
  });

  it("adds the reference and licence gates where they apply", () => {
    expect(createMontageProject("documentary archive https://a.example/x").approvals.map((g) => g.id)).toEqual(["reference_gate", "script_gate", "storyboard_gate", "license_gate", "asset_gate", "publish_gate"]);
  });
});

describe("creator projects", () => {
  it("the music key never reaches stored, exported or queued JSON, and an old stored key moves to the secure store", async () => {
    const p = createCreatorProject("reel about our phone case");
    p.audioConfig.sunoApiKey = "suno-live-key-0001";
    const lib = saveCreatorProject(p);
    expect(lib.saveResult).toBe("saved");
    const job = createCreatorRenderJob(p);
    saveCreatorRenderJob(job);
    const everything = [Object.keys(localStorage).map((k) => localStorage.getItem(k)).join("\n"), JSON.stringify(createCreatorExportManifest(p)), JSON.stringify(job)].join("\n");
    expect(everything).not.toContain("suno-live-key-0001");
    await vi.waitFor(async () => expect(await secureGet(SUNO_KEY_NAME)).toBe("suno-live-key-0001"));

    localStorage.setItem(CREATOR_LIBRARY_KEY, JSON.stringify({ activeProjectId: p.id, projects: [{ ...p, audioConfig: { ...p.audioConfig, sunoApiKey: "suno-old-key-0002" } }] }));
    loadCreatorProjectLibrary();
    expect(localStorage.getItem(CREATOR_LIBRARY_KEY)).not.toContain("suno-old-key-0002");
    await vi.waitFor(async () => expect(await secureGet(SUNO_KEY_NAME)).toBe("suno-old-key-0002"));
  });

  it("stores a huge inline image as a marker, and degrades when storage is full", () => {
    const big = `data:image/png;base64,${"A".repeat(200_000)}`;
    let p = createCreatorProject("reel about shoes");
    p = updateCreatorScene(p, p.storyboard[0].id, { imageUrl: big });
    expect(saveCreatorProject(p).saveResult).toBe("saved");
    const stored = localStorage.getItem(CREATOR_LIBRARY_KEY)!;
    expect(stored).toContain(CACHED_PREVIEW);
    expect(stored.length).toBeLessThan(100_000);

    const reducedSpy = vi.spyOn(Storage.prototype, "setItem").mockImplementationOnce(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(saveCreatorProject(p).saveResult).toBe("reduced");
    expect(localStorage.getItem(CREATOR_LIBRARY_KEY)).toContain("[cached]");
    reducedSpy.mockRestore();

    const setItem = Storage.prototype.setItem;
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === CREATOR_LIBRARY_KEY && v.includes("derived")) throw new DOMException("full", "QuotaExceededError");
      return setItem.call(this, k, v);
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      const marked = { ...p, brief: "derived brief" };
      expect(saveCreatorProject({ ...marked, comicPanels: [] }).saveResult).toBe("failed");
      expect(warn).toHaveBeenCalled();
    } finally {
      spy.mockRestore();
      warn.mockRestore();
    }
  });

  it("a result for a project no longer on screen updates it without activating it", () => {
    const a = createCreatorProject("reel one", { now: new Date(1) });
    const b = createCreatorProject("reel two", { now: new Date(2) });
    saveCreatorProject(a);
    saveCreatorProject(b);
    updateStoredCreatorProject(a.id, (p) => updateCreatorScene(p, p.storyboard[0].id, { caption: "late result" }));
    const lib = loadCreatorProjectLibrary();
    expect(lib.activeProjectId).toBe(b.id);
    expect(lib.projects.find((p) => p.id === a.id)!.storyboard[0].caption).toBe("late result");
  });

  it("edits clamp durations and reorder renumbers", () => {
    const p = createCreatorProject("reel");
    expect(updateCreatorScene(p, "scene_01", { durationSeconds: 9000 }).storyboard[0].durationSeconds).toBe(600);
    const r = reorderCreatorScene(p, "scene_01", "down");
    expect(r.storyboard.slice(0, 2).map((s) => [s.id, s.order])).toEqual([["scene_02", 1], ["scene_01", 2]]);
    expect(reorderCreatorScene(p, "scene_01", "up")).toBe(p);
  });

  it("the review page escapes scene text, in markup and in its data", () => {
    let p = createCreatorProject("reel");
    p = updateCreatorScene(p, "scene_01", { caption: '</script><img src=x onerror="alert(1)">' });
    const html = createCreatorPreviewHtml(p);
    expect(html).not.toContain("<img src=x");
    expect(html.match(/<\/script>/g)).toHaveLength(2);
    expect(html).toContain("\\u003c/script\\u003e");
  });

  it.each([
    [{ narration: 'She says "this changes everything"' }, false, "motion"],
    [{ narration: "A quick word", camera: "close-up on her face" }, true, "lipsync"],
    [{ narration: "The car races along the coast", camera: "wide" }, true, "image-to-video"],
    [{ narration: "", camera: "close-up" }, true, "image-to-video"],
  ])("shot %j routes with lip-sync %s to %s", (scene, hasLipSync, route) => {
    expect(routeForShot(scene, { hasLipSync }).route).toBe(route);
    expect(classifyShot(scene)).toBe(route === "image-to-video" ? "action" : "dialogue");
  });

  it("keeps scene clips in the clip store and says so when one is gone", async () => {
    await saveCreatorClip("p1", "scene_01", new Blob(["clip"], { type: "video/mp4" }));
    expect(await (await loadCreatorClip("p1", "scene_01")).text()).toBe("clip");
    await expect(loadCreatorClip("p1", "scene_02")).rejects.toThrow(CLIP_MISSING);
  });
});

describe("the landing page", () => {
  it("escapes every text and accepts hex colours only", () => {
    const html = generateWebsiteHtml({ brand: "<b>Acme</b>", headline: '"><script>alert(1)</script>', colors: ["red;}</style><script>x()</script>", "#12abef", "#fff"], effect: "net", features: [{ title: "<i>x</i>" }] });
    expect(html).not.toMatch(/<script/i);
    expect(html).toContain("&lt;b&gt;Acme&lt;/b&gt;");
    expect(html).toContain("background:#0b0d12");
    expect(html).toContain("#12abef");
    expect(html).not.toContain("red;}");
  });
});

describe("the creator project's AI script", () => {
  const scene = (beat: string, i: number) => ({ beat, narration: `Our teak sofa, part ${i + 1}, made to last.`, caption: `Teak, part ${i + 1}`, cameraAngle: "slow dolly", visualDirection: "warm evening light" });

  it("asks for one scene per beat in order and applies the copy; an answer that parrots its instructions changes nothing", async () => {
    const { writeCreatorScriptWithAI } = await import("./creator");
    const p = createCreatorProject("A reel about our teak sofa");
    const beats = p.storyboard.map((s) => s.beat);
    let prompt = "";
    const manager = { getAll: () => [{ enabled: true, provider: "chatgpt" }], call: async (text: string) => ((prompt = text), { result: JSON.stringify(beats.map(scene)) }) };
    const next = await writeCreatorScriptWithAI(p, manager);
    expect(prompt).toContain(`Beats in order: ${beats.join(", ")}.`);
    expect(next.scriptSource).toBe("ai");
    expect(next.storyboard.map((s) => s.caption)).toEqual(beats.map((_b, i) => `Teak, part ${i + 1}`));
    expect(next.storyboard[0].captionOverlay.text).toBe("Teak, part 1");
    expect(next.storyboard[0].camera).toBe("slow dolly");
    expect(next.id).toBe(p.id);

    const parrot = { ...manager, call: async () => ({ result: JSON.stringify(beats.map((b, i) => ({ ...scene(b, i), narration: "Return only JSON with each object must have beat" }))) }) };
    await expect(writeCreatorScriptWithAI(p, parrot)).rejects.toThrow(/repeats production instructions/);
    await expect(writeCreatorScriptWithAI(p, { ...manager, getAll: () => [] })).rejects.toThrow("No connected text provider or CLI is available for the storyboard.");
  });
});

// The canvas's side of a hand-over: a hand-over or a bare workflow with
// nodes is taken, by its name (a default without one); the stored copy goes
// once its own hand-over, or one without an id, was taken, and stays for
// another's or when nothing could be taken.
describe("a hand-over reaching the canvas", () => {
  const flow = { name: "Reel flow", nodes: [{ id: "n1" }], edges: [] };
  const stored = makeHandoff("montage", "footage", flow, new Date(1000));
  it.each([
    ["its own hand-over", stored, { workflow: flow, name: "Reel flow" }, false],
    ["another hand-over", { ...stored, id: "ads_other" }, { workflow: flow, name: "Reel flow" }, true],
    ["a bare workflow without a name", { nodes: [{ id: "n1" }], edges: [] }, { workflow: { nodes: [{ id: "n1" }], edges: [] }, name: "Imported workflow" }, false],
    ["a workflow without nodes", { ...stored, workflow: { ...flow, nodes: [] } }, null, true],
    ["nothing", null, null, true],
  ])("%s", (_what, detail, taken, keeps) => {
    savePendingHandoff(stored);
    expect(receiveHandoff(detail)).toEqual(taken);
    expect(localStorage.getItem(PENDING_WORKFLOW_KEY) !== null).toBe(keeps);
  });
});
