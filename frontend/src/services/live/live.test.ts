// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { captureBufferSize, frameIntervalMs, scheduleChunk, toPcm16 } from "./audio";
import { isUsableKey } from "./key";
import { companionLive } from "./companion";
import { LiveMode, LIVE_KEY_SECRET, RECONNECT_MS, type LiveDeps, type LiveOwner } from "./liveMode";
import { sharedMicrophoneSource } from "./micSource";
import type { PcmSource } from "./pcmSource";
import { ElvyLiveSession, frameEvents, type LiveEvent } from "./session";

const KEY = "AIza" + "x".repeat(35);

describe("Gemini keys", () => {
  it.each([
    ["", false, "No Gemini API key is set."],
    ["ya29.a0AfH6SMBx", false, "That is a short-lived Google OAuth token, not a Gemini API key. Create one at "],
    ["1//0gLy4", false, "That is a short-lived Google OAuth token"],
    ["sk-proj-abc", false, "That does not look like a Gemini API key. Get one from "],
    ["AIza" + "x".repeat(29), false, "That does not look like"],
    [KEY, true, ""],
    ["AQ." + "Ab_-".repeat(5), true, ""],
  ])("%s", (key, ok, reason) => {
    const r = isUsableKey(key);
    expect(r.ok).toBe(ok);
    expect(r.reason.startsWith(reason)).toBe(true);
  });
});

describe("audio", () => {
  it.each([
    [48_000, 4_096],
    [44_100, 4_096],
    [16_000, 2_048],
    [24_000, 2_048],
    [8_000, 1_024],
    [3_840, 256],
  ])("a %s Hz device captures %s frames", (rate, size) => expect(captureBufferSize(rate)).toBe(size));
  it("resamples 48 kHz to a third as many 16 kHz samples", () => {
    const input = new Float32Array(4_096).map((_, i) => (i % 3 === 0 ? 0.5 : 0));
    expect(toPcm16(input, 48_000)).toHaveLength(1_365);
  });
  it.each([
    [[0, 1, -1, 2, -2], 16_000, [0, 32_767, -32_768, 32_767, -32_768]],
    [[0, 1, 0, -1], 32_000, [0, 0]],
    [[0, 1], 24_000, [0]],
    [[0.5, 0.5, 0.5], undefined, [16_384, 16_384, 16_384]],
    [[1], 48_000, [32_767]],
  ])("%j at %s Hz", (input, rate, want) => {
    expect(Array.from(toPcm16(Float32Array.from(input), rate))).toEqual(want);
  });
  it.each([
    [5, 1_000],
    [0.05, 10_000],
    [0.5, 2_000],
    [undefined, 1_000],
  ])("frames at %s per second go every %s ms", (fps, ms) => expect(frameIntervalMs(fps)).toBe(ms));
  it("chunks follow the cursor, never overlapping, and start now after a reset", () => {
    let c = scheduleChunk(0, 5, 0.1);
    expect(c).toEqual({ start: 5, cursor: 5.1 });
    c = scheduleChunk(c.cursor, 5.02, 0.1);
    expect(c.start).toBe(5.1);
    expect(scheduleChunk(0, 9, 0.1).start).toBe(9);
  });
});

describe("server frames", () => {
  it("audio, then turn-complete, then the transcript", () => {
    const events = frameEvents({ serverContent: { modelTurn: { parts: [{ inlineData: { data: "AAAA", mimeType: "audio/pcm;rate=24000" } }] }, turnComplete: true, outputTranscription: { text: "hello" } } });
    expect(events.map((e) => e.type)).toEqual(["audio", "turn-complete", "transcript"]);
  });
  it("the user's words win over the model's in one frame", () => {
    expect(frameEvents({ serverContent: { inputTranscription: { text: "hi" }, outputTranscription: { text: "hello" } } })).toEqual([{ type: "transcript", text: "hi", of: "user" }]);
  });
});

class FakeSocket {
  static last: FakeSocket | null = null;
  sent: unknown[] = [];
  binaryType = "";
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((e: { code?: number; reason?: string }) => void) | null = null;
  constructor(public url: string) {
    FakeSocket.last = this;
  }
  send(s: string) {
    this.sent.push(JSON.parse(s));
  }
  close() {
    this.onclose?.({ code: 1000, reason: "" });
  }
  server(msg: unknown) {
    this.onmessage?.({ data: typeof msg === "string" ? msg : JSON.stringify(msg) });
  }
}

function fakeMic(): PcmSource & { push(s: Float32Array, r: number): void } {
  let h: ((s: Float32Array, r: number) => void) | null = null;
  return { start: async () => undefined, stop: () => undefined, onPcm: (x) => void (h = x), push: (s, r) => h?.(s, r) };
}

function fakePlayback() {
  const nodes: Array<{ start: number; stopped: boolean }> = [];
  return {
    nodes,
    ctx: () => ({
      currentTime: 1,
      destination: {} as AudioNode,
      close: async () => undefined,
      createBuffer: (_c: number, length: number) => ({ getChannelData: () => new Float32Array(length) }) as unknown as AudioBuffer,
      createBufferSource: () => {
        const n = { start: 0, stopped: false };
        nodes.push(n);
        return { connect: () => undefined, start: (t: number) => void (n.start = t), stop: () => void (n.stopped = true), onended: null } as unknown as AudioBufferSourceNode;
      },
    }),
  };
}

function session(over: Partial<ConstructorParameters<typeof ElvyLiveSession>[0]> = {}) {
  const events: LiveEvent[] = [];
  const mic = fakeMic();
  const play = fakePlayback();
  const s = new ElvyLiveSession({ apiKey: KEY, onEvent: (e) => events.push(e), WebSocketImpl: FakeSocket as unknown as typeof WebSocket, url: "ws://127.0.0.1:1/live", pcmSource: mic, playback: play.ctx, ...over });
  return { s, events, mic, play };
}

const pcmChunk = (n: number) => btoa(String.fromCharCode(...new Uint8Array(n * 2)));

describe("the live session", () => {
  it("sends the setup first and nothing else until the server confirms it", async () => {
    const { s, mic } = session({ systemInstruction: "Be brief." });
    const started = s.start();
    const ws = FakeSocket.last!;
    expect(ws.url).toBe(`ws://127.0.0.1:1/live?key=${KEY}`);
    ws.onopen?.();
    s.say("too early");
    expect(ws.sent).toHaveLength(1);
    expect(ws.sent[0]).toMatchObject({ setup: { model: "models/gemini-2.5-flash-native-audio-latest", systemInstruction: { parts: [{ text: "Be brief." }] } } });
    ws.server({ setupComplete: {} });
    await started;
    await s.listen();
    mic.push(new Float32Array(4_800), 48_000);
    expect(ws.sent[1]).toMatchObject({ realtimeInput: { audio: { mimeType: "audio/pcm;rate=16000" } } });
  });
  it("an OAuth token never opens a socket", async () => {
    FakeSocket.last = null;
    await expect(session({ apiKey: "ya29.token" }).s.start()).rejects.toThrow(/short-lived Google OAuth token/);
    expect(FakeSocket.last).toBeNull();
  });
  it.each([
    [{ code: 1008, reason: "API key not valid" }, "API key not valid"],
    [{ code: 1011, reason: "" }, "The live service closed the connection (1011)."],
    [{}, "The live service closed the connection (no code)."],
  ])("a close before ready rejects: %j", async (close, message) => {
    const { s, events } = session();
    const started = s.start();
    FakeSocket.last!.onclose?.(close);
    await expect(started).rejects.toThrow(message);
    expect(events.at(-1)?.type).toBe("closed");
  });
  it("a talk-over silences every queued chunk and the next answer starts now", async () => {
    const { s, play } = session();
    const started = s.start();
    const ws = FakeSocket.last!;
    ws.server({ setupComplete: {} });
    await started;
    const audio = { serverContent: { modelTurn: { parts: [{ inlineData: { data: pcmChunk(2_400) } }] } } };
    ws.server(audio);
    ws.server(audio);
    expect(play.nodes.map((n) => n.start)).toEqual([1, 1.1]);
    ws.server({ serverContent: { interrupted: true } });
    expect(play.nodes.every((n) => n.stopped)).toBe(true);
    expect(s.playbackCursor).toBe(0);
    ws.server(audio);
    expect(play.nodes[2].start).toBe(1);
  });
  it("answers tool calls with the handler's result or error", async () => {
    const { s } = session({ onToolCall: async (c) => (c.name === "ok" ? { fine: true } : Promise.reject(new Error("boom"))) });
    const started = s.start();
    const ws = FakeSocket.last!;
    ws.server({ setupComplete: {} });
    await started;
    ws.server({ toolCall: { functionCalls: [{ id: "1", name: "ok" }, { id: "2", name: "bad" }] } });
    await new Promise((r) => setTimeout(r, 0));
    expect(ws.sent.filter((m) => (m as { toolResponse?: unknown }).toolResponse)).toEqual([
      { toolResponse: { functionResponses: [{ id: "1", name: "ok", response: { result: { fine: true } } }] } },
      { toolResponse: { functionResponses: [{ id: "2", name: "bad", response: { error: "boom" } }] } },
    ]);
  });
  it("a frame that is not JSON is an error event and nothing else", async () => {
    const { s, events } = session();
    const started = s.start();
    FakeSocket.last!.server({ setupComplete: {} });
    await started;
    FakeSocket.last!.server("<html>");
    expect(events.at(-1)).toEqual({ type: "error", message: "The server sent something that was not JSON." });
  });
  it("no microphone audio goes up while media plays", async () => {
    let playing = true;
    const { s, mic } = session({ shouldSendAudio: () => !playing });
    const started = s.start();
    const ws = FakeSocket.last!;
    ws.server({ setupComplete: {} });
    await started;
    await s.listen();
    mic.push(new Float32Array(1_600), 16_000);
    playing = false;
    mic.push(new Float32Array(1_600), 16_000);
    expect(ws.sent.filter((m) => (m as { realtimeInput?: unknown }).realtimeInput)).toHaveLength(1);
  });
});

describe("live mode", () => {
  afterEach(() => vi.useRealTimers());
  function mode(over: Partial<LiveDeps> = {}) {
    const log: string[] = [];
    const sessions: Array<{ onEvent: (e: LiveEvent) => void }> = [];
    const owner: LiveOwner = {
      setState: (s) => log.push(`state ${s}`),
      setLastError: (t) => log.push(`error ${t}`),
      transcript: () => undefined,
      reply: () => undefined,
      stopOrdinaryListening: () => log.push("dictation off"),
      liveModeOn: () => true,
      personaPrompt: () => null,
      voice: () => "Puck",
      watchScreen: () => false,
    };
    const stored: Record<string, string> = {};
    const deps: LiveDeps = {
      desktop: false,
      owner,
      accountKey: async () => KEY,
      serviceKey: async () => null,
      secretGet: async (n) => stored[n] ?? null,
      secretSet: async (n, v) => void (stored[n] = v),
      mediaPlaying: async () => false,
      resetMotion: async () => null,
      grabFrame: async () => null,
      session: (o) => {
        const rec = { onEvent: o.onEvent! };
        sessions.push(rec);
        let running = true;
        return { start: async () => undefined, listen: async () => undefined, watchScreen: () => undefined, stop: () => void (running = false), isRunning: () => running };
      },
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      ...over,
    };
    return { live: new LiveMode(deps), log, sessions, stored };
  }
  it("keeps the key in the secure store, never in settings", async () => {
    const { live, stored } = mode();
    expect(await live.start()).toBe(true);
    expect(stored).toEqual({ [LIVE_KEY_SECRET]: KEY });
    expect(LIVE_KEY_SECRET).toBe("elvy.geminiKey");
  });
  it("reconnects 1,200 ms after a dropped connection, not before", async () => {
    vi.useFakeTimers();
    const { live, sessions } = mode();
    await live.start();
    sessions[0].onEvent({ type: "closed", code: 1006, reason: "" });
    await vi.advanceTimersByTimeAsync(RECONNECT_MS - 1);
    expect(sessions).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sessions).toHaveLength(2);
  });
  it("stopping does not reconnect", async () => {
    vi.useFakeTimers();
    const { live, sessions } = mode();
    await live.start();
    live.stop();
    sessions[0].onEvent({ type: "closed", code: 1000, reason: "" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sessions).toHaveLength(1);
  });
  it("a session that never came up leaves ordinary listening in charge", async () => {
    vi.useFakeTimers();
    const { live, log, sessions } = mode({
      session: (o) => {
        sessions.push({ onEvent: o.onEvent! });
        return { start: async () => (o.onEvent!({ type: "closed", code: 1008, reason: "bad key" }), Promise.reject(new Error("bad key"))), listen: async () => undefined, watchScreen: () => undefined, stop: () => undefined, isRunning: () => false };
      },
    });
    expect(await live.start()).toBe(false);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sessions).toHaveLength(1);
    expect(log).toEqual(["error bad key", "state error"]);
  });
});

describe("live mode on the companion's shared microphone", () => {
  it("cuts the shared blocks into 100 ms pieces of the device's rate and lets the device go on stop", async () => {
    let listener: ((b: { samples: Float32Array; sampleRate: number; level: number; at: number }) => void) | null = null;
    let released = 0;
    const src = sharedMicrophoneSource({
      subscribePcm: async (l) => {
        listener = l;
        return () => void released++;
      },
      isOpen: () => !!listener,
    });
    const pieces: Array<[number, number]> = [];
    src.onPcm((s, rate) => pieces.push([s.length, rate]));
    await src.start();
    // 16 kHz blocks of 4,096: pieces of 2,048 (nearest 1,600); 48 kHz: 4,096.
    listener!({ samples: new Float32Array(4_096), sampleRate: 16_000, level: 0, at: 0 });
    listener!({ samples: new Float32Array(1_000), sampleRate: 16_000, level: 0, at: 0 });
    listener!({ samples: new Float32Array(3_000), sampleRate: 48_000, level: 0, at: 0 });
    listener!({ samples: new Float32Array(1_096), sampleRate: 48_000, level: 0, at: 0 });
    expect(pieces).toEqual([
      [2_048, 16_000],
      [2_048, 16_000],
      [4_096, 48_000],
    ]);
    src.stop();
    src.stop();
    expect(released).toBe(1);
  });
});

describe("the companion's live turns", () => {
  function fakeMode(script: (owner: LiveOwner) => Promise<boolean>) {
    let owner: LiveOwner | null = null;
    let running = false;
    const live = companionLive((o) => {
      owner = o;
      return {
        start: async () => (running = await script(o)),
        stop: () => void (running = false),
        isRunning: () => running,
      } as unknown as LiveMode;
    }, () => 1_000);
    return { live, owner: () => owner!, setRunning: (r: boolean) => (running = r) };
  }
  const hooks = () => {
    const log: string[] = [];
    return { log, hooks: { onTurn: (t: { heard: string; reply: string }) => log.push(`turn ${t.heard} | ${t.reply}`), onError: (m: string) => log.push(`error ${m}`), fallBack: () => log.push("fall back") } };
  };
  afterEach(() => localStorage.clear());
  it("shows a turn when it completes and keeps the user's words in memory as live", async () => {
    const { live, owner } = fakeMode(async () => true);
    const { log, hooks: h } = hooks();
    expect(await live.start(h)).toBe(true);
    owner().transcript("what time", "user");
    owner().transcript("is it", "user");
    owner().transcript("It is ", "model");
    owner().reply("five.");
    expect(log).toEqual([]);
    owner().setState("listening");
    expect(log).toEqual(["turn what time is it | It is five."]);
    const turns = JSON.parse(localStorage.getItem("zemra.elvy.turns.v1")!);
    expect(turns.map((t: { content: string; source: string }) => `${t.content}/${t.source}`)).toEqual(["what time/live", "is it/live"]);
  });
  it("a failed start reports its reason once and leaves falling back to the caller", async () => {
    const { live } = fakeMode(async (o) => {
      o.setLastError("No Gemini API key is set.");
      o.setState("error");
      return false;
    });
    const { log, hooks: h } = hooks();
    expect(await live.start(h)).toBe(false);
    expect(log).toEqual(["error No Gemini API key is set."]);
  });
  it("a reconnect that fails hands back to the ordinary dictation", async () => {
    const { live, owner, setRunning } = fakeMode(async () => true);
    const { log, hooks: h } = hooks();
    await live.start(h);
    setRunning(false);
    owner().setLastError("Could not reach the live service.");
    owner().setState("error");
    expect(log).toEqual(["error Could not reach the live service.", "fall back"]);
  });
});
