// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost } from "./testHost";
import type { VisionProvider } from "./visionBridge";

afterEach(() => removeHost());

async function desktopBus(label = "main") {
  vi.resetModules();
  const host = fakeHost();
  host.install(label);
  return { host, bus: await import("./bus"), vision: await import("./visionBridge") };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("cross-window bus", () => {
  it("a page hears its own announcement once and other windows' once", async () => {
    const { host, bus } = await desktopBus();
    const heard: unknown[] = [];
    const stop = bus.listenElvyEvent("elvy:state:change", (d) => heard.push(d));
    await tick();
    bus.broadcastElvyEvent("elvy:state:change", { state: "own" });
    await tick();
    await tick();
    host.deliver("elvy:state:change", { _zem_sender: "other-window", payload: { state: "theirs" } });
    host.deliver("elvy:state:change", { x: 1, y: 2 });
    expect(heard).toEqual([{ state: "own" }, { state: "theirs" }, { x: 1, y: 2 }]);
    const emits = host.calls.filter((c) => c.cmd === "plugin:event|emit");
    expect(emits).toEqual([
      { cmd: "plugin:event|emit", args: { event: "elvy:state:change", payload: { _zem_sender: bus.windowId(), payload: { state: "own" } } } },
    ]);
    stop();
    host.deliver("elvy:state:change", { x: 3 });
    window.dispatchEvent(new CustomEvent("elvy:state:change", { detail: 4 }));
    expect(heard).toHaveLength(3);
  });

  it("a subscription that completes after the stop is removed at once", async () => {
    const { host, bus } = await desktopBus();
    const heard: unknown[] = [];
    bus.listenElvyEvent("elvy:wake", (d) => heard.push(d))();
    await tick();
    host.deliver("elvy:wake", {});
    expect(heard).toEqual([]);
  });
});

describe("requests across windows", () => {
  // Another window's messages, as the host delivers them.
  const fromOther = (payload: unknown) => ({ _zem_sender: "other-window", payload });

  it("only the receiver the caller handed the request to acts; a second acknowledgement gets nothing", async () => {
    const { host, bus } = await desktopBus();
    await tick();
    const ran: unknown[] = [];
    const stop = bus.answerElvyRequests("zem:test:act", (d: { n: number }) => (ran.push(d.n), { ok: true }), () => true);
    await tick();
    // A request from another window: this window acknowledges, but the
    // caller hands it to the other receiver that answered first.
    host.deliver("zem:test:act", fromOther({ requestId: "r1", n: 1 }));
    const acks = () => host.calls.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "zem:test:act:ack");
    await tick();
    await tick();
    expect(acks()).toHaveLength(1);
    host.deliver("zem:test:act:go", fromOther({ requestId: "r1", receiver: "someone-else" }));
    await tick();
    expect(ran).toEqual([]);
    // Handed to this window: it acts once, however often the hand-over arrives.
    host.deliver("zem:test:act", fromOther({ requestId: "r2", n: 2 }));
    host.deliver("zem:test:act:go", fromOther({ requestId: "r2", receiver: bus.windowId() }));
    host.deliver("zem:test:act:go", fromOther({ requestId: "r2", receiver: bus.windowId() }));
    await tick();
    await tick();
    expect(ran).toEqual([2]);
    stop();
  });

  it("the caller hands the request to the first receiver only, and reports its result", async () => {
    const { host, bus } = await desktopBus();
    await tick();
    const answer = bus.requestElvyEvent<{ ok: boolean }>("zem:test:ask", { what: "x" });
    await tick();
    const sent = host.calls.find((c) => c.cmd === "plugin:event|emit" && c.args.event === "zem:test:ask")!.args.payload as { payload: { requestId: string } };
    const requestId = sent.payload.requestId;
    host.deliver("zem:test:ask:ack", fromOther({ requestId, receiver: "first" }));
    host.deliver("zem:test:ask:ack", fromOther({ requestId, receiver: "second" }));
    await tick();
    const goes = host.calls.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "zem:test:ask:go").map((c) => (c.args.payload as { payload: unknown }).payload);
    expect(goes).toEqual([{ requestId, receiver: "first" }]);
    host.deliver("zem:test:ask:result", fromOther({ requestId, result: { ok: true } }));
    expect(await answer).toEqual({ taken: true, finished: true, result: { ok: true } });
  });
});

describe("vision bridge", () => {
  const good = { id: "1", sender: "elvy-companion-popup", imageBase64: "AAAA", mimeType: "image/png", question: "what?" };

  it.each([
    [good, true],
    [{ ...good, sender: "main" }, false],
    [{ ...good, id: 7 }, false],
    [{ ...good, imageBase64: "" }, false],
    [{ ...good, imageBase64: "x".repeat(12_000_001) }, false],
    [{ ...good, question: "q".repeat(30_001) }, false],
    [{ ...good, mimeType: "image/webp" }, false],
    [{ ...good, sender: "elvy-screen-guide", mimeType: "image/jpeg" }, true],
  ])("request %# valid: %s", async (req, ok) => {
    const { vision } = await desktopBus();
    expect(vision.validVisionRequest(req as never)).toBe(ok);
  });

  it("asking from the main window fails at once", async () => {
    const { vision } = await desktopBus("main");
    await expect(vision.askMainWindowVision({ imageBase64: "A", question: "q" })).rejects.toThrow(
      "Main vision bridge is unavailable in this window.",
    );
  });

  it("a request is answered by id and times out otherwise", async () => {
    const { host, vision } = await desktopBus("elvy-companion-popup");
    host.answer = (cmd, args) => {
      if (cmd === "plugin:event|emit_to") {
        const p = args.payload as { id: string };
        queueMicrotask(() => {
          host.deliver("elvy:vision:response", { id: "someone-else", text: "no" });
          host.deliver("elvy:vision:response", { id: p.id, text: "a cat" });
        });
      }
      return null;
    };
    expect(await vision.askMainWindowVision({ imageBase64: "A", question: "q" })).toBe("a cat");
    const sent = host.calls.find((c) => c.cmd === "plugin:event|emit_to")!.args;
    expect(sent).toMatchObject({ target: "main", event: "elvy:vision:request", payload: { sender: "elvy-companion-popup", mimeType: "image/jpeg" } });
    host.answer = () => null;
    await expect(vision.askMainWindowVision({ imageBase64: "A", question: "q" }, 30)).rejects.toThrow("Main vision provider timed out.");
  });

  function provider(answer: unknown, route: ReturnType<VisionProvider["geminiRoute"]>): VisionProvider {
    return {
      vision: async () => {
        if (answer instanceof Error) throw answer;
        return answer as string;
      },
      geminiRoute: () => route,
    };
  }
  const req = { id: "r", imageBase64: "AAAA", mimeType: "image/png", question: "describe" };

  it.each<[string, unknown, ReturnType<VisionProvider["geminiRoute"]>, Response | null, object]>([
    ["account answers", { text: "  a dog " }, null, null, { id: "r", text: "a dog" }],
    [
      "blank account answer, Gemini answers",
      "  ",
      { apiKey: "k", model: "models/gemini-2.0-flash" },
      new Response(JSON.stringify({ candidates: [{ content: { parts: [{ text: "sky " }, { text: "blue" }] } }] }), { status: 200 }),
      { id: "r", text: "sky blue" },
    ],
    ["both fail, Gemini 429", "", { apiKey: "k" }, new Response("", { status: 429 }), { id: "r", error: "Gemini vision returned HTTP 429." }],
    ["no Gemini key", "", null, null, { id: "r", error: "Connected vision provider failed. Check its connection and quota." }],
    ["no vision account and no Gemini key: the account layer's reason", new Error("No vision-capable account connected."), null, null, { id: "r", error: "No vision-capable account connected." }],
    ["the account fails, Gemini 429", new Error("HTTP 500 from the account"), { apiKey: "k" }, new Response("", { status: 429 }), { id: "r", error: "Gemini vision returned HTTP 429." }],
  ])("%s", async (_name, answer, route, reply, expected) => {
    const { vision } = await desktopBus();
    const fetcher = vi.fn(async () => reply!);
    expect(await vision.answerVisionRequest(provider(answer, route), req, fetcher as never)).toEqual(expected);
    if (reply) {
      const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
      expect(url).toMatch(/\/v1beta\/models\/gemini-2\.\d-flash:generateContent$/);
      expect((init.headers as Record<string, string>)["x-goog-api-key"]).toBe("k");
    }
  });

  it("the responder answers valid requests to the asking window only", async () => {
    const { host, vision } = await desktopBus("main");
    const stop = vision.installMainVisionBridge(provider("a chart", null));
    await tick();
    host.deliver("elvy:vision:request", { ...req, sender: "elvy-screen-guide" });
    host.deliver("elvy:vision:request", { ...req, id: "bad", sender: "elvy-screen-guide", mimeType: "image/webp" });
    await tick();
    await tick();
    const answers = host.calls.filter((c) => c.cmd === "plugin:event|emit_to");
    expect(answers).toEqual([
      { cmd: "plugin:event|emit_to", args: { target: "elvy-screen-guide", event: "elvy:vision:response", payload: { id: "r", text: "a chart" } } },
    ]);
    stop();
  });
});
