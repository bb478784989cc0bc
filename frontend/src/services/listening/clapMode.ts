// Clap mode: while it is on, the shared microphone's levels go to the clap
// detector, and two claps start the presence mode. Its on and off are
// answered with what happened (the microphone may refuse).
import { answerElvyRequests, type ActionOutcome } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { ClapDetector } from "./clap";
import type { PcmSource } from "./microphoneManager";

export const CLAP_ON = "Clap mode is on. Clap twice to start the presence mode.";
export const CLAP_OFF = "Clap mode is off.";

export class ClapMode {
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly deps: { source: PcmSource; onDoubleClap: () => void }) {}

  isOn(): boolean {
    return this.unsubscribe !== null;
  }

  async start(): Promise<ActionOutcome> {
    if (this.unsubscribe) return { ok: true, message: CLAP_ON };
    const detector = new ClapDetector();
    try {
      this.unsubscribe = await this.deps.source.subscribePcm((block) => {
        if (detector.push(block.level, block.at)) this.deps.onDoubleClap();
      });
    } catch (error) {
      return { ok: false, error: `Clap mode needs the microphone: ${errorText(error)}` };
    }
    return { ok: true, message: CLAP_ON };
  }

  stop(): ActionOutcome {
    this.unsubscribe?.();
    this.unsubscribe = null;
    return { ok: true, message: CLAP_OFF };
  }
}

// The window that holds the clap mode answers "start/stop clap mode".
// Closing that window ends the clap mode with it.
export function answerClapControl(mode: ClapMode): () => void {
  const off = answerElvyRequests<{ action?: string }, ActionOutcome>("elvy:clap-control", (d) => (d?.action === "stop" ? mode.stop() : mode.start()), () => true);
  return () => {
    off();
    mode.stop();
  };
}
