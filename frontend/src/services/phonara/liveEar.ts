// The live call's ear where the web view has no speech recognition: the
// shared microphone capture is cut into one spoken clip at a time by level,
// the clip is transcribed, and the text becomes the customer's reply. While
// the agent's audio plays, a sustained loud voice is a barge-in: the desk
// stops the agent and the voice that interrupted becomes the start of the
// customer's clip, so the first words are not lost.
import { wavBlob } from "../listening/pcm";
import { SpeechGate } from "../listening/speechGate";
import { looksLikeSpeech } from "../listening/speechFilter";
import { microphoneManager, type PcmBlock, type PcmSource } from "../listening/microphoneManager";
import { transcribeClip, type TranscribeOptions } from "../listening/transcribe";

export type EarMode = "off" | "agent" | "listening" | "transcribing";

export const LIVE_LANGUAGES = [
  { id: "te-IN", label: "Telugu (te-IN)" },
  { id: "en-IN", label: "English (en-IN)" },
] as const;

// The agent's own voice leaks from the speakers into the microphone, so a
// barge-in has to be clearly louder than the reply gate and fill most of a
// short window (speech has gaps between syllables, a knock does not last).
export const BARGE_LEVEL = 0.05;
export const BARGE_MS = 300;
export const BARGE_WINDOW_MS = 600;
// A reply the customer has not finished within this long is cut and sent.
export const MAX_REPLY_MS = 15_000;

export interface LiveEarOptions {
  onUtterance: (text: string) => void;
  onBargeIn: () => void;
  onHearing?: (hearing: boolean) => void;
  onError?: (message: string) => void;
  language: () => string;
  source?: PcmSource;
  transcribe?: (blob: Blob, options: TranscribeOptions) => Promise<string>;
}

export class LiveEar {
  private mode: EarMode = "off";
  private readonly gate = new SpeechGate({ maxClipMs: MAX_REPLY_MS });
  private blocks: Float32Array[] = [];
  private rate = 48_000;
  // Loud blocks heard while the agent speaks, kept for a barge-in.
  private loud: PcmBlock[] = [];
  private unsubscribe: (() => void) | null = null;
  private opening: Promise<void> | null = null;
  // Bumped whenever a reply is no longer awaited, so a transcript of an
  // older clip is dropped; stops counts closings of the microphone.
  private generation = 0;
  private stops = 0;

  constructor(private readonly options: LiveEarOptions) {}

  getMode(): EarMode {
    return this.mode;
  }

  // Opens the microphone (once) and follows the call's state from now on.
  async start(): Promise<void> {
    if (this.unsubscribe) return;
    if (!this.opening) {
      const source = this.options.source ?? microphoneManager;
      const stops = this.stops;
      this.opening = source
        .subscribePcm((block) => this.onBlock(block))
        .then((off) => {
          if (stops !== this.stops) off();
          else this.unsubscribe = off;
        })
        .finally(() => (this.opening = null));
    }
    return this.opening;
  }

  // The agent is speaking: only a barge-in is listened for.
  agentSpeaking(): void {
    this.setMode("agent");
  }

  // The agent is quiet: the next spoken clip is the customer's reply.
  listen(): void {
    if (this.mode === "transcribing") return;
    this.setMode("listening");
  }

  // A reply was sent another way (typed or a quick reply): wait for the agent.
  hold(): void {
    this.generation++;
    this.setMode("off");
  }

  stop(): void {
    this.generation++;
    this.stops++;
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.setMode("off");
  }

  private setMode(mode: EarMode): void {
    if (mode !== "listening" && mode !== "transcribing") {
      this.gate.reset();
      this.blocks = [];
      this.options.onHearing?.(false);
    }
    if (mode !== "agent") this.loud = [];
    this.mode = mode;
  }

  private onBlock(block: PcmBlock): void {
    if (this.mode === "agent") return this.watchBargeIn(block);
    if (this.mode === "listening") this.feed(block);
  }

  private watchBargeIn(block: PcmBlock): void {
    const isLoud = (b: PcmBlock) => b.level > BARGE_LEVEL;
    if (!this.loud.length && !isLoud(block)) return;
    this.loud.push(block);
    while (this.loud.length && (block.at - this.loud[0].at >= BARGE_WINDOW_MS || !isLoud(this.loud[0]))) this.loud.shift();
    const loudMs = this.loud.reduce((sum, b) => sum + (isLoud(b) ? (b.samples.length / b.sampleRate) * 1000 : 0), 0);
    if (loudMs < BARGE_MS) return;
    const heard = this.loud;
    this.setMode("listening");
    this.options.onBargeIn();
    for (const b of heard) this.feed(b);
  }

  private feed(block: PcmBlock): void {
    const signal = this.gate.push(block.level, block.at);
    this.rate = block.sampleRate;
    if (signal === "start") {
      this.blocks = [block.samples];
      this.options.onHearing?.(true);
    } else if (signal === "continue") this.blocks.push(block.samples);
    else if (signal === "discard") {
      this.blocks = [];
      this.options.onHearing?.(false);
    } else if (signal === "stop") {
      const clip = wavBlob(this.blocks, this.rate);
      this.blocks = [];
      this.options.onHearing?.(false);
      this.mode = "transcribing";
      void this.handle(clip, this.generation);
    }
  }

  private async handle(clip: Blob, generation: number): Promise<void> {
    let text = "";
    try {
      text = (await (this.options.transcribe ?? transcribeClip)(clip, { language: this.options.language() })).trim();
    } catch (error) {
      if (generation === this.generation) this.options.onError?.(`Could not hear the reply: ${(error as Error)?.message ?? String(error)}`);
    }
    if (generation !== this.generation || this.mode !== "transcribing") return;
    if (text && looksLikeSpeech(text)) {
      this.mode = "off";
      this.options.onUtterance(text);
    } else this.mode = "listening";
  }
}
