// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { listenUntilStopped } from "./listenUntilStopped";
import { fakeHost, removeHost, type FakeHost } from "./testHost";

const tick = () => new Promise((r) => setTimeout(r, 0));

// A registration the test answers by hand, and the source's view of it.
function source() {
  const s = {
    deliver: null as ((event: string) => void) | null,
    unlistened: 0,
    answer: (_: () => void) => {},
    fail: (_: unknown) => {},
    register(handler: (event: string) => void) {
      s.deliver = handler;
      return new Promise<() => void>((resolve, reject) => {
        s.answer = resolve;
        s.fail = reject;
      });
    },
    unlisten: () => {
      s.unlistened++;
      s.deliver = null;
    },
  };
  return s;
}

describe("a listener stopped around its registration", () => {
  it("stopped before the registration completes: the late listener is removed and hears nothing", async () => {
    const s = source();
    const heard: string[] = [];
    const l = listenUntilStopped((h) => s.register(h), (e) => heard.push(e));
    l.stop();
    // The source may deliver between its registration and its answer.
    s.deliver!("early");
    s.answer(s.unlisten);
    expect(await l.ready).toBe(false);
    expect(s.unlistened).toBe(1);
    expect(heard).toEqual([]);
    l.stop();
    expect(s.unlistened).toBe(1);
  });

  it("stopped after it: removed once, events before the stop only", async () => {
    const s = source();
    const heard: string[] = [];
    const l = listenUntilStopped((h) => s.register(h), (e) => heard.push(e));
    s.answer(s.unlisten);
    expect(await l.ready).toBe(true);
    const deliver = s.deliver!;
    deliver("one");
    l.stop();
    l.stop();
    deliver("late");
    expect([heard, s.unlistened, l.stopped]).toEqual([["one"], 1, true]);
  });

  it.each([
    ["rejects", (s: ReturnType<typeof source>) => (h: (e: string) => void) => (queueMicrotask(() => s.fail(new Error("no host"))), s.register(h))],
    ["throws", () => () => { throw new Error("no host"); }],
  ])("a registration that %s reaches the caller through ready", async (_how, make) => {
    const s = source();
    const l = listenUntilStopped(make(s), () => {});
    await expect(l.ready).rejects.toThrow("no host");
    l.stop();
    expect(s.unlistened).toBe(0);
  });
});

// The host answers listen() only when the test lets it; every unlisten is kept.
function slowHost(label: string) {
  const host = fakeHost();
  host.install(label);
  const internals = (window as unknown as { __ZEMORA_INTERNALS__: Record<string, (...a: never[]) => Promise<unknown>> }).__ZEMORA_INTERNALS__;
  const listen = internals.listen;
  const unlisten = internals.unlisten;
  const held: Array<() => void> = [];
  const removed: string[] = [];
  internals.listen = ((event: string, cb: unknown) =>
    new Promise((resolve) => held.push(() => resolve(listen(event as never, cb as never))))) as never;
  internals.unlisten = ((event: string, id: number) => (removed.push(event), unlisten(event as never, id as never))) as never;
  const release = async (count: number) => {
    // The bus loads the host module first, so its listen() may still be coming.
    await vi.waitFor(() => expect(held).toHaveLength(count));
    held.splice(0).forEach((go) => go());
  };
  return { host, removed, release };
}

async function modules(label: string) {
  vi.resetModules();
  const slow = slowHost(label);
  return {
    ...slow,
    bus: await import("./bus"),
    vision: await import("./visionBridge"),
    dev: await import("./devServer"),
    ctx: await import("./workspaceContext"),
  };
}

type Mods = Awaited<ReturnType<typeof modules>>;

describe("modules that stop listening before the host registered the listener", () => {
  afterEach(() => removeHost());

  const request = { id: "r", sender: "elvy-screen-guide", imageBase64: "AAAA", mimeType: "image/png", question: "q" };
  const cases: Array<[string, string, string[], (m: Mods) => Promise<void>, (host: FakeHost) => void]> = [
    [
      "the cross-window bus",
      "main",
      ["elvy:wake"],
      async (m) => m.bus.listenElvyEvent("elvy:wake", () => {
        throw new Error("heard after the stop");
      })(),
      (host) => host.deliver("elvy:wake", { _zem_sender: "other", payload: 1 }),
    ],
    [
      "the main window's vision responder",
      "main",
      ["elvy:vision:request"],
      async (m) => m.vision.installMainVisionBridge({ vision: async () => "x", geminiRoute: () => null })(),
      (host) => host.deliver("elvy:vision:request", request),
    ],
    [
      "a vision question that timed out",
      "elvy-companion-popup",
      ["elvy:vision:response"],
      async (m) => {
        await expect(m.vision.askMainWindowVision({ imageBase64: "A", question: "q" }, 20)).rejects.toThrow("Main vision provider timed out.");
      },
      (host) => host.deliver("elvy:vision:response", { id: "any", text: "late" }),
    ],
    [
      "a development server settled by the wait",
      "main",
      ["dev-runner-output", "dev-runner-done"],
      async (m) => {
        m.ctx.installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }] });
        expect(await m.dev.startDevServer("/w", { port: 6200 }, 20)).toMatchObject({ success: true, port: 6200 });
      },
      (host) => {
        host.deliver("dev-runner-output", { callId: "any", line: "http://localhost:6200/" });
        host.deliver("dev-runner-done", { callId: "any", success: false });
      },
    ],
  ];

  it.each(cases)("%s removes the late listener and hears nothing", async (_name, label, events, stopEarly, deliverLate) => {
    const m = await modules(label);
    await stopEarly(m);
    const before = m.host.calls.length;
    await m.release(events.length);
    await tick();
    expect(m.removed).toEqual(events);
    deliverLate(m.host);
    await tick();
    await tick();
    // Nothing goes out once stopped: no answer, no late question to the
    // main window.
    expect(m.host.calls.slice(before)).toEqual([]);
    expect(m.host.calls.some((c) => c.cmd === "plugin:event|emit_to")).toBe(false);
  });
});
