// Clap mode on a stand-in microphone: two claps start the presence mode,
// off stops listening, and a refused microphone is said.
import { describe, expect, it, vi } from "vitest";
import { CLAP_OFF, CLAP_ON, ClapMode } from "./clapMode";
import type { PcmListener, PcmSource } from "./microphoneManager";

function mic(refuse?: Error) {
  let listener: PcmListener | null = null;
  const source: PcmSource = {
    subscribePcm: async (l) => {
      if (refuse) throw refuse;
      listener = l;
      return () => (listener = null);
    },
    isOpen: () => !!listener,
  };
  const feed = (levels: number[], start: number) =>
    levels.forEach((level, i) => listener?.({ samples: new Float32Array(1), sampleRate: 16_000, level, at: start + i * 50 }));
  return { source, feed, listening: () => !!listener };
}

describe("clap mode", () => {
  it("starts the presence mode on two claps and stops listening when off", async () => {
    const m = mic();
    const onDoubleClap = vi.fn();
    const mode = new ClapMode({ source: m.source, onDoubleClap });
    expect(await mode.start()).toEqual({ ok: true, message: CLAP_ON });
    // The room, then a clap, a pause, another clap.
    m.feed([0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01], 0);
    m.feed([0.4, 0.01, 0.01, 0.01, 0.01, 0.01, 0.4, 0.01], 600);
    expect(onDoubleClap).toHaveBeenCalledTimes(1);
    expect(mode.stop()).toEqual({ ok: true, message: CLAP_OFF });
    expect(m.listening()).toBe(false);
  });

  it("says the microphone refused", async () => {
    const mode = new ClapMode({ source: mic(new Error("Permission denied")).source, onDoubleClap: () => {} });
    expect(await mode.start()).toEqual({ ok: false, error: "Clap mode needs the microphone: Permission denied" });
    expect(mode.isOn()).toBe(false);
  });
});
