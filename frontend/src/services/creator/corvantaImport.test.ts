// @vitest-environment jsdom
// Importing Corvanta ads into the creator studio against a loopback project
// service: a repeat import reopens its draft, a copy is new, frames become
// local addresses once each, and a missing asset is named on its scene.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeServer } from "../connectors/fakeServer.test-support";
import { corvantaTransferClient } from "../corvanta/transfer";
import { CORVANTA_IMPORTS_KEY, importCorvantaTransfer, listCorvantaTransfers, loadImportedDrafts, studioStoryboard, type ImportOutcome } from "./corvantaImport";

const snapshot = {
  title: "Teak week",
  sourceProjectId: "p1",
  sourceVersion: 3,
  planVersion: 2,
  scenes: [
    { sceneId: "b", order: 2, narration: "Solid teak.", seconds: 4, assets: { frame: "f2" } },
    { sceneId: "a", order: 1, narration: "Meet the sofa.", trimIn: 1, trimOut: 4, assets: { frame: "f1" } },
    { sceneId: "c", order: 3, narration: "Order today.", seconds: 3, assets: { frame: "gone" } },
  ],
};

let svc: Awaited<ReturnType<typeof fakeServer>>;
beforeAll(async () => {
  svc = await fakeServer((req) => {
    if (req.headers.authorization !== "Bearer tok") return { status: 401, body: { error: "no session" } };
    if (req.path === "/api/corvanta/ugc/transfers") return { body: { transfers: [{ transferRef: "t1", snapshot }, { nothing: true }] } };
    if (req.path === "/api/corvanta/ugc/transfers/t1") return { body: { transfer: { snapshot } } };
    if (req.path.endsWith("/assets/gone/file")) return { status: 404, body: { error: "asset removed" } };
    if (req.path.includes("/assets/")) return { body: "PNG", headers: { "content-type": "image/png" } };
    return { status: 500, body: {} };
  });
});
afterAll(() => svc.close());
beforeEach(() => {
  localStorage.clear();
  svc.clear();
});

const client = () => {
  let n = 0;
  return corvantaTransferClient({ fetchImpl: (u, i) => fetch(u, i), base: () => svc.url, token: () => "tok", createObjectURL: vi.fn(() => `blob:${++n}`) });
};

describe("Corvanta ads in the creator studio", () => {
  it("lists transfers by reference and title", async () => {
    expect(await listCorvantaTransfers(client())).toEqual([{ ref: "t1", title: "Teak week" }]);
  });

  it("imports once, reopens on the next import, and makes a new draft only for a copy", async () => {
    const c = client();
    const first = await importCorvantaTransfer("t1", { client: c, now: new Date(1000) });
    expect(first.reopened).toBe(false);
    expect(first.draft.storyboard.map((s) => [s.narration, s.duration])).toEqual([
      ["Meet the sofa.", 3],
      ["Solid teak.", 4],
      ["Order today.", 3],
    ]);
    expect(first.scenes.map((s) => s.imageUrl)).toEqual(["blob:1", "blob:2", ""]);
    expect(first.scenes[2]!.mediaError).toBe("asset removed");
    // Stored without the page's object addresses.
    expect(localStorage.getItem(CORVANTA_IMPORTS_KEY)).not.toContain("blob:");

    const again = await importCorvantaTransfer("t1", { client: c, now: new Date(2000) });
    expect([again.reopened, again.draft.id]).toEqual([true, first.draft.id]);
    // Each frame was fetched once for the page.
    expect(svc.seen.filter((r) => r.path.endsWith("/assets/f1/file"))).toHaveLength(1);

    const copy = await importCorvantaTransfer("t1", { client: c, copy: true, now: new Date(3000) });
    expect([copy.reopened, copy.draft.title]).toEqual([false, "Teak week (copy)"]);
    expect(loadImportedDrafts().map((d) => d.id)).toEqual([copy.draft.id, first.draft.id]);
  });

  it("says so when signed out, and sends nothing", async () => {
    const c = corvantaTransferClient({ fetchImpl: (u, i) => fetch(u, i), base: () => svc.url, token: () => null, createObjectURL: () => "" });
    await expect(importCorvantaTransfer("t1", { client: c })).rejects.toThrow("Sign in to Zemora first.");
    expect(svc.seen).toHaveLength(0);
  });
});

// What the studio takes from an import: narration before caption, a scene
// with neither left out, a frame that could not be fetched named by its
// scene, and the ad's length (rounded, 30 s when it has none) in the request.
describe("an imported ad as the studio's storyboard", () => {
  const outcome = (storyboard: Array<Record<string, unknown>>, scenes: Array<Record<string, unknown>>, reopened = false) =>
    ({ draft: { title: "Teak week", storyboard }, reopened, scenes }) as unknown as ImportOutcome;
  it.each([
    [
      "narration, caption and a silent scene",
      outcome([{ narration: "Meet the sofa.", caption: "Sofa", duration: 3.4 }, { caption: "Solid teak.", duration: 4 }, { duration: 2 }], [{ imageUrl: "blob:1" }, { mediaError: "image: 404" }, {}], true),
      { storyboard: ["Meet the sofa.", "Solid teak."], sceneImages: ["blob:1", "", ""], problems: ["Scene 2: image: 404"], request: "make a 9 sec reel about Teak week", reopened: true, returnTo: null },
    ],
    [
      "no durations",
      outcome([{ narration: "One.", duration: "?" }], [{ imageUrl: "blob:2" }]),
      { storyboard: ["One."], sceneImages: ["blob:2"], problems: [], request: "make a 30 sec reel about Teak week", reopened: false, returnTo: null },
    ],
    [
      "an ad from a Corvanta project goes back to it",
      ({ draft: { id: "cx_1", title: "Teak week", transferRef: "t9", storyboard: [{ narration: "One.", duration: 5 }], source: { corvanta: { projectId: "p1", sourceVersion: 3, planVersion: null } } }, reopened: false, scenes: [{}] }) as unknown as ImportOutcome,
      { storyboard: ["One."], sceneImages: [""], problems: [], request: "make a 5 sec reel about Teak week", reopened: false, returnTo: { source: { projectId: "p1", sourceVersion: "3", planVersion: "", transferRef: "t9" }, desktopProjectId: "cx_1" } },
    ],
  ])("%s", (_what, out, expected) => {
    expect(studioStoryboard(out)).toEqual({ title: "Teak week", ...expected });
  });
});
