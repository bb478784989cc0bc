// One live conversation over the realtime speech socket: the microphone goes
// up in 100 ms chunks of 16 kHz PCM, the model's 24 kHz voice comes down and
// is played back to back; when the user talks over it the queued voice
// stops at once. The key travels only in the socket address, which is never
// logged.
import { geminiLiveUrl } from "../../lib/config";
import { base64ToFloat32, frameIntervalMs, pcm16ToBase64, scheduleChunk, toPcm16 } from "./audio";
import { isUsableKey } from "./key";
import { userMediaPcmSource, type PcmSource } from "./pcmSource";

export type LiveEvent =
  | { type: "ready" }
  | { type: "audio"; data: string; mimeType: string }
  | { type: "text"; text: string }
  | { type: "interrupted" }
  | { type: "turn-complete" }
  | { type: "transcript"; text: string; of: "user" | "model" }
  | { type: "tool-call"; id: string; name: string; args: unknown }
  | { type: "closing"; inMs: number }
  | { type: "usage"; usage: unknown }
  | { type: "error"; message: string }
  | { type: "closed"; code: number | null; reason: string };

export const NO_SOCKET = "This runtime has no WebSocket, so live mode cannot run here.";
export const UNREACHABLE = "Could not reach the live service.";
export const NOT_READY = "The live session is not ready yet.";
export const NOT_JSON = "The server sent something that was not JSON.";
export const NO_TOOL = "No tool of that name is available.";

interface PlaybackContext {
  readonly currentTime: number;
  createBuffer(channels: number, length: number, rate: number): AudioBuffer;
  createBufferSource(): AudioBufferSourceNode;
  readonly destination: AudioNode;
  close(): Promise<void>;
}

export interface LiveSessionOptions {
  apiKey: string;
  model?: string;
  voice?: string;
  systemInstruction?: string;
  tools?: unknown[];
  onToolCall?: (call: { id: string; name: string; args: unknown }) => Promise<unknown> | unknown;
  onEvent?: (event: LiveEvent) => void;
  framesPerSecond?: number;
  grabFrame?: () => Promise<{ base64?: string | null; mimeType?: string } | null>;
  shouldSendAudio?: () => boolean;
  // Seams for the browser's own parts.
  WebSocketImpl?: typeof WebSocket;
  url?: string;
  pcmSource?: PcmSource;
  playback?: () => PlaybackContext;
}

// One server frame as events, in the order the owner must see them.
export function frameEvents(msg: Record<string, unknown>): LiveEvent[] {
  const out: LiveEvent[] = [];
  if (msg.setupComplete !== undefined) out.push({ type: "ready" });
  const sc = msg.serverContent as Record<string, unknown> | undefined;
  if (sc) {
    const parts = ((sc.modelTurn as { parts?: unknown[] } | undefined)?.parts ?? []) as Array<{ inlineData?: { data?: string; mimeType?: string }; text?: string }>;
    for (const p of parts) {
      if (p?.inlineData?.data) out.push({ type: "audio", data: p.inlineData.data, mimeType: p.inlineData.mimeType ?? "audio/pcm;rate=24000" });
      if (typeof p?.text === "string" && p.text) out.push({ type: "text", text: p.text });
    }
    if (sc.interrupted) out.push({ type: "interrupted" });
    if (sc.turnComplete) out.push({ type: "turn-complete" });
    const input = (sc.inputTranscription as { text?: string } | undefined)?.text;
    const output = (sc.outputTranscription as { text?: string } | undefined)?.text;
    if (input) out.push({ type: "transcript", text: input, of: "user" });
    else if (output) out.push({ type: "transcript", text: output, of: "model" });
  }
  const calls = (msg.toolCall as { functionCalls?: Array<{ id?: string; name?: string; args?: unknown }> } | undefined)?.functionCalls ?? [];
  for (const c of calls) out.push({ type: "tool-call", id: String(c.id ?? ""), name: String(c.name ?? ""), args: c.args ?? {} });
  const goAway = msg.goAway as { timeLeft?: string | number } | undefined;
  if (goAway) {
    const t = goAway.timeLeft;
    const ms = typeof t === "number" ? t : typeof t === "string" ? Math.round(parseFloat(t) * 1_000) : 0;
    out.push({ type: "closing", inMs: Number.isFinite(ms) ? ms : 0 });
  }
  if (msg.usageMetadata) out.push({ type: "usage", usage: msg.usageMetadata });
  return out;
}

export class ElvyLiveSession {
  private ws: WebSocket | null = null;
  private ready = false;
  private stopped = false;
  private listening = false;
  private frameTimer: ReturnType<typeof setInterval> | null = null;
  private playCtx: PlaybackContext | null = null;
  private cursor = 0;
  private queued = new Set<AudioBufferSourceNode>();
  private readonly mic: PcmSource;

  constructor(private readonly o: LiveSessionOptions) {
    this.mic = o.pcmSource ?? userMediaPcmSource();
  }

  isRunning(): boolean {
    return !!this.ws && !this.stopped;
  }

  isReady(): boolean {
    return this.ready;
  }

  get playbackCursor(): number {
    return this.cursor;
  }

  start(): Promise<void> {
    const check = isUsableKey(this.o.apiKey);
    if (!check.ok) return Promise.reject(new Error(check.reason));
    const WS = this.o.WebSocketImpl ?? (typeof WebSocket !== "undefined" ? WebSocket : undefined);
    if (!WS) return Promise.reject(new Error(NO_SOCKET));
    const base = this.o.url ?? geminiLiveUrl();
    const address = `${base}${base.includes("?") ? "&" : "?"}key=${encodeURIComponent(this.o.apiKey.trim())}`;
    return new Promise<void>((resolve, reject) => {
      let settled = false;
      const ws = new WS(address);
      ws.binaryType = "arraybuffer";
      this.ws = ws;
      ws.onopen = () => {
        const model = this.o.model || "gemini-2.5-flash-native-audio-latest";
        const setup: Record<string, unknown> = {
          model: model.startsWith("models/") ? model : `models/${model}`,
          generationConfig: { responseModalities: ["AUDIO"], speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: this.o.voice || "Puck" } } } },
        };
        if (this.o.systemInstruction) setup.systemInstruction = { parts: [{ text: this.o.systemInstruction }] };
        if (this.o.tools?.length) setup.tools = this.o.tools;
        try {
          ws.send(JSON.stringify({ setup }));
        } catch {
          // The close that follows says why.
        }
      };
      ws.onmessage = (e: MessageEvent) => {
        let msg: Record<string, unknown>;
        try {
          const raw = typeof e.data === "string" ? e.data : new TextDecoder().decode(e.data as ArrayBuffer);
          msg = JSON.parse(raw);
        } catch {
          this.emit({ type: "error", message: NOT_JSON });
          return;
        }
        for (const ev of frameEvents(msg)) {
          if (ev.type === "ready") {
            this.ready = true;
            if (!settled) {
              settled = true;
              resolve();
            }
          }
          this.handle(ev);
        }
      };
      ws.onerror = () => {
        if (!settled && !this.ready) {
          settled = true;
          reject(new Error(UNREACHABLE));
        }
      };
      ws.onclose = (e: CloseEvent) => {
        const wasReady = this.ready;
        this.ready = false;
        this.emit({ type: "closed", code: e.code ?? null, reason: e.reason ?? "" });
        if (!settled && !wasReady) {
          settled = true;
          reject(new Error(e.reason || `The live service closed the connection (${e.code || "no code"}).`));
        }
      };
    });
  }

  private emit(ev: LiveEvent) {
    try {
      this.o.onEvent?.(ev);
    } catch {
      // The owner's failure is its own.
    }
  }

  private handle(ev: LiveEvent) {
    if (ev.type === "audio") this.play(ev.data);
    if (ev.type === "interrupted") this.silence();
    if (ev.type === "tool-call") void this.answerTool(ev);
    this.emit(ev);
  }

  private send(message: unknown) {
    if (!this.ready || this.stopped || !this.ws) return;
    try {
      this.ws.send(JSON.stringify(message));
    } catch {
      // A lost message is not retried.
    }
  }

  private async answerTool(ev: { id: string; name: string; args: unknown }) {
    let response: Record<string, unknown>;
    if (!this.o.onToolCall) response = { error: NO_TOOL };
    else {
      try {
        response = { result: (await this.o.onToolCall(ev)) ?? null };
      } catch (e) {
        response = { error: e instanceof Error ? e.message : String(e) };
      }
    }
    this.send({ toolResponse: { functionResponses: [{ id: ev.id, name: ev.name, response }] } });
  }

  private ctx(): PlaybackContext | null {
    if (!this.playCtx) {
      try {
        this.playCtx = this.o.playback ? this.o.playback() : (new AudioContext({ sampleRate: 24_000 }) as unknown as PlaybackContext);
      } catch {
        return null;
      }
    }
    return this.playCtx;
  }

  private play(b64: string) {
    const ctx = this.ctx();
    if (!ctx) return;
    const samples = base64ToFloat32(b64);
    if (!samples.length) return;
    const buffer = ctx.createBuffer(1, samples.length, 24_000);
    buffer.getChannelData(0).set(samples);
    const node = ctx.createBufferSource();
    node.buffer = buffer;
    node.connect(ctx.destination);
    const { start, cursor } = scheduleChunk(this.cursor, ctx.currentTime, samples.length / 24_000);
    this.cursor = cursor;
    this.queued.add(node);
    node.onended = () => this.queued.delete(node);
    node.start(start);
  }

  private silence() {
    for (const n of this.queued) {
      try {
        n.stop();
      } catch {
        // Already ended.
      }
    }
    this.queued.clear();
    this.cursor = 0;
  }

  async listen(): Promise<void> {
    if (!this.ready) throw new Error(NOT_READY);
    if (this.listening) return;
    this.listening = true;
    this.mic.onPcm((samples, rate) => {
      if (!this.ready || this.stopped) return;
      if (this.o.shouldSendAudio && !this.o.shouldSendAudio()) return;
      this.send({ realtimeInput: { audio: { mimeType: "audio/pcm;rate=16000", data: pcm16ToBase64(toPcm16(samples, rate)) } } });
    });
    try {
      await this.mic.start();
    } catch (e) {
      this.listening = false;
      throw e;
    }
  }

  watchScreen(): void {
    const grab = this.o.grabFrame;
    if (!grab || this.frameTimer) return;
    const once = async () => {
      try {
        const f = await grab();
        if (f?.base64) this.send({ realtimeInput: { video: { mimeType: f.mimeType || "image/jpeg", data: f.base64 } } });
      } catch {
        // A failed grab is skipped.
      }
    };
    void once();
    this.frameTimer = setInterval(() => void once(), frameIntervalMs(this.o.framesPerSecond ?? 1));
  }

  stopWatchingScreen(): void {
    if (this.frameTimer) clearInterval(this.frameTimer);
    this.frameTimer = null;
  }

  say(text: string): void {
    const t = String(text ?? "").trim();
    if (!t) return;
    this.send({ clientContent: { turns: [{ role: "user", parts: [{ text: t }] }], turnComplete: true } });
  }

  stop(): void {
    this.stopped = true;
    this.ready = false;
    for (const step of [
      () => this.stopWatchingScreen(),
      () => this.silence(),
      () => this.mic.stop(),
      () => void this.playCtx?.close().catch(() => undefined),
      () => this.ws?.close(),
    ]) {
      try {
        step();
      } catch {
        // Each part is let go on its own.
      }
    }
  }
}
