// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ClapDetector } from "./clap";
import { COMMAND_WINDOW_MS, ConversationMode, VOICE_HISTORY_KEY, spokenAnswer } from "./conversationMode";
import { MIC_TEXT, MicrophoneManager, PERMISSIONS_KEY, classifyMicError, recordClip, type PcmListener, type PcmSource } from "./microphoneManager";
import { concatSamples, encodeWav, resample, rms } from "./pcm";
import { clearSelfEchoForTests, isSelfEcho, registerSpokenText } from "./selfEcho";
import { SpeechGate } from "./speechGate";
import { cleanTranscriptAnswer, looksLikeSpeech } from "./speechFilter";
import { transcribeClip, type TranscribeDeps } from "./transcribe";
import { scoreWake, similarity, wakeThreshold } from "./wake";

describe("the WAV encoder", () => {
  it("writes a 16 kHz mono 16-bit header and clamps samples", () => {
    const bytes = encodeWav(new Float32Array([0, 1, -1, 2, -2, 0.5]), 16_000);
    const view = new DataView(bytes.buffer);
    const ascii = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(view.getUint32(4, true)).toBe(36 + 12);
    expect(view.getUint16(20, true)).toBe(1); // PCM
    expect(view.getUint16(22, true)).toBe(1); // mono
    expect(view.getUint32(24, true)).toBe(16_000);
    expect(view.getUint32(28, true)).toBe(32_000);
    expect(view.getUint16(32, true)).toBe(2);
    expect(view.getUint16(34, true)).toBe(16);
    expect(view.getUint32(40, true)).toBe(12);
    const samples = [0, 1, 2, 3, 4, 5].map((i) => view.getInt16(44 + i * 2, true));
    expect(samples).toEqual([0, 32767, -32768, 32767, -32768, 16384]);
  });
});

describe("the resampler", () => {
  it.each([
    [48_000, 16_000, 4800, 1600],
    [44_100, 16_000, 4410, 1600],
    [8_000, 16_000, 800, 1600],
    [16_000, 16_000, 5, 5],
  ])("%i Hz → %i Hz keeps the duration", (from, to, n, expected) => {
    expect(resample(new Float32Array(n).fill(0.25), from, to).length).toBe(expected);
  });

  it("keeps a constant level and a low tone, and averages away a tone above the new band", () => {
    const constant = resample(new Float32Array(480).fill(0.5), 48_000, 16_000);
    expect(Math.max(...constant.map((v) => Math.abs(v - 0.5)))).toBeLessThan(1e-6);
    const tone = (hz: number) => Float32Array.from({ length: 4800 }, (_, i) => Math.sin((2 * Math.PI * hz * i) / 48_000));
    expect(rms(resample(tone(440), 48_000, 16_000))).toBeGreaterThan(0.65);
    // 16 kHz sits on a zero of the three-sample average: it must not fold into the clip.
    expect(rms(resample(tone(16_000), 48_000, 16_000))).toBeLessThan(0.05);
  });

  it("refuses a rate that is not positive", () => {
    expect(() => resample(new Float32Array(4), 0, 16_000)).toThrow(/positive/);
  });

  it("joins blocks and measures levels", () => {
    expect([...concatSamples([new Float32Array([1]), new Float32Array([2, 3])])]).toEqual([1, 2, 3]);
    expect(rms([0.5, -0.5])).toBeCloseTo(0.5);
  });
});

describe("the speech gate", () => {
  // Readings every 50 ms: `loudMs` of speech then silence until the gate decides.
  function run(loudMs: number, level = 0.1) {
    const gate = new SpeechGate();
    const signals: string[] = [];
    for (let t = 0; t <= 20_000; t += 50) {
      const s = gate.push(t < loudMs ? level : 0.001, t);
      signals.push(s);
      if (s === "stop" || s === "discard") return { end: s, at: t, signals };
    }
    return { end: "none", at: -1, signals };
  }

  it.each([
    ["a 0.3 s cough", 300, "discard", 1_650],
    ["one word", 600, "stop", 1_950],
    ["a long sentence", 5_000, "stop", 6_350],
    ["speech that never pauses", 30_000, "stop", 15_000],
  ])("%s ends as %s", (_what, loudMs, end, at) => {
    const r = run(loudMs);
    expect(r.end).toBe(end);
    expect(r.at).toBe(at);
  });

  it("stays idle below the threshold and starts on the first loud reading", () => {
    const gate = new SpeechGate();
    expect(gate.push(0.02, 0)).toBe("idle");
    expect(gate.push(0.021, 50)).toBe("start");
    expect(gate.push(Number.NaN, 100)).toBe("continue");
  });
});

describe("the speech filter", () => {
  it.each([
    ["hello there", true],
    ["నమస్కారం", true],
    ["open terminal please", true],
    ["", false],
    ["...?!", false],
    ["a a a b", false],
    ["the the the the the", false],
    ["ok ok ok ok ok ok ok ok", false],
    ["కొాక", false], // two vowel signs in a row
    ["క్ా", false], // a vowel sign after a virama
    ["చోడ్ బాబు", false],
    ["one two three four", true],
  ])("%j → %s", (text, ok) => {
    expect(looksLikeSpeech(text)).toBe(ok);
  });

  it.each([
    ["Here is the transcription: open the file", "open the file"],
    ["Transcript: hello", "hello"],
    ['"namaste"', "namaste"],
    ["[No speech].", ""],
    ["(inaudible)", ""],
    ["silence", ""],
    ["N/A", ""],
  ])("cleans the model's answer %j", (raw, clean) => {
    expect(cleanTranscriptAnswer(raw)).toBe(clean);
  });
});

describe("the self-echo shield", () => {
  beforeEach(() => clearSelfEchoForTests());

  it.each([
    ["the same sentence without its last word", "The build finished and all tests passed", "the build finished and all tests", 10_000, true],
    ["one segment of it", "Opening the browser. It is sunny today", "it is sunny today", 5_000, true],
    ["half its words", "Your meeting starts at five", "meeting starts soon", 1_000, true],
    ["after 35 s", "The build finished and all tests passed", "the build finished", 36_000, false],
    ["another sentence", "The build finished", "please open my email", 1_000, false],
    ["two letters", "no", "no", 1_000, false],
  ])("%s", (_what, spoken, heard, after, echo) => {
    registerSpokenText(spoken, 0);
    expect(isSelfEcho(heard, after)).toBe(echo);
  });
});

describe("wake-word scoring", () => {
  it.each([
    ["elvy", "high", 0.78],
    ["elvy", "medium", 0.86],
    ["elvy", "low", 0.94],
    ["hey elvy", "high", 0.68],
    ["hey elvy", "medium", 0.78],
    ["hey elvy", "low", 0.88],
  ] as const)("%s at %s sensitivity needs %f", (word, s, t) => {
    expect(wakeThreshold(word, s)).toBe(t);
  });

  it.each([
    ["hey elvy", "medium", "hey elvy"],
    ["hey elvi", "medium", "hey elvy"],
    ["hey elvi", "low", null],
    ["elvi", "high", null], // 0.75 for a one-word name is too far even at high sensitivity
    ["good morning", "high", null],
  ] as const)("%j at %s → %s", (heard, s, phrase) => {
    expect(scoreWake(heard, undefined, s)?.phrase ?? null).toBe(phrase);
  });

  it("measures similarity over the longer length", () => {
    expect(similarity("elvy", "elvy")).toBe(1);
    expect(similarity("elvy", "elvi")).toBe(0.75);
    expect(similarity("", "")).toBe(0);
  });
});

describe("the double clap", () => {
  // A quiet room with claps at the given times (ms); readings every 20 ms.
  function triggers(claps: number[], { clapLevel = 0.3, room = 0.01, until = 6_000 } = {}) {
    const d = new ClapDetector();
    const out: number[] = [];
    for (let t = 0; t <= until; t += 20) {
      const level = claps.some((c) => t >= c && t < c + 40) ? clapLevel : room;
      if (d.push(level, t)) out.push(t);
    }
    return out;
  }

  it.each([
    ["two claps 400 ms apart", [1_000, 1_400], [1_400]],
    ["two claps 100 ms apart", [1_000, 1_100], []],
    ["two claps 900 ms apart", [1_000, 1_900], []],
    ["a second pair 1 s after the first", [1_000, 1_300, 2_300, 2_600], [1_300]],
    ["a second pair 2 s after the first", [1_000, 1_300, 3_000, 3_300], [1_300, 3_300]],
  ])("%s", (_what, claps, expected) => {
    expect(triggers(claps)).toEqual(expected);
  });

  it("needs the claps well above a loud room", () => {
    expect(triggers([1_000, 1_400], { clapLevel: 0.2, room: 0.08 })).toEqual([]);
    expect(triggers([1_000, 1_400], { clapLevel: 0.06, room: 0.001 })).toEqual([]);
    // Music that is loud from the first reading on is the room, not a run of claps.
    expect(triggers([], { room: 0.3 })).toEqual([]);
  });
});

function blob(bytes = 200, type = "audio/wav") {
  return new Blob([new Uint8Array(bytes)], { type });
}

function deps(over: Partial<Record<keyof TranscribeDeps, unknown>> = {}) {
  const calls: string[] = [];
  const d: TranscribeDeps = {
    native: vi.fn(async (args) => {
      calls.push(`native:${args.mimeType}:${args.language}:${args.sessionToken}`);
      return (over.native as string | undefined) ?? "native text";
    }),
    gemini: vi.fn(async () => {
      calls.push("gemini");
      if (over.gemini instanceof Error) throw over.gemini;
      return (over.gemini as string | undefined) ?? "gemini text";
    }),
    fetch: vi.fn(async () => {
      calls.push("web");
      return new Response(JSON.stringify({ text: (over.fetch as string | undefined) ?? "web text" }), { status: (over as { status?: number }).status ?? 200 });
    }) as unknown as typeof fetch,
  };
  return { d, calls };
}

describe("the transcription chain", () => {
  it.each([
    ["Telugu with a Gemini key → Gemini", { language: "te-IN", geminiKey: "k", useNative: true, token: null }, {}, ["gemini"], "gemini text"],
    ["Telugu without any key or sign-in → straight to the native command", { language: "te-IN", geminiKey: null, useNative: true, token: null }, {}, ["native:audio/wav:te-IN:null"], "native text"],
    ["Gemini failing → native", { language: "hi", geminiKey: "k", useNative: true, token: "tok" }, { gemini: new Error("Gemini transcription failed (500)") }, ["gemini", "native:audio/wav:hi:tok"], "native text"],
    ["Gemini noise → native", { language: "te", geminiKey: "k", useNative: true, token: null }, { gemini: "the the the the" }, ["gemini", "native:audio/wav:te:null"], "native text"],
    ["English skips Gemini", { language: "en-US", geminiKey: "k", useNative: true, token: null }, {}, ["native:audio/wav:en-US:null"], "native text"],
    ["native noise → nothing", { language: "en", useNative: true, token: "tok" }, { native: "you you you you" }, ["native:audio/wav:en:tok"], ""],
    ["the web → the account endpoint", { language: "en", useNative: false, token: "tok", base: "http://127.0.0.1:1" }, {}, ["web"], "web text"],
  ])("%s", async (_what, options, over, expected, text) => {
    const { d, calls } = deps(over);
    expect(await transcribeClip(blob(), options, d)).toBe(text);
    expect(calls).toEqual(expected);
  });

  it("gives nothing for an empty clip and says which status the web endpoint gave", async () => {
    const { d, calls } = deps();
    expect(await transcribeClip(blob(0), { useNative: true }, d)).toBe("");
    expect(calls).toEqual([]);
    const failing = deps({ status: 503 } as never);
    await expect(transcribeClip(blob(), { useNative: false, token: "t", base: "http://127.0.0.1:1" }, failing.d)).rejects.toThrow("Transcribe failed (503)");
  });
});

function fakeDevices(errors: Array<{ name: string } | null>) {
  const asked: MediaStreamConstraints[] = [];
  const stopped: number[] = [];
  return {
    asked,
    stopped,
    mediaDevices: {
      getUserMedia: vi.fn(async (c: MediaStreamConstraints) => {
        asked.push(c);
        const e = errors.shift();
        if (e) throw Object.assign(new Error(e.name), e);
        return { getTracks: () => [{ stop: () => stopped.push(1) }] } as unknown as MediaStream;
      }),
    },
  };
}

describe("the microphone permission", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["NotAllowedError", "denied", 1],
    ["NotFoundError", "error", 1],
    ["OverconstrainedError", "error", 1],
    ["NotReadableError", "error", 1],
    ["AbortError", "idle", 1],
  ])("%s ends the sequence in %s", async (name, state, tries) => {
    const f = fakeDevices([{ name }, { name }, { name }]);
    const m = new MicrophoneManager({ mediaDevices: f.mediaDevices, createAudioContext: null, recognition: null });
    const r = await m.requestPermission();
    expect(r.ok).toBe(false);
    expect(m.getState()).toBe(state);
    expect(r.error).toBe(classifyMicError({ name }).message);
    expect(f.asked.length).toBe(tries);
  });

  it("tries the next constraints after another error, caches the grant and stops the proving stream", async () => {
    const f = fakeDevices([{ name: "TypeError" }]);
    const m = new MicrophoneManager({ mediaDevices: f.mediaDevices, createAudioContext: null, recognition: null });
    const [a, b] = [m.requestPermission(), m.requestPermission()];
    expect(a).toBe(b);
    expect((await a).ok).toBe(true);
    expect(f.asked.length).toBe(2);
    expect(f.stopped.length).toBe(1);
    expect(JSON.parse(localStorage.getItem(PERMISSIONS_KEY)!)).toMatchObject({ microphone: true, allGranted: true });
    expect(new MicrophoneManager({ mediaDevices: f.mediaDevices }).getState()).toBe("ready");
  });

  it("says no device for a missing input and unsupported without capture", async () => {
    expect(classifyMicError({ name: "OverconstrainedError" }).message).toBe(MIC_TEXT.noDevice);
    const m = new MicrophoneManager({ mediaDevices: null });
    expect(await m.requestPermission()).toMatchObject({ ok: false, unsupported: true, error: MIC_TEXT.unsupported });
  });

  it("starts live listening once for two taps 200 ms apart", async () => {
    let now = 1_000;
    const starts: number[] = [];
    const rec = () => ({ lang: "", continuous: false, interimResults: false, maxAlternatives: 0, onresult: null, onerror: null, onend: null, start: () => starts.push(now), stop() {}, abort() {} });
    localStorage.setItem(PERMISSIONS_KEY, JSON.stringify({ microphone: true }));
    const m = new MicrophoneManager({ mediaDevices: fakeDevices([]).mediaDevices, recognition: rec, now: () => now });
    expect(await m.startListening()).toBe(true);
    m.stopListening();
    now += 200;
    expect(await m.startListening()).toBe(false);
    expect(starts).toEqual([1_000]);
  });
});

describe("a clip on the shared capture", () => {
  it("collects blocks, judges silence and releases the source", async () => {
    let listener: PcmListener | null = null;
    let released = 0;
    const source: PcmSource = {
      subscribePcm: async (l) => {
        listener = l;
        return () => released++;
      },
      isOpen: () => !!listener,
    };
    const clip = await recordClip(source, () => 0);
    for (let i = 0; i < 8; i++) listener!({ samples: new Float32Array(4800).fill(i < 1 ? 0.1 : 0), sampleRate: 48_000, level: i < 1 ? 0.1 : 0, at: i });
    expect(clip.frames()).toEqual({ taken: 8, audible: 1 });
    expect(clip.silent()).toBe(true);
    const wav = await clip.stop();
    expect(wav.type).toBe("audio/wav");
    expect(wav.size).toBe(44 + 8 * 1600 * 2);
    expect(released).toBe(1);
  });
});

describe("the teleprompter's voice scroll", () => {
  it.each([
    ["a 13-word line read at 130 wpm moves after 6 s of speech", 13, 0.08, 6_000, 1],
    ["pauses do not count", 13, 0.01, 20_000, 0],
    ["a 2-word line moves every 0.92 s of speech", 2, 0.08, 5_000, 5],
  ])("%s", async (_what, words, level, ms, advances) => {
    const { VoiceScrollTracker } = await import("./voiceScroll");
    const t = new VoiceScrollTracker(130);
    let n = 0;
    for (let at = 0; at <= ms; at += 50) if (t.push(level, at, words)) n++;
    expect(n).toBe(advances);
  });
});

describe("the conversation mode", () => {
  function mode() {
    let now = 0;
    const woke: unknown[] = [];
    const m = new ConversationMode({ now: () => now, announce: (n, d) => void (n === "elvy:wake" && woke.push(d)) });
    return { m, woke, at: (t: number) => (now = t) };
  }

  it("runs what is said while its window is open, each utterance keeping it open for 45 s", () => {
    const { m, at } = mode();
    m.open();
    at(30_000);
    expect(m.hear("what time is it")).toEqual({ kind: "command", text: "what time is it" });
    at(30_000 + COMMAND_WINDOW_MS - 1);
    expect(m.hear("and the date")).toEqual({ kind: "command", text: "and the date" });
    at(30_000 + 2 * COMMAND_WINDOW_MS);
    expect(m.hear("the neighbours are talking")).toEqual({ kind: "ignored" });
  });

  it.each([
    ["hey elvy open the editor", { kind: "command", text: "open the editor" }, "hey elvy"],
    ["Elvy, what is a closure", { kind: "command", text: "what is a closure" }, "elvy"],
    ["hey elvy", { kind: "woke", wakeWord: "hey elvy" }, "hey elvy"],
    ["హే ఎల్వీ టైమ్ ఎంత", { kind: "command", text: "టైమ్ ఎంత" }, "హే ఎల్వీ"],
    ["elvis presley songs", { kind: "ignored" }, null],
  ])("after the window lapsed, %j", (text, heard, wakeWord) => {
    const { m, woke } = mode();
    expect(m.hear(text)).toEqual(heard);
    expect(woke).toEqual(wakeWord ? [{ wakeWord }] : []);
  });

  it.each(["stop", "wait a second", "Elvy stop", "shut up", "ఆపు"])("%j barges in, open or not", (text) => {
    const { m } = mode();
    expect(m.hear(text)).toEqual({ kind: "barge-in" });
    m.open();
    expect(m.hear(text)).toEqual({ kind: "barge-in" });
  });

  it("keeps the last 100 exchanges, newest first, and cuts long spoken answers to 240 characters", () => {
    const { m, at } = mode();
    for (let i = 0; i < 105; i++) {
      at(i);
      m.record(`q${i}`, `a${i}`);
    }
    const list = JSON.parse(localStorage.getItem(VOICE_HISTORY_KEY) ?? "[]");
    expect(list).toHaveLength(100);
    expect(list[0]).toEqual({ heard: "q104", reply: "a104", at: 104 });
    expect(spokenAnswer("x".repeat(250))).toBe("x".repeat(250));
    expect(spokenAnswer("x".repeat(251))).toBe(`${"x".repeat(240)}...`);
  });
});
