import { describe, expect, it } from "vitest";
import { readRenderedFile, RENDER_REFUSED, snapshotToProject } from "./transfer";
import {
  NO_ACCOUNT,
  NO_PIPELINE,
  PAIRING_QUESTION,
  TWO_ACCOUNTS,
  TWO_CREDENTIALS,
  instagramTick,
  loopbackImagePort,
  pairingTick,
  reelPipelineRequest,
  reelTick,
  reelDiagnostics,
  superviseCorvantaWorkers,
  watchCorvantaWork,
  type WorkerAuth,
} from "./workers";
import { startCorvantaWorkersLater } from "./shell";

function fakeBridge(answers: Record<string, unknown> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    if (a instanceof Error) throw a;
    return (typeof a === "function" ? (a as (x: unknown) => unknown)(args) : a) as T;
  };
  return { calls, invoke, names: () => calls.map((c) => c[0]) };
}

function auth(state: { signedIn: boolean; guest?: boolean; token?: string }): WorkerAuth {
  return { token: () => state.token ?? "acct-token-123", signedIn: () => state.signedIn, guest: () => !!state.guest, onChange: () => () => {} };
}

describe("the pairing worker", () => {
  it.each([
    ["http://127.0.0.1:7860", 7860],
    ["http://127.0.0.1", 80],
    ["http://127.0.0.1:7860/", 7860],
    ["http://localhost:7860", null],
    ["http://127.0.0.1:7860/x", null],
    ["http://127.0.0.1:7860/?a=1", null],
    ["http://u:p@127.0.0.1:7860", null],
    ["https://127.0.0.1:7860", null],
  ])("image engine %s gives port %s", (address, port) => expect(loopbackImagePort(address)).toBe(port));

  it("starts the bridge, asks once per request, and reports the answer", async () => {
    const state = { signedIn: true };
    const b = fakeBridge({ creative_bridge_info: { running: false }, creative_pair_pending: { requestId: "r1" } });
    const asked: string[] = [];
    const reports: string[] = [];
    const tick = pairingTick({ invoke: b.invoke, auth: auth(state), ask: async (q) => (asked.push(q), false), readSetting: () => null, report: (t) => reports.push(t) });
    await tick();
    await tick();
    expect(asked).toEqual([PAIRING_QUESTION]);
    expect(b.calls.find((c) => c[0] === "creative_bridge_start")?.[1]).toEqual({ imagePort: 7860 });
    expect(b.calls.filter((c) => c[0] === "creative_pair_decide").map((c) => c[1])).toEqual([{ requestId: "r1", desktopToken: "acct-token-123", approve: false }]);
    expect(reports).toEqual(["Browser connection declined."]);
  });

  it("signing out stops the bridge once, and a loopback-only address is required to start it", async () => {
    const state = { signedIn: true };
    const b = fakeBridge({ creative_bridge_info: { running: true }, creative_pair_pending: null });
    const settings: Record<string, string> = { zemra_creative_ai_settings_v1: JSON.stringify({ localImageUrl: "http://localhost:7860" }) };
    const tick = pairingTick({ invoke: b.invoke, auth: auth(state), ask: async () => true, readSetting: (k) => settings[k] ?? null, report: () => {} });
    await tick();
    state.signedIn = false;
    // The real bridge answers "not running" once stopped: signed out, the
    // worker must not start it again.
    b.calls.length = 0;
    const down = fakeBridge({ creative_bridge_info: { running: false } });
    const out = pairingTick({ invoke: down.invoke, auth: auth({ signedIn: false }), ask: async () => true, readSetting: () => null, report: () => {} });
    await tick();
    await tick();
    await out();
    expect(b.names()).toEqual(["creative_bridge_stop"]);
    expect(down.calls).toEqual([]);
    state.signedIn = true;
    await tick();
    expect(b.names()).toContain("creative_pair_pending");
    const c = fakeBridge({ creative_bridge_info: { running: false } });
    await pairingTick({ invoke: c.invoke, auth: auth({ signedIn: true }), ask: async () => true, readSetting: (k) => settings[k] ?? null, report: () => {} })();
    expect(c.names()).not.toContain("creative_bridge_start");
  });

  it("reports failures in its own words", async () => {
    const b = fakeBridge({ creative_bridge_info: new Error("bridge down") });
    const reports: string[] = [];
    await pairingTick({ invoke: b.invoke, auth: auth({ signedIn: true }), ask: async () => true, readSetting: () => null, report: (t) => reports.push(t) })();
    expect(reports).toEqual(["Corvanta pairing: bridge down"]);
  });
});

describe("the Instagram worker", () => {
  const job = { id: "j1", videoPath: "/home/u/Videos/Zemora/r.mp4", caption: "hi" };
  const deps = (over: Partial<Parameters<typeof instagramTick>[0]>, bridge = fakeBridge({ creative_instagram_pending: true, creative_instagram_claim: job, creative_instagram_post_pending: false })) => ({
    bridge,
    tick: instagramTick({
      invoke: bridge.invoke,
      auth: auth({ signedIn: true }),
      managerAccounts: () => [],
      cloudCredentials: async () => [],
      adapter: { publishNow: async () => ({ success: true, permalink: "https://ig/p/1" }), publishImageNow: async () => ({}) },
      ...over,
    }),
  });
  const updates = (b: ReturnType<typeof fakeBridge>) => b.calls.filter((c) => c[0] === "creative_instagram_update").map((c) => c[1]);

  it("publishes with the one connected account and reports the permalink", async () => {
    const { bridge, tick } = deps({ managerAccounts: () => [{ userId: "9", accessToken: "EAAone" }] });
    await tick();
    expect(updates(bridge)).toEqual([{ id: "j1", mediaId: "https://ig/p/1" }]);
  });

  it.each([
    ["two manager accounts", { managerAccounts: () => [{ userId: "1", accessToken: "a" }, { userId: "2", accessToken: "b" }] }, TWO_ACCOUNTS],
    ["two cloud credentials", { cloudCredentials: async () => [{ accessToken: "a", accountId: "1" }, { token: "b", igUserId: "2" }] }, TWO_CREDENTIALS],
    ["none", {}, NO_ACCOUNT],
  ])("%s fails with the selection message", async (_n, over, message) => {
    const { bridge, tick } = deps(over);
    await tick();
    expect(updates(bridge)).toEqual([{ id: "j1", error: message }]);
  });

  it("takes every token and the file path out of an error", async () => {
    const { bridge, tick } = deps({
      managerAccounts: () => [{ userId: "9", accessToken: "EAAsecrettoken" }],
      adapter: { publishNow: async () => Promise.reject(new Error("bad EAAsecrettoken for acct-token-123 at /home/u/Videos/Zemora/r.mp4")), publishImageNow: async () => ({}) },
    });
    await tick();
    expect(updates(bridge)).toEqual([{ id: "j1", error: "bad [redacted] for [redacted] at [redacted]" }]);
  });

  it("does nothing signed out", async () => {
    const b = fakeBridge({ creative_instagram_pending: true });
    await instagramTick({ invoke: b.invoke, auth: auth({ signedIn: false }), managerAccounts: () => [], cloudCredentials: async () => [], adapter: { publishNow: async () => ({}), publishImageNow: async () => ({}) } })();
    expect(b.calls).toEqual([]);
  });
});

describe("the reel worker", () => {
  it("maps a mixed-visual job with a storyboard", () => {
    const r = reelPipelineRequest({ visualMode: "mixed", storyboard: ["a", " ", "b"], visualPrompt: "x".repeat(700), allowCloudVideo: "true" }, new AbortController().signal);
    expect(r).toMatchObject({ requireMotion: true, mixedVisuals: true, requireAiScript: false, storyboard: ["a", "b"], captions: "subtitles", design: "showcase", transition: "slide", allowCloudVideo: false, cloudVideoProvider: "gemini" });
    expect(r.visualPrompt).toHaveLength(600);
  });

  it("reports a preview-only result as an error and always ends the job", async () => {
    const b = fakeBridge({ creative_reel_claim: { id: "r1", request: { visualMode: "mixed" } } });
    const engines: string[][] = [];
    const w = reelTick({
      invoke: b.invoke,
      pipeline: { ensureEngines: async (k) => void engines.push(k), run: async () => ({ isPreviewOnly: true }) },
      diagnostic: () => {},
      setInterval: () => 0,
      clearInterval: () => {},
    });
    await w.tick();
    expect(engines).toEqual([["voice", "image", "motion"]]);
    expect(b.calls.filter((c) => c[0] === "creative_reel_update").map((c) => [c[1]?.stage, c[1]?.message])).toEqual([
      ["script", "Starting the Zem engines on this PC…"],
      ["error", "Desktop MP4 render is unavailable."],
    ]);
  });
});

describe("the reel worker's diagnostics", () => {
  it("journals every stage and shares the render's main stages only when signed in", async () => {
    const b = fakeBridge({ creative_reel_claim: { id: "job-9", request: { storyboard: ["a"] } } });
    const recorded: string[] = [];
    const posted: string[] = [];
    let signedIn = true;
    const diagnostic = reelDiagnostics({ record: (d) => recorded.push(`${d.stage}:${d.outcome}:${d.runId}:${d.source}`), post: async (d) => void posted.push(d.stage), signedIn: () => signedIn });
    const run = async (_r: unknown, step: (s: { stage: string; message: string }) => void) => {
      for (const stage of ["script", "scenes", "voice", "render", "done"]) step({ stage, message: stage });
      return { outputPath: "/home/u/Videos/Zemora/r.mp4", report: {} };
    };
    await reelTick({ invoke: b.invoke, pipeline: { ensureEngines: async () => {}, run }, diagnostic, setInterval: () => 0, clearInterval: () => {} }).tick();
    expect(recorded).toEqual([
      "pc-reel-script:progress:job-9:corvanta",
      "pc-reel-script:progress:job-9:corvanta",
      "pc-reel-scenes:progress:job-9:corvanta",
      "pc-reel-voice:progress:job-9:corvanta",
      "pc-reel-render:progress:job-9:corvanta",
      "pc-reel-done:passed:job-9:corvanta",
    ]);
    expect(posted).toEqual(["pc-reel-script", "pc-reel-script", "pc-reel-voice", "pc-reel-render", "pc-reel-done"]);
    signedIn = false;
    diagnostic({ runId: "job-9", stage: "pc-reel-error", outcome: "failed", source: "corvanta" });
    expect(posted).toHaveLength(5);
    expect(recorded.at(-1)).toBe("pc-reel-error:failed:job-9:corvanta");
  });
});

describe("waking and files", () => {
  it("runs at once, on the timer and on the bridge's event; stops cleanly", () => {
    let runs = 0;
    let timerFn: () => void = () => {};
    let eventFn: () => void = () => {};
    let stopped = 0;
    const stop = watchCorvantaWork(() => void runs++, { interval: 30_000 }, {
      listen: (_e, h) => ((eventFn = h), () => void stopped++),
      setInterval: (fn) => ((timerFn = fn), 1),
      clearInterval: () => void stopped++,
    });
    timerFn();
    eventFn();
    stop();
    expect([runs, stopped]).toEqual([3, 2]);
  });

  it.each([
    ["/home/u/Videos/Zemora/take.mp4", true],
    ["/home/u/Videos/Zemora/../.ssh/id_rsa.mp4", false],
    ["/home/u/Videos/Zemora/take.mov", false],
    ["/etc/passwd", false],
    ["relative.mp4", false],
  ])("reads %s: %s", async (path, ok) => {
    const read = readRenderedFile(path, "/home/u/Videos/Zemora", async () => btoa("mp4!"));
    if (ok) expect((await read).type).toBe("video/mp4");
    else await expect(read).rejects.toThrow(RENDER_REFUSED);
  });

  it("turns a transfer snapshot into a reel project", () => {
    const p = snapshotToProject({ sourceProjectId: "p1", scenes: [{ sceneId: "b", order: 2, seconds: 4 }, { sceneId: "a", order: 1, trimIn: 1, trimOut: 1.2, assets: { clip: "c1" } }] }, { copy: true });
    expect(p.title).toBe("Corvanta ad (copy)");
    expect(p.storyboard.map((s) => [s.id, s.index, s.duration])).toEqual([
      ["cx_a", 1, 0.5],
      ["cx_b", 2, 4],
    ]);
    expect(p.storyboard[0].media.video).toEqual({ kind: "corvanta-ugc", projectId: "p1", assetId: "c1" });
  });
});

describe("the shell's supervision", () => {
  function session(signedIn: boolean, guest = false) {
    const listeners = new Set<() => void>();
    const state = { signedIn, guest };
    return {
      state,
      auth: { token: () => "t", signedIn: () => state.signedIn, guest: () => state.guest, onChange: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)) } satisfies WorkerAuth,
      change(next: Partial<typeof state>) {
        Object.assign(state, next);
        listeners.forEach((l) => l());
      },
      listeners,
    };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("runs the workers only while a real account is signed in, after the accounts load", async () => {
    const s = session(false);
    const log: string[] = [];
    let release: () => void = () => {};
    const ready = new Promise<void>((r) => (release = r));
    const stop = superviseCorvantaWorkers({
      auth: s.auth,
      ready: () => ready,
      start: () => (log.push("start"), () => void log.push("stop")),
      stopBridge: async () => void log.push("bridge down"),
    });
    s.change({ signedIn: true });
    await flush();
    expect(log).toEqual([]);
    release();
    await flush();
    expect(log).toEqual(["start"]);
    s.change({ signedIn: true });
    s.change({ signedIn: true, guest: true });
    await flush();
    s.change({ signedIn: false, guest: false });
    await flush();
    expect(log).toEqual(["start", "stop", "bridge down"]);
    s.change({ signedIn: true });
    stop();
    stop();
    s.change({ signedIn: false });
    await flush();
    expect(log).toEqual(["start", "stop", "bridge down", "start", "stop"]);
    expect(s.listeners.size).toBe(0);
  });

  it("a signed-out start touches nothing, and a failed account load still lets a sign-in start them", async () => {
    const s = session(false);
    const log: string[] = [];
    superviseCorvantaWorkers({ auth: s.auth, ready: () => Promise.reject(new Error("no store")), start: () => (log.push("start"), () => {}), stopBridge: async () => void log.push("bridge down") });
    await flush();
    expect(log).toEqual([]);
    s.change({ signedIn: true });
    expect(log).toEqual(["start"]);
  });

  it("the workers start once loaded, with the creator studio's pipeline the shell handed in", async () => {
    const pipeline = async () => NO_PIPELINE;
    const given: unknown[] = [];
    const stop = startCorvantaWorkersLater(pipeline, async () => ({ startCorvantaShellWorkers: (p) => (given.push(p), () => given.push("stopped")) }));
    await flush();
    expect(given).toEqual([pipeline]);
    stop();
    expect(given).toEqual([pipeline, "stopped"]);
  });

  it("a shell that closes before the workers load never starts them", async () => {
    let started = 0;
    let resolve: (m: { startCorvantaShellWorkers(): () => void }) => void = () => {};
    const stop = startCorvantaWorkersLater(async () => NO_PIPELINE, () => new Promise((r) => (resolve = r)));
    stop();
    resolve({ startCorvantaShellWorkers: () => (started++, () => {}) });
    await flush();
    expect(started).toBe(0);
  });
});
