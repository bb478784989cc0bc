// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PcmListener, PcmSource } from "../listening/microphoneManager";
import { typeIntoFocusedField, type FocusedWindow } from "../companion/typing";
import { LassoPath, VISUAL_TOKEN_KEY, beginVisualRequest, cancelVisualRequests, isCurrentVisualRequest, lassoBounds, markCenter } from "./classify";
import { HOLD_GUARD_MS, HoldItController, MARK_WAIT_MS, STOP_LIMIT_MS, TEXTS, type HoldItDeps } from "./holdIt";
import { NO_MORE, forgetImageResults, imageResultFollowup, keepImageResults } from "./imageResults";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

const editor: FocusedWindow = { windowId: "0x2a", title: "Mail - Compose", active: true };
const terminal: FocusedWindow = { windowId: "0x3", title: "ana@box: ~", active: true };

function setup(over: Partial<HoldItDeps> & { transcript?: string; level?: number; window?: FocusedWindow | null; failStart?: Error } = {}) {
  let listener: PcmListener | null = null;
  let clock = 0;
  const source: PcmSource = {
    subscribePcm: async (l) => {
      if (over.failStart) throw over.failStart;
      listener = l;
      return () => (listener = null);
    },
    isOpen: () => !!listener,
  };
  const replies: Array<{ taskId: string; text: string; spoken?: string }> = [];
  const users: string[] = [];
  const inserted: unknown[] = [];
  const transcribe = vi.fn(async () => over.transcript ?? "what is a closure");
  const model = vi.fn(async (system: string) => (system.startsWith("Write only") ? "Dear team, the report is ready." : "A closure keeps its scope."));
  const c = new HoldItController({
    source,
    now: () => clock,
    language: () => "en-US",
    transcribe,
    model,
    focusedWindow: async () => (over.window === undefined ? editor : over.window),
    type: (text, o) =>
      typeIntoFocusedField(text, o, {
        activeWindow: async () => o.target,
        insert: async (a) => void inserted.push(a),
        pressEnter: async () => {},
      }),
    addUser: (_id, text) => users.push(text),
    addReply: (taskId, text, spoken) => replies.push({ taskId, text, spoken }),
    ...over,
  });
  // Speech for `ms` of the hold: 4096-sample blocks every 85 ms.
  const speak = (ms: number, level = over.level ?? 0.05) => {
    for (let t = 0; t < ms; t += 85) {
      clock += 85;
      listener?.({ samples: new Float32Array(4096).fill(level), sampleRate: 48_000, level, at: clock });
    }
  };
  return { c, replies, users, inserted, transcribe, model, speak, advance: (ms: number) => (clock += ms) };
}

async function hold(h: ReturnType<typeof setup>, id: number, ms: number) {
  await h.c.voiceStart({ sessionId: id });
  h.speak(ms);
  const done = h.c.voiceSubmit({ sessionId: id });
  await vi.advanceTimersByTimeAsync(MARK_WAIT_MS + 10);
  await done;
}

describe("a hold", () => {
  it("keeps an answered question in the conversation memory, and not a failed one", async () => {
    const remember = vi.fn();
    const h = setup({ remember });
    await hold(h, 1, 1_200);
    expect(remember).toHaveBeenCalledWith("what is a closure", "A closure keeps its scope.");
    const forgotten = vi.fn();
    const failing = setup({ remember: forgotten, model: vi.fn(async () => Promise.reject(new Error("offline"))) });
    await hold(failing, 1, 1_200);
    expect(failing.replies.length).toBe(1);
    expect(forgotten).not.toHaveBeenCalled();
  });

  it("answers a spoken question without a mark once the mark wait passed", async () => {
    const h = setup();
    await hold(h, 1, 1_200);
    expect(h.replies).toEqual([{ taskId: "hold:1", text: "A closure keeps its scope.", spoken: "A closure keeps its scope." }]);
    expect(h.users).toEqual(["what is a closure"]);
    expect(h.c.session).toBeNull();
  });

  it.each([
    ["released before 400 ms", 300, 0.05, "x", []],
    ["silent", 1_200, 0.001, "x", []],
    ["held, audible, but nothing understood", 1_200, 0.05, "", [TEXTS.notUnderstood("en")]],
  ])("%s", async (_what, ms, level, transcript, replies) => {
    const h = setup({ transcript, level });
    await hold(h, 2, ms);
    expect(h.replies.map((r) => r.text)).toEqual(replies);
    if (ms < 400 || level < 0.006) expect(h.transcribe).not.toHaveBeenCalled();
  });

  it.each([
    ["a string", "7"],
    ["a fraction", 1.5],
    ["nothing", undefined],
  ])("ignores a voice-start whose session number is %s", async (_what, id) => {
    const h = setup();
    await h.c.voiceStart({ sessionId: id });
    expect(h.c.session).toBeNull();
  });

  it("ignores a repeated session number and a new one supersedes the old", async () => {
    const h = setup();
    await h.c.voiceStart({ sessionId: 3 });
    const first = h.c.session;
    await h.c.voiceStart({ sessionId: 3 });
    expect(h.c.session).toBe(first);
    await h.c.voiceStart({ sessionId: 4 });
    expect(first?.cancelled).toBe(true);
    expect(h.c.session?.id).toBe(4);
  });

  it("times out a hold of 60 s", async () => {
    const h = setup();
    await h.c.voiceStart({ sessionId: 5 });
    await vi.advanceTimersByTimeAsync(HOLD_GUARD_MS + 1);
    expect(h.replies.map((r) => r.text)).toEqual([TEXTS.timedOut]);
    expect(h.c.session).toBeNull();
  });

  it("says the microphone could not start", async () => {
    const h = setup({ failStart: new Error("No microphone input device detected. Please connect a microphone.") });
    await h.c.voiceStart({ sessionId: 6 });
    expect(h.replies.map((r) => r.text)).toEqual(["Microphone could not start: No microphone input device detected. Please connect a microphone."]);
  });

  it("fails when the recorder does not stop within 3 s", async () => {
    const h = setup();
    await h.c.voiceStart({ sessionId: 7 });
    h.speak(900);
    h.c.session!.capture.finish = () => new Promise(() => {});
    const done = h.c.voiceSubmit({ sessionId: 7 });
    await vi.advanceTimersByTimeAsync(STOP_LIMIT_MS + 10);
    await done;
    expect(h.replies.map((r) => r.text)).toEqual([TEXTS.failed("en")]);
  });

  it("asks for a mark when the question points at the screen without one", async () => {
    const h = setup({ transcript: "what is this button on my screen" });
    await hold(h, 8, 1_000);
    expect(h.replies.map((r) => r.text)).toEqual([TEXTS.markAgain("en")]);
    expect(h.model).not.toHaveBeenCalled();
  });

  it.each([
    ["an editor", editor, TEXTS.pasted("en"), 1],
    ["a terminal", terminal, TEXTS.draftInChat("en"), 0],
    ["no known window", null, TEXTS.draftInChat("en"), 0],
  ])("types a dictated draft into %s only when it is not a terminal", async (_what, window, message, inserts) => {
    const h = setup({ transcript: "dictate: see you at five", window });
    await hold(h, 9, 1_000);
    expect(h.replies).toEqual([{ taskId: "hold:9", text: `${message}\n\nsee you at five`, spoken: message }]);
    expect(h.inserted.length).toBe(inserts);
    if (inserts) expect(h.inserted[0]).toEqual({ text: "see you at five", usePaste: true, expectedWindow: "0x2a|Mail - Compose" });
  });

  it("writes a prompt draft with the model and pastes it", async () => {
    const h = setup({ transcript: "write a prompt for the report and paste it please" });
    await hold(h, 10, 1_000);
    expect(h.model.mock.calls[0][0]).toMatch(/^Write only the draft/);
    expect(h.inserted).toEqual([{ text: "Dear team, the report is ready.", usePaste: true, expectedWindow: "0x2a|Mail - Compose" }]);
  });

  it("a cancel during the answer leaves nothing appended afterwards", async () => {
    const h = setup();
    let answer!: (t: string) => void;
    h.model.mockImplementation(() => new Promise((ok) => (answer = ok)));
    await h.c.voiceStart({ sessionId: 11 });
    h.speak(900);
    const done = h.c.voiceSubmit({ sessionId: 11 });
    await vi.advanceTimersByTimeAsync(MARK_WAIT_MS + 10);
    h.c.cancel("escape");
    answer("too late");
    await done;
    expect(h.replies).toEqual([]);
  });

  it("uses a mark that arrives after release, and asks again when its crop failed", async () => {
    const h = setup({ transcript: "explain this", crop: async () => null });
    await h.c.voiceStart({ sessionId: 12 });
    h.speak(900);
    const done = h.c.voiceSubmit({ sessionId: 12 });
    h.c.markedRegion({ sessionId: 12, bbox: { x: 10, y: 10, width: 50, height: 40, centerX: 35, centerY: 30 } });
    h.c.markFinalized({ sessionId: 12 });
    await vi.advanceTimersByTimeAsync(10);
    await done;
    expect(h.replies.map((r) => r.text)).toEqual([TEXTS.markAgain("en")]);
  });
});

describe("a hold's answer slots", () => {
  const box = { x: 10, y: 10, width: 50, height: 40, centerX: 35, centerY: 30 };
  async function holdOver(h: ReturnType<typeof setup>, id: number) {
    await h.c.voiceStart({ sessionId: id });
    h.speak(900);
    const done = h.c.voiceSubmit({ sessionId: id });
    h.c.markedRegion({ sessionId: id, bbox: box });
    h.c.markFinalized({ sessionId: id });
    await vi.advanceTimersByTimeAsync(10);
    await done;
  }

  it("plays music when no area is marked, and a hold cancelled during playback says nothing", async () => {
    const h = setup({ transcript: "play some telugu songs", music: async (q) => `Playing '${q}'.` });
    await hold(h, 20, 1_000);
    expect(h.replies.map((r) => r.text)).toEqual(["Playing 'play some telugu songs'."]);
    expect(h.model).not.toHaveBeenCalled();

    let current: (() => boolean) | null = null;
    let finish!: () => void;
    const slow = setup({
      transcript: "play some telugu songs",
      music: (_q, o) => new Promise((ok) => ((current = o.isCurrent), (finish = () => ok(o.isCurrent() ? "Playing." : null)))),
    });
    await slow.c.voiceStart({ sessionId: 21 });
    slow.speak(900);
    const done = slow.c.voiceSubmit({ sessionId: 21 });
    await vi.advanceTimersByTimeAsync(MARK_WAIT_MS + 10);
    expect(current!()).toBe(true);
    slow.c.cancel("escape");
    expect(current!()).toBe(false);
    finish();
    await done;
    expect(slow.replies).toEqual([]);
  });

  it("opens a lesson with the marked area's crop and the history, and a follow-up of the lesson needs no mark", async () => {
    const lesson = vi.fn(async () => "Levers: A lever turns about its fulcrum.");
    const h = setup({ transcript: "draw a diagram of this", lesson, crop: async () => "CROP", history: () => [{ role: "user", text: "hi" }] });
    await holdOver(h, 22);
    expect(h.replies.map((r) => r.text)).toEqual(["Levers: A lever turns about its fulcrum."]);
    expect(lesson).toHaveBeenCalledWith("draw a diagram of this", { selection: expect.objectContaining({ bbox: box }), crop: "CROP", history: [{ role: "user", text: "hi" }], language: "en" });

    const follow = setup({ transcript: "what does this part on screen do", lesson, lessonFollowup: () => true });
    await hold(follow, 23, 1_000);
    expect(follow.replies.map((r) => r.text)).toEqual(["Levers: A lever turns about its fulcrum."]);
  });

  it.each([
    ["unavailable", "No vision provider responded for the selected area."],
    ["dispatched", "Assigned the coding agent to this region (50×40px, Editor). Implementing changes as requested."],
  ] as const)("says the region explainer's %s text and never pastes it as a draft", async (kind, text) => {
    const h = setup({ transcript: "write a prompt for this and paste it please", crop: async () => "CROP", explainRegion: async () => ({ text, kind }) });
    await holdOver(h, 24);
    expect(h.replies.map((r) => r.text)).toEqual([text]);
    expect(h.inserted).toEqual([]);
  });

  it("pastes the explainer's draft into the marked field", async () => {
    const h = setup({ transcript: "write a prompt for this and paste it please", crop: async () => "CROP", explainRegion: async () => ({ text: "Summarise the table.", kind: "answer" }) });
    await holdOver(h, 26);
    expect(h.inserted).toEqual([{ text: "Summarise the table.", usePaste: true, expectedWindow: "0x2a|Mail - Compose", markCenter: [35, 30] }]);
    expect(h.replies.map((r) => r.spoken)).toEqual([TEXTS.pastedMarked("en")]);
  });

  it("a new hold forgets the earlier area's results", async () => {
    const forgetEarlier = vi.fn();
    const h = setup({ forgetEarlier });
    await h.c.voiceStart({ sessionId: 25 });
    expect(forgetEarlier).toHaveBeenCalledTimes(1);
  });
});

describe("image result follow-ups", () => {
  beforeEach(() => forgetImageResults());
  const results = (n: number) => Array.from({ length: n }, (_, i) => ({ url: `https://img${i + 1}.example/`, title: `Image ${i + 1}` }));

  it("pages by three past the first three shown, then says there are no more", async () => {
    keepImageResults(results(7));
    const open = vi.fn(async () => {});
    expect(await imageResultFollowup("more", open)).toBe("4. Image 4: https://img4.example/\n5. Image 5: https://img5.example/\n6. Image 6: https://img6.example/");
    expect(await imageResultFollowup("show more", open)).toBe("7. Image 7: https://img7.example/");
    expect(await imageResultFollowup("more", open)).toBe(NO_MORE);
    expect(open).not.toHaveBeenCalled();
  });

  it.each([
    ["open 1", "Opening Image 1.", ["https://img1.example/"]],
    ["2 open chey", "Opening Image 2.", ["https://img2.example/"]],
    ["open 0", "There is no image result 0; there are 2.", []],
    ["open the door", null, []],
    ["save it", expect.stringMatching(/^Saving images is not available/), []],
  ])("%j", async (text, reply, opened) => {
    keepImageResults(results(2));
    const open = vi.fn(async () => {});
    expect(await imageResultFollowup(text, open)).toEqual(reply);
    expect(open.mock.calls.map((c) => c[0])).toEqual(opened);
  });

  it("keeps only safe web addresses, says when a link did not open, and nothing follows up once forgotten", async () => {
    keepImageResults([{ url: "javascript:alert(1)", title: "bad" }, ...results(1)]);
    expect(await imageResultFollowup("open 1", async () => {})).toBe("Opening Image 1.");
    expect(await imageResultFollowup("open 1", async () => Promise.reject(new Error("no browser is installed")))).toBe("Image 1 could not be opened: no browser is installed");
    forgetImageResults();
    expect(await imageResultFollowup("open 1", async () => {})).toBeNull();
  });
});

describe("the lasso", () => {
  it.each([
    ["one point", [[10, 10]], null],
    ["5 pixels high", [[0, 0], [100, 5]], null],
    ["a real area", [[10, 20], [60, 80], [30, 50]], { x: 10, y: 20, width: 50, height: 60, centerX: 35, centerY: 50 }],
    ["with a NaN sample", [[10, 20], [Number.NaN, 5], [60, 80]], { x: 10, y: 20, width: 50, height: 60, centerX: 35, centerY: 50 }],
  ])("%s", (_what, points, bounds) => {
    expect(lassoBounds(points as Array<[number, number]>)).toEqual(bounds);
  });

  it("keeps 10,000 samples in bounded memory with the same bounds", () => {
    const path = new LassoPath();
    const all: Array<[number, number]> = [];
    for (let i = 0; i < 10_000; i++) {
      const p: [number, number] = [200 + 150 * Math.cos(i / 50), 300 + 90 * Math.sin(i / 70)];
      all.push(p);
      path.add(...p);
    }
    expect(path.points.length).toBeLessThan(4_096);
    expect(path.bounds()).toEqual(lassoBounds(all));
  });

  it("places the mark centre on the display in physical pixels", () => {
    expect(markCenter({ x: 0, y: 0, width: 10, height: 10, centerX: 100, centerY: 50 }, { x: 1920, y: 0, scaleFactor: 1.5 })).toEqual([2070, 75]);
  });

  it("drops a visual result whose request was superseded", () => {
    const token = beginVisualRequest();
    expect(isCurrentVisualRequest(token)).toBe(true);
    cancelVisualRequests();
    expect(isCurrentVisualRequest(token)).toBe(false);
    expect(localStorage.getItem(VISUAL_TOKEN_KEY)).not.toBe(token);
  });
});
