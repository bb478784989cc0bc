// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { CORNER_IDS, LiveTestingEngine, healthScore } from "./liveTesting";
import { ZemSession } from "../session/conversations";

const snapshot = () => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));

beforeEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("live diagnostics", () => {
  it.each([
    [10, 2, 12, 92],
    [12, 0, 12, 100],
    [0, 0, 12, 0],
  ])("%i passed and %i warned of %i score %i", (p, w, t, want) => {
    expect(healthScore(p, w, t)).toBe(want);
  });

  it("a read-only run, as the monitor makes, leaves the stores as they were", async () => {
    localStorage.setItem("zem-sessions", JSON.stringify([{ id: "s1", name: "mine", messages: [], projectPath: "" }]));
    const before = snapshot();
    const report = await LiveTestingEngine.runAll({ workspaceRoot: "/home/u/p", mutate: false });
    expect(Object.keys(report.corners)).toEqual([...CORNER_IDS]);
    expect(snapshot()).toEqual(before);
  });

  it("the session check removes its test session even when a step throws", async () => {
    vi.spyOn(ZemSession, "archive").mockImplementation(() => {
      throw new Error("store broke");
    });
    const r = await LiveTestingEngine.runCorner("agent_sessions", { mutate: true });
    expect(r.status).not.toBe("pass");
    expect(ZemSession.list().some((c) => c.name === "Live Test Verification Session")).toBe(false);
  });

  it.each([
    ["not json", "{", true],
    ["not a list", "{}", true],
    ["a list", '["a"]', false],
  ])("storage heal with a deleted list that is %s", async (_n, stored, rewritten) => {
    localStorage.setItem("zemra_deleted_session_ids_v1", stored);
    const before = await LiveTestingEngine.runCorner("safe_storage");
    expect(before.fixAvailable).toBe(rewritten);
    expect(await LiveTestingEngine.autoHeal("safe_storage")).toEqual({ success: true, message: "Storage registries sanitized and reinitialized." });
    expect(localStorage.getItem("zemra_deleted_session_ids_v1")).toBe(rewritten ? "[]" : stored);
  });

  it("names what it cannot heal and refuses an unknown corner", async () => {
    expect(await LiveTestingEngine.autoHeal("workspaces")).toEqual({ success: false, message: 'No automatic fix is available for "workspaces". Review it manually.' });
    await expect(LiveTestingEngine.runCorner("nope")).rejects.toThrow("Unknown corner ID: nope");
  });
});
