// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { clearStoredTurnsForTests, explainSpatialRegion, type ExplainDeps } from "./explain";
import { bbox, cropRect, isUsableFrame, lassoBox, locatorBox, screenGeometry } from "./geometry";
import { gatedCapture, setGateDepsForTests } from "./gate";
import { readImageMatches } from "./imageMatches";
import { locateScreenElement, type LocatorDeps } from "./locator";
import { blockedWord } from "./privacy";
import { visionAsk } from "./provider";
import { captureTransientFrame, resetScreenEyeForTests } from "./screenEye";
import { isImageSourceQuestion, looksLikeScreenQuestion, soundsLikeCodingChange, visionSource } from "./questions";

const IMG = "A".repeat(2_000);
const frame = { base64: IMG, mimeType: "image/jpeg", width: 1600, height: 900, source: "display 1" };

afterEach(() => {
  setGateDepsForTests(null);
  resetScreenEyeForTests();
  clearStoredTurnsForTests();
});

describe("block list", () => {
  it.each([
    [{ title: "KeePassXC - vault.kdbx" }, "keepass"],
    [{ title: "Terminal", path: "/home/u/project/.env" }, ".env"],
    [{ title: "HDFC NetBanking - Chromium" }, "hdfc"],
    [{ title: "cat ~/.ssh/id_ed25519" }, "id_ed25519"],
    [{ title: "Stripe Dashboard" }, "stripe"],
    [{ title: "main.ts - Zemora" }, null],
    [null, null],
  ])("%j → %s", (win, word) => {
    expect(blockedWord(win)).toBe(word);
  });
});

describe("usable frames", () => {
  it.each([
    [{ base64: "A".repeat(900) }, false],
    [{ base64: "A".repeat(1_024) }, true],
    [{ base64: IMG, width: 8, height: 600 }, false],
    [{ base64: IMG, width: 9, height: 9 }, true],
    [{ base64: 42 }, false],
    [null, false],
  ])("%#", (f, ok) => expect(isUsableFrame(f)).toBe(ok));
});

describe("crop and locator geometry", () => {
  it("a box on a 2880×1620 display at 1.5 lands on the 1600×900 capture", () => {
    const geometry = screenGeometry({ width: 2880, height: 1620, scaleFactor: 1.5 });
    expect(geometry).toEqual({ width: 1920, height: 1080 });
    expect(cropRect({ x: 960, y: 540, width: 192, height: 108 }, { width: 1600, height: 900 }, geometry)).toEqual({ x: 800, y: 450, width: 160, height: 90 });
  });
  it.each([
    ["past the right edge is cut", { x: 1900, y: 0, width: 100, height: 10 }, { x: 1583, y: 0, width: 17, height: 8 }],
    ["outside the image is nothing", { x: 2000, y: 0, width: 10, height: 10 }, null],
    ["a zero-width box is nothing", { x: 10, y: 10, width: 0, height: 10 }, null],
  ])("%s", (_name, box, want) => {
    expect(cropRect(box, { width: 1600, height: 900 }, { width: 1920, height: 1080 })).toEqual(want);
  });
  it("falls back to the browser's screen, then 1920 × 1080", () => {
    expect(screenGeometry(null, { width: 1280, height: 720 })).toEqual({ width: 1280, height: 720 });
    expect(screenGeometry({ width: 0 }, null)).toEqual({ width: 1920, height: 1080 });
  });
  it.each([
    [[100, 200, 105, 203], { x: 384, y: 108, width: 16, height: 16 }],
    [[-50, 0, 2000, 500], { x: 0, y: 0, width: 960, height: 1080 }],
  ])("box %j", (box, want) => {
    expect(locatorBox(box)).toMatchObject(want);
  });
  // A drawn path marks its bounding box, in whole pixels; five points or
  // fewer, or a box under 12 px either way, marks nothing.
  const ring = (x: number, y: number, w: number, h: number) => [{ x, y }, { x: x + w, y }, { x: x + w, y: y + h }, { x, y: y + h }, { x: x + w / 2, y: y + h / 2 }, { x: x + 1, y: y + 1 }];
  it.each([
    ["a ring", ring(10.4, 20.6, 100.2, 50), { x: 10, y: 21, width: 100, height: 50, centerX: 60, centerY: 46 }],
    ["five points", ring(10, 20, 100, 50).slice(0, 5), null],
    ["a sliver", ring(10, 20, 100, 11), null],
    ["just wide enough", ring(0, 0, 12, 12), { x: 0, y: 0, width: 12, height: 12, centerX: 6, centerY: 6 }],
  ])("the lasso around %s", (_what, points, want) => {
    expect(lassoBox(points)).toEqual(want);
  });
});

describe("questions", () => {
  it.each([
    ["what does this error say on my screen", "screen", true],
    ["take a selfie now", "camera", false],
    ["what is the capital of France", "screen", false],
    ["screen lo em undi", "screen", true],
  ])("%s", (q, source, screen) => {
    expect(visionSource(q)).toBe(source);
    expect(looksLikeScreenQuestion(q)).toBe(screen);
  });
  it.each([
    ["where is this image from", true],
    ["find similar designs", true],
    ["explain this button", false],
  ])("image source: %s", (q, want) => expect(isImageSourceQuestion(q)).toBe(want));
});

function gate(title: string, changed: typeof frame | null = null) {
  const calls: string[] = [];
  setGateDepsForTests({
    desktop: true,
    activeWindow: async () => ({ title }),
    capture: async () => (calls.push("capture"), frame),
    captureIfChanged: async () => (calls.push("captureIfChanged"), changed),
    onBlocked: () => calls.push("blocked"),
    log: () => undefined,
  });
  return calls;
}

describe("the capture gate", () => {
  it("a blocked window is never captured and drops the held frame", async () => {
    gate("main.ts");
    expect((await captureTransientFrame({ force: true })).ok).toBe(true);
    const calls = gate("Bitwarden");
    const r = await captureTransientFrame({ force: true });
    expect(r).toMatchObject({ ok: false, isSensitive: true, frame: null });
    expect(r.reason).toBe("Sensitive window detected matching 'bitwarden' in 'Bitwarden'. Screen Eye capture aborted for user privacy.");
    expect(calls).toEqual(["blocked"]);
  });
  it("an unchanged screen keeps the frame taken before", async () => {
    gate("editor");
    await captureTransientFrame({ force: true });
    const r = await captureTransientFrame({ force: false });
    expect(r.ok).toBe(true);
    expect(r.frame?.base64).toBe(IMG);
  });
  it("a capture failure reads as no frame", async () => {
    setGateDepsForTests({ desktop: true, activeWindow: async () => null, capture: async () => Promise.reject("Could not capture the screen: x"), log: () => undefined });
    expect(await gatedCapture({ force: true })).toMatchObject({ ok: true, frame: null });
  });
  it("visionAsk refuses an image while a blocked window is focused", async () => {
    gate("1Password");
    const provider = { visionAsk: vi.fn(async () => "secret") };
    await expect(visionAsk({ imageBase64: IMG, question: "what is this" }, provider)).rejects.toThrow(/Sensitive window/);
    expect(provider.visionAsk).not.toHaveBeenCalled();
  });
});

function explainDeps(trace: string[], over: Partial<ExplainDeps> = {}): ExplainDeps {
  const fail = (name: string) => async () => {
    trace.push(name);
    throw new Error(`${name} failed`);
  };
  return {
    desktop: true,
    crop: async () => (trace.push("crop"), { image: IMG, activeWindow: { title: "Settings" } }),
    provider: () => ({ visionAsk: fail("provider") }),
    mainBridge: fail("bridge"),
    cli: fail("cli"),
    routed: fail("routed"),
    agentModel: fail("agentModel"),
    keys: async () => ({ gemini: "g".repeat(20), openai: "o".repeat(20), anthropic: "a".repeat(20) }),
    fetcher: (async (url: string) => {
      trace.push(new URL(url).host + new URL(url).pathname.replace(/^.*models\//, "/"));
      return new Response("{}", { status: 500 });
    }) as unknown as typeof fetch,
    dispatch: async (d) => (trace.push(`dispatch:${String(d.question)}`), { taken: true, finished: true, result: { ok: true, message: "Sent." } }),
    ...over,
  };
}

describe("the region explainer", () => {
  const box = bbox(10, 10, 200, 100);
  it("asks every named provider in the fixed order and then says nobody answered", async () => {
    gate("Settings");
    const trace: string[] = [];
    const r = await explainSpatialRegion({ bbox: box, question: "what does this toggle do" }, explainDeps(trace, { provider: () => null }));
    expect(r.type).toBe("vision_unavailable");
    expect(r.text).toBe("No vision provider responded for the selected area. Check the provider connection or quota and try again.");
    expect(trace).toEqual([
      "crop",
      "bridge",
      "cli",
      "generativelanguage.googleapis.com/gemini-2.5-flash:generateContent",
      "generativelanguage.googleapis.com/gemini-2.0-flash:generateContent",
      "generativelanguage.googleapis.com/gemini-1.5-flash:generateContent",
      "api.openai.com/v1/chat/completions",
      "api.anthropic.com/v1/messages",
    ]);
  });
  it("a registered provider is asked first and the bridge is then skipped", async () => {
    gate("Settings");
    const trace: string[] = [];
    const r = await explainSpatialRegion({ bbox: box, question: "what does this toggle do" }, explainDeps(trace, { cli: async () => (trace.push("cli"), "It turns sync on.") }));
    expect(trace).toEqual(["crop", "provider", "cli"]);
    expect(r).toMatchObject({ type: "region_explained", text: "It turns sync on.", provider: "codex-cli" });
  });
  it("a quota message from the command-line agent is named at the end", async () => {
    gate("Settings");
    const r = await explainSpatialRegion(
      { bbox: box, question: "what is this" },
      explainDeps([], { cli: async () => Promise.reject(new Error("429 usage limit reached")), keys: async () => ({}) }),
    );
    expect(r.text).toMatch(/^Codex vision quota was exceeded/);
  });
  it("a given crop is refused while a blocked window is focused, before any provider", async () => {
    gate("LastPass vault");
    const trace: string[] = [];
    const r = await explainSpatialRegion({ bbox: box, question: "what is this", selectedCapture: IMG }, explainDeps(trace));
    expect(r.type).toBe("vision_unavailable");
    expect(r.text).toMatch(/^Sensitive window detected matching 'lastpass'/);
    expect(trace).toEqual([]);
  });
  it("a marked area that cannot be captured says so", async () => {
    gate("Settings");
    const r = await explainSpatialRegion({ bbox: box }, explainDeps([], { crop: async () => ({ image: null, activeWindow: null }) }));
    expect(r).toMatchObject({ type: "vision_unavailable", text: "Could not capture the selected area. Please mark it and try again." });
  });
  // The hand-over is claimed only when the coding agent's side took it, and
  // a question that mentions a button or the code is a question.
  it.each([
    ["add a button here", { taken: true, finished: true, result: { ok: true, message: "Sent." } }, "agent_dispatched", "Assigned the coding agent to this region (200×100px, Settings). Sent."],
    ["fix this label", { taken: false }, "vision_unavailable", "The coding agent did not get this change (nothing took the request); nothing was changed."],
    ["change the colour", { taken: true, finished: true, result: { ok: false, error: "No change was asked for." } }, "vision_unavailable", "The coding agent did not get this change (No change was asked for.); nothing was changed."],
  ] as const)("the change %j handed to the coding agent", async (question, answer, type, text) => {
    gate("Zemora");
    const asked: unknown[] = [];
    const r = await explainSpatialRegion({ bbox: box, question }, explainDeps([], { dispatch: async (d) => (asked.push(d.question), answer) }));
    expect(r).toMatchObject({ type, text });
    expect(asked).toEqual([question]);
  });
  it.each([
    ["what does this button do?", false],
    ["explain this code", false],
    ["can you fix this?", false],
    ["please remove this banner", true],
    ["ikkada button pettu", true],
  ] as const)("%j asks for a change: %s", (q, change) => {
    expect(soundsLikeCodingChange(q)).toBe(change);
  });
  it("answers are remembered as turns and then carried in the next prompt", async () => {
    gate("Settings");
    const prompts: string[] = [];
    const provider = { visionAsk: async (req: { question: string }) => (prompts.push(req.question), "A toggle.") };
    const deps = explainDeps([], { provider: () => provider });
    await explainSpatialRegion({ bbox: box, question: "what is this" }, deps);
    await explainSpatialRegion({ bbox: box, question: "and now?" }, deps);
    expect(prompts[1]).toContain("- User: what is this\n- Assistant: A toggle.");
  });
});

describe("image matches", () => {
  it("keeps web addresses once, matching pages first, titles without markup", () => {
    const m = readImageMatches({
      pagesWithMatchingImages: [
        { url: "https://a.example/p", pageTitle: "<b>Sunset</b> photo" },
        { url: "javascript:alert(1)", pageTitle: "x" },
        { url: "https://a.example/p", pageTitle: "dup" },
      ],
      visuallySimilarImages: [{ url: "https://b.example/i.jpg" }],
    });
    expect(m).toEqual([
      { url: "https://a.example/p", title: "Sunset photo", type: "matching page" },
      { url: "https://b.example/i.jpg", title: "b.example", type: "similar image" },
    ]);
  });
});

describe("the element locator", () => {
  const SAVE = '{"found":true,"box_2d":[100,200,105,203],"label":"Save"}';
  function locatorDeps(over: Partial<LocatorDeps> & { answer?: string | Error } = {}) {
    const out = {
      guided: [] as unknown[],
      announced: [] as Array<[string, unknown]>,
      asked: [] as Array<{ imageBase64: string; question: string }>,
      document,
      origin: () => ({ x: 0, y: 0 }),
      frame: captureTransientFrame,
      // The registered provider: the user's account, or none connected.
      ask: async (req: { imageBase64: string; mimeType: string; question: string }) => {
        out.asked.push(req);
        return visionAsk(req, over.answer instanceof Error ? null : { visionAsk: async () => (over.answer as string | undefined) ?? SAVE });
      },
      guide: (t: unknown) => void out.guided.push(t),
      announce: (name: string, detail: unknown) => void out.announced.push([name, detail]),
      log: () => undefined,
      ...over,
    } satisfies LocatorDeps & Record<string, unknown>;
    return out;
  }
  const FULL_HD = { width: 1920, height: 1080 };

  it.each([
    // [case, focused window, change-gated frame, forced frame, answer, expected result, asked the account]
    ["the box of the case on a 1920 × 1080 screen", "Editor", frame, frame, SAVE, { found: true, tier: "vision_llm", confidence: 0.88, label: "Save", bbox: { x: 384, y: 108, width: 16, height: 16 } }, 1],
    ["a query that is not a selector", "Editor", frame, frame, SAVE, { found: true, tier: "vision_llm" }, 1],
    ["no change and nothing held: a fresh frame", "Editor", null, frame, SAVE, { found: true, tier: "vision_llm" }, 1],
    ["a sensitive window", "KeePassXC - vault.kdbx", frame, frame, SAVE, { found: false, tier: "none", bbox: null }, 0],
    ["an unusable frame", "Editor", { ...frame, base64: "A".repeat(900) }, frame, SAVE, { found: false, tier: "none" }, 0],
    ["no vision account connected", "Editor", frame, frame, new Error("none"), { found: false, tier: "none" }, 1],
    ["the model found nothing", "Editor", frame, frame, '{"found":false}', { found: false, tier: "none" }, 1],
    ["an answer that is not JSON", "Editor", frame, frame, "It is at the top left.", { found: false, tier: "none" }, 1],
  ] as const)("%s", async (_what, title, changed, forced, answer, expected, asked) => {
    setGateDepsForTests({ desktop: true, activeWindow: async () => ({ title }), capture: async () => forced, captureIfChanged: async () => changed, onBlocked: () => undefined, log: () => undefined });
    const deps = locatorDeps({ answer });
    const query = _what === "a query that is not a selector" ? "the Save button (top)?" : "Save";
    const r = await locateScreenElement(query, { deps, viewport: FULL_HD, language: "en" });
    expect(r).toMatchObject(expected);
    expect(deps.asked).toHaveLength(asked);
    if (asked) expect(deps.asked[0].imageBase64).toBe(frame.base64);
    expect(deps.guided).toHaveLength(r.found ? 1 : 0);
    expect(deps.announced.map(([n]) => n)).toEqual(r.found ? ["elvy:spatial:located"] : []);
  });

  it("guides to what it found with the hints, and says so to the AI cursor", async () => {
    gate("Editor", frame);
    const deps = locatorDeps();
    await locateScreenElement("Save", { deps, viewport: FULL_HD, language: "en" });
    const box = { x: 384, y: 108, width: 16, height: 16, centerX: 392, centerY: 116 };
    expect(deps.guided).toEqual([{ bbox: box, label: "Save", englishHint: "Right here! Click 'Save' to proceed.", teluguHint: "ఇక్కడే! ముందుకు వెళ్ళడానికి 'Save' క్లిక్ చేయండి." }]);
    expect(deps.announced).toEqual([["elvy:spatial:located", expect.objectContaining({ bbox: box, label: "Save", hint: "Right here! Click 'Save' to proceed." })]]);
  });

  it("an element of the page answers at once, where the page lies on the screen", async () => {
    document.body.innerHTML = '<button id="go" aria-label="Go">Go</button>';
    const el = document.getElementById("go")!;
    el.getBoundingClientRect = () => ({ x: 10, y: 20, width: 40, height: 30, top: 20, left: 10, right: 50, bottom: 50, toJSON: () => null });
    const deps = locatorDeps({ origin: () => ({ x: 100, y: 600 }) });
    const r = await locateScreenElement("#go", { deps, autoGuide: false });
    expect(r).toMatchObject({ found: true, tier: "uia", confidence: 1, label: "Go", bbox: { x: 110, y: 620, width: 40, height: 30 } });
    expect(deps.asked).toHaveLength(0);
    expect(deps.guided).toHaveLength(0);
  });

  it("a request the user moved past shows nothing", async () => {
    gate("Editor", frame);
    const deps = locatorDeps();
    const r = await locateScreenElement("Save", { deps, viewport: FULL_HD, isCurrent: () => false });
    expect(r).toMatchObject({ found: false });
    expect(deps.guided).toEqual([]);
    expect(deps.announced).toEqual([]);
  });
});
