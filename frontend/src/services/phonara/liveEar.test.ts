import { describe, expect, it, vi } from "vitest";
import type { PcmListener, PcmSource } from "../listening/microphoneManager";
import { BARGE_LEVEL, LiveEar } from "./liveEar";

// A capture driven by hand: blocks of ~85 ms at a chosen level.
function fakeMic() {
  let listener: PcmListener | null = null;
  let at = 0;
  let opened = 0;
  let closed = 0;
  const source: PcmSource = {
    subscribePcm: async (l) => {
      opened++;
      listener = l;
      return () => {
        closed++;
        listener = null;
      };
    },
    isOpen: () => !!listener,
  };
  const play = (level: number, ms: number) => {
    for (const end = at + ms; at < end; at += 85) listener?.({ samples: new Float32Array(4096).fill(level), sampleRate: 48_000, level, at });
  };
  return { source, play, counts: () => ({ opened, closed }) };
}

function setUp(transcripts: (string | Error)[]) {
  const mic = fakeMic();
  const heard: string[] = [];
  const events: string[] = [];
  const clips: { type: string; language?: string; size: number }[] = [];
  let release: (() => void) | null = null;
  const ear = new LiveEar({
    source: mic.source,
    language: () => "te-IN",
    transcribe: async (blob, options) => {
      clips.push({ type: blob.type, language: options.language, size: blob.size });
      const next = transcripts.shift() ?? "";
      if (next instanceof Error) throw next;
      await new Promise<void>((r) => (release = r));
      return next;
    },
    onUtterance: (t) => heard.push(t),
    onBargeIn: () => events.push("barge_in"),
    onError: (m) => events.push(m),
  });
  const answer = async () => {
    await vi.waitFor(() => expect(release).not.toBeNull());
    release!();
    release = null;
    await new Promise((r) => setTimeout(r, 0));
  };
  return { ear, mic, heard, events, clips, answer };
}

describe("the live call's ear", () => {
  it("cuts one spoken reply, sends it as 16 kHz WAV in the chosen language, and waits for the agent after it", async () => {
    const { ear, mic, heard, clips, answer } = setUp(["ఆఫర్లు ఏమిటి?"]);
    await ear.start();
    ear.listen();
    mic.play(0.001, 500);
    mic.play(0.2, 1_200);
    mic.play(0.001, 1_600);
    await answer();
    expect(heard).toEqual(["ఆఫర్లు ఏమిటి?"]);
    expect(clips).toHaveLength(1);
    expect(clips[0]).toMatchObject({ type: "audio/wav", language: "te-IN" });
    // 16 kHz mono 16-bit: about 32 bytes a millisecond of the cut clip.
    expect(clips[0].size).toBeGreaterThan(32 * 1_200);
    // Nothing more is sent until the agent has spoken and stopped again.
    mic.play(0.2, 1_200);
    mic.play(0.001, 1_600);
    expect(clips).toHaveLength(1);
    expect(ear.getMode()).toBe("off");
  });

  it.each([
    ["a click shorter than a word", 0, [[0.3, 170]]],
    ["steady quiet", 0, [[0.01, 3_000]]],
    ["a sentence", 1, [[0.2, 900]]],
  ] as const)("%s gives %i clips", async (_name, expected, parts) => {
    const { ear, mic, clips } = setUp(["అవును"]);
    await ear.start();
    ear.listen();
    for (const [level, ms] of parts) mic.play(level, ms);
    mic.play(0, 1_600);
    expect(clips).toHaveLength(expected);
  });

  it("goes back to listening when the transcript is empty or noise, and reports a failed transcription", async () => {
    const { ear, mic, heard, events, clips, answer } = setUp(["", new Error("the speech service is down"), "సరే"]);
    await ear.start();
    ear.listen();
    mic.play(0.2, 900);
    mic.play(0, 1_600);
    await answer();
    expect(ear.getMode()).toBe("listening");
    mic.play(0.2, 900);
    mic.play(0, 1_600);
    await vi.waitFor(() => expect(events).toEqual(["Could not hear the reply: the speech service is down"]));
    expect(ear.getMode()).toBe("listening");
    mic.play(0.2, 900);
    mic.play(0, 1_600);
    await answer();
    expect(clips).toHaveLength(3);
    expect(heard).toEqual(["సరే"]);
  });

  it("while the agent speaks, only a sustained loud voice barges in, and its words start the reply", async () => {
    const { ear, mic, heard, events, clips, answer } = setUp(["ఆగండి, ఒక ప్రశ్న"]);
    await ear.start();
    ear.agentSpeaking();
    // The agent's own voice leaking in at the reply level, and a short knock.
    mic.play(BARGE_LEVEL * 0.8, 2_000);
    mic.play(0.4, 170);
    mic.play(0.001, 700);
    expect(events).toEqual([]);
    expect(clips).toHaveLength(0);
    // The customer talks over it, with the gaps speech has between syllables.
    mic.play(0.3, 170);
    mic.play(0.001, 85);
    expect(events).toEqual([]);
    mic.play(0.3, 170);
    expect(events).toEqual(["barge_in"]);
    mic.play(0.3, 400);
    expect(ear.getMode()).toBe("listening");
    mic.play(0, 1_600);
    await answer();
    expect(heard).toEqual(["ఆగండి, ఒక ప్రశ్న"]);
    expect(clips[0].size).toBeGreaterThan(32 * 500);
  });

  it("drops a transcript that arrives after the call moved on, and closes the microphone once", async () => {
    const { ear, mic, heard, answer } = setUp(["late words"]);
    await ear.start();
    await ear.start();
    ear.listen();
    mic.play(0.2, 900);
    mic.play(0, 1_600);
    // A typed reply went first.
    ear.hold();
    await answer();
    expect(heard).toEqual([]);
    ear.stop();
    ear.stop();
    expect(mic.counts()).toEqual({ opened: 1, closed: 1 });
  });

  it("a stop while the microphone is still opening leaves it closed", async () => {
    const mic = fakeMic();
    let open!: () => void;
    const closes: number[] = [];
    const source: PcmSource = {
      subscribePcm: (l) =>
        new Promise((resolve) => {
          open = () => resolve(() => closes.push(1));
          void mic.source.subscribePcm(l);
        }),
      isOpen: () => false,
    };
    const ear = new LiveEar({ source, language: () => "en-IN", onUtterance: () => {}, onBargeIn: () => {} });
    const started = ear.start();
    ear.stop();
    open();
    await started;
    expect(closes).toEqual([1]);
  });
});
