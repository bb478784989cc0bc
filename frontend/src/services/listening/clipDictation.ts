// Hands-free dictation where the web view has no recognition service: the
// speech gate cuts the shared capture into clips, each spoken clip is
// transcribed and, unless it is the companion's own voice or noise, handed
// on as a command. Paused while the companion speaks.
import { wavBlob } from "./pcm";
import { isSelfEcho } from "./selfEcho";
import { SpeechGate } from "./speechGate";
import { looksLikeSpeech } from "./speechFilter";
import { microphoneManager, type PcmSource } from "./microphoneManager";
import { transcribeClip, type TranscribeOptions } from "./transcribe";

export interface ClipDictationOptions {
  onText: (text: string) => void;
  onError?: (message: string) => void;
  language?: string;
  source?: PcmSource;
  transcribe?: (blob: Blob, options: TranscribeOptions) => Promise<string>;
  paused?: () => boolean;
}

export class ClipDictation {
  private readonly gate = new SpeechGate();
  private blocks: Float32Array[] = [];
  private rate = 48_000;
  private unsubscribe: (() => void) | null = null;
  private running = false;

  constructor(private readonly options: ClipDictationOptions) {}

  isRunning(): boolean {
    return this.running;
  }

  async start(): Promise<void> {
    if (this.running) return;
    this.running = true;
    const source = this.options.source ?? microphoneManager;
    try {
      this.unsubscribe = await source.subscribePcm((block) => this.onBlock(block.samples, block.sampleRate, block.level, block.at));
    } catch (error) {
      this.running = false;
      throw error;
    }
    if (!this.running) this.stop();
  }

  stop(): void {
    this.running = false;
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.gate.reset();
    this.blocks = [];
  }

  private onBlock(samples: Float32Array, rate: number, level: number, at: number): void {
    if (this.options.paused?.()) {
      if (this.gate.speaking) this.gate.reset();
      this.blocks = [];
      return;
    }
    const signal = this.gate.push(level, at);
    if (signal === "start") this.blocks = [samples];
    else if (signal === "continue") this.blocks.push(samples);
    this.rate = rate;
    if (signal === "stop") {
      const clip = wavBlob(this.blocks, this.rate);
      this.blocks = [];
      void this.handle(clip);
    } else if (signal === "discard") this.blocks = [];
  }

  private async handle(clip: Blob): Promise<void> {
    try {
      const text = await (this.options.transcribe ?? transcribeClip)(clip, { language: this.options.language });
      if (!this.running || !text || !looksLikeSpeech(text) || isSelfEcho(text)) return;
      this.options.onText(text);
    } catch (error) {
      this.options.onError?.((error as Error)?.message ?? String(error));
    }
  }
}
