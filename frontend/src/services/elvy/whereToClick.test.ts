import { describe, expect, it } from "vitest";
import type { ElementLocation } from "../vision";
import { showWhereToClick } from "./clickPlan";
import { NOTHING_POINTED, POINTING_CANCELLED, guideStep, locatorQuery, pointWhereToClick, type WhereToClickDeps } from "./whereToClick";

const SAVE: ElementLocation = { found: true, tier: "vision_llm", query: "save", bbox: { x: 384, y: 108, width: 16, height: 16, centerX: 392, centerY: 116 }, confidence: 0.88, label: "Save" };
const NONE: ElementLocation = { found: false, tier: "none", query: "save", bbox: null, confidence: 0 };

function deps(located: ElementLocation | Error, plan: { ok: boolean; reply: string }, o: { cancelDuring?: boolean; language?: "te" | "en" } = {}) {
  let token = "t0";
  const calls: string[] = [];
  const d: WhereToClickDeps = {
    locate: async (query) => {
      calls.push(`locate ${query}`);
      if (o.cancelDuring) token = "newer";
      if (located instanceof Error) throw located;
      return located;
    },
    plan: async (q) => (calls.push(`plan ${q}`), plan),
    begin: () => (token = "t1"),
    isCurrent: (t) => t === token,
    language: () => o.language ?? "en",
  };
  return { d, calls };
}

describe("where should I click", () => {
  it.each([
    ["where should i click to save?", "save"],
    ["Where do I click for the Export menu", "the Export menu"],
    ["guide me where to click on settings.", "settings"],
    ["which button do i press to send", "send"],
    ["where should i click", "where should i click"],
  ])("looks for what %j names", (question, query) => {
    expect(locatorQuery(question)).toBe(query);
  });

  it.each([
    // [case, locator, plan, expected reply, ok, the plan was asked]
    ["the locator found it", SAVE, { ok: false, reply: "unused" }, "Right here! Click 'Save' to proceed.", true, false],
    ["the locator found nothing, the plan shows steps", NONE, { ok: true, reply: "Export: look at the marked spot, File menu." }, "Export: look at the marked spot, File menu.", true, true],
    ["the locator failed, the plan shows steps", new Error("boom"), { ok: true, reply: "Plan." }, "Plan.", true, true],
    ["found, but the overlay could not open", { ...SAVE, notShown: "Screen marking could not start: Desktop composition is unavailable." }, { ok: true, reply: "unused" }, "I found 'Save' but could not show it on the screen: Screen marking could not start: Desktop composition is unavailable.", false, false],
    ["neither: the reason is said and nothing is claimed", NONE, { ok: false, reply: "Connected vision provider failed. Check its connection and quota." }, `${NOTHING_POINTED} Connected vision provider failed. Check its connection and quota.`, false, true],
  ] as const)("%s", async (_what, located, plan, reply, ok, planned) => {
    const { d, calls } = deps(located, plan);
    expect(await pointWhereToClick("where should i click to save?", d)).toEqual({ ok, reply });
    expect(calls[0]).toBe("locate save");
    expect(calls.some((c) => c.startsWith("plan "))).toBe(planned);
  });

  it("answers in Telugu when the companion speaks Telugu", async () => {
    const { d } = deps(SAVE, { ok: false, reply: "" }, { language: "te" });
    expect((await pointWhereToClick("ekkada click cheyali save", d)).reply).toBe("ఇక్కడే! ముందుకు వెళ్ళడానికి 'Save' క్లిక్ చేయండి.");
  });

  it("a request cancelled meanwhile claims nothing and asks for no plan", async () => {
    const { d, calls } = deps(SAVE, { ok: true, reply: "Plan." }, { cancelDuring: true });
    expect(await pointWhereToClick("where should i click to save?", d)).toEqual({ ok: false, reply: POINTING_CANCELLED });
    expect(calls).toEqual(["locate save"]);
  });

  it("a plan that could not be shown is not claimed", async () => {
    const plan = JSON.stringify({ title: "Export", steps: [{ label: "File menu", box_2d: [0, 0, 50, 50] }] });
    const r = await showWhereToClick("where should i click to export", {
      frame: async () => ({ base64: "x", mimeType: "image/jpeg" }),
      ask: async () => plan,
      viewport: async () => ({ width: 1000, height: 1000 }),
      run: async () => "Screen marking could not start: Desktop composition is unavailable.",
    });
    expect(r).toEqual({ ok: false, reply: "Export: the steps could not be shown on the screen: Screen marking could not start: Desktop composition is unavailable." });
  });

  it("makes the found box the guide's one step", () => {
    expect(guideStep({ bbox: SAVE.bbox!, label: "Save", englishHint: "Right here! Click 'Save' to proceed.", teluguHint: "te" })).toEqual({
      x: 384, y: 108, width: 16, height: 16, label: "Save", step: 1, action: "click", englishHint: "Right here! Click 'Save' to proceed.", teluguHint: "te",
    });
  });
});
