import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeServer } from "../connectors/fakeServer.test-support";
import { corvantaTransferClient, findImportedDraft, snapshotToProject } from "./transfer";

let api: Awaited<ReturnType<typeof fakeServer>>;
beforeAll(async () => {
  api = await fakeServer((req) => (req.path.includes("/assets/broken/") ? { status: 404, body: { error: "asset gone" } } : { body: `bytes of ${req.path}` }));
});
afterAll(() => api.close());

function client() {
  let n = 0;
  return corvantaTransferClient({ fetchImpl: fetch, base: () => `${api.url}/`, token: () => "acct-token", createObjectURL: () => `blob:local/${++n}` });
}

describe("scene media from Corvanta", () => {
  it("fills frames and clips once each, leaves a scene with its own media alone, and says which asset failed", async () => {
    api.clear();
    const c = client();
    const project = snapshotToProject({
      sourceProjectId: "p 1",
      scenes: [
        { sceneId: "a", order: 1, assets: { frame: "f1", clip: "c1" } },
        { sceneId: "b", order: 2, assets: { frame: "f1" } },
        { sceneId: "c", order: 3, assets: { clip: "broken" } },
      ],
    });
    const mine = { ...project.storyboard[1], imageUrl: "/home/u/Pictures/mine.png" };
    const scenes = await c.resolveSceneMedia([project.storyboard[0], mine, project.storyboard[2], { ...project.storyboard[1] }]);
    expect(scenes.map((s) => [s.imageUrl, s.videoUrl, s.mediaError])).toEqual([
      ["blob:local/1", "blob:local/2", undefined],
      ["/home/u/Pictures/mine.png", "", undefined],
      ["", "", "asset gone"],
      ["blob:local/1", "", undefined],
    ]);
    expect(api.seen.map((r) => [r.path, r.headers.authorization])).toEqual([
      ["/api/corvanta/ugc/projects/p%201/assets/f1/file", "Bearer acct-token"],
      ["/api/corvanta/ugc/projects/p%201/assets/c1/file", "Bearer acct-token"],
      ["/api/corvanta/ugc/projects/p%201/assets/broken/file", "Bearer acct-token"],
    ]);
    // A second pass asks again only for the asset that failed.
    await c.resolveSceneMedia(scenes);
    expect(api.seen).toHaveLength(4);
  });
});

describe("a repeated import", () => {
  const made = (projectId: string, planVersion: unknown, sourceVersion: unknown, copy = false) => ({ id: `${projectId}-${planVersion}-${sourceVersion}-${copy}`, source: { corvanta: { projectId, planVersion, sourceVersion, copy } } });
  const projects = [{ id: "plain" }, made("p1", 2, 5, true), made("p1", 1, 5), made("p1", 2, 5), made("p2", 2, 5)];
  it.each([
    ["the same project, plan and source version", { sourceProjectId: "p1", planVersion: 2, sourceVersion: 5 }, "p1-2-5-false"],
    ["versions given as text", { sourceProjectId: "p1", planVersion: "2", sourceVersion: "5" }, "p1-2-5-false"],
    ["a newer plan", { sourceProjectId: "p1", planVersion: 3, sourceVersion: 5 }, null],
    ["another project", { sourceProjectId: "p3", planVersion: 2, sourceVersion: 5 }, null],
    ["no project id", { planVersion: 2, sourceVersion: 5 }, null],
  ])("%s", (_n, snapshot, id) => expect(findImportedDraft(projects, snapshot)?.id ?? null).toBe(id));
});
