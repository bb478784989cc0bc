// The one owner of the microphone in a window. Everything that listens —
// the hold-to-talk recording, clip dictation, live mode, the teleprompter's
// voice scroll, the clap detector — takes its samples from the single PCM
// capture here instead of opening a stream of its own, so the device is
// opened once and closed as soon as the last listener leaves.
import { isDesktop } from "../../lib/runMode";
import { readJson, removeKey, writeJson } from "../../lib/storage";
import { rms, wavBlob } from "./pcm";
import { isSelfEcho } from "./selfEcho";

export type MicState = "idle" | "requesting_permission" | "ready" | "listening" | "processing" | "denied" | "unsupported" | "error";
export type PermissionStatus = "unknown" | "granted" | "denied" | "unsupported";

export const PERMISSIONS_KEY = "elvy_permissions";

export const MIC_TEXT = {
  unsupported: "This browser or environment does not support microphone audio capture.",
  denied:
    "Microphone access blocked. Browser address bar lo lock/tune icon nunchi Microphone allow cheyandi. (Settings > Site settings > Microphone: Allow).",
  deniedDesktop: "Microphone access is blocked. Allow the microphone in the desktop's sound and privacy settings, then try again.",
  noDevice: "No microphone input device detected. Please connect a microphone.",
  busy: "Microphone is currently in use by another application or Android system.",
  aborted: "Permission request aborted.",
  recognitionUnsupported:
    "Speech recognition is not supported in this browser. Use Chrome, Edge or the Zemora desktop application.",
  recognitionDenied: "Microphone permission was denied. Tap the lock/tune icon in the address bar to allow microphone access.",
  audioCapture: "No audio capture hardware detected or device is busy.",
} as const;

export const FAILOVER_EVENT = "zemra:mic_failover";

export function micErrorText(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return `Microphone error: ${typeof message === "string" && message ? message : "Access failed"}`;
}

// What a getUserMedia failure means for the user.
export function classifyMicError(error: unknown): { state: MicState; message: string; stop: boolean; denied?: boolean; failover?: boolean } {
  const name = String((error as { name?: unknown } | null)?.name ?? "");
  if (name === "NotAllowedError" || name === "PermissionDeniedError" || name === "SecurityError")
    return { state: "denied", message: isDesktop ? MIC_TEXT.deniedDesktop : MIC_TEXT.denied, stop: true, denied: true };
  if (name === "NotFoundError" || name === "DevicesNotFoundError" || name === "OverconstrainedError")
    return { state: "error", message: MIC_TEXT.noDevice, stop: true };
  if (name === "NotReadableError" || name === "TrackStartError") return { state: "error", message: MIC_TEXT.busy, stop: true, failover: true };
  if (name === "AbortError") return { state: "idle", message: MIC_TEXT.aborted, stop: true };
  return { state: "error", message: micErrorText(error), stop: false };
}

export const CONSTRAINT_ATTEMPTS: readonly MediaStreamConstraints[] = [
  { audio: true },
  { audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true } },
  { audio: { channelCount: 1, sampleRate: 48_000 } },
];

// One block of captured samples.
export interface PcmBlock {
  samples: Float32Array;
  sampleRate: number;
  level: number;
  at: number;
}

export type PcmListener = (block: PcmBlock) => void;

// The capture every listener shares: subscribePcm opens the device for the
// first listener and closes it after the last.
export interface PcmSource {
  subscribePcm(listener: PcmListener): Promise<() => void>;
  isOpen(): boolean;
}

export interface RecognitionLike {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  maxAlternatives: number;
  onresult: ((e: { resultIndex: number; results: ArrayLike<ArrayLike<{ transcript: string }> & { isFinal: boolean }> }) => void) | null;
  onerror: ((e: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

export interface MicEnvironment {
  mediaDevices: Pick<MediaDevices, "getUserMedia"> | null;
  createAudioContext: (() => AudioContext) | null;
  recognition: (() => RecognitionLike) | null;
  now: () => number;
  speaking: () => { speaking: boolean; lastSpokeAt: number };
  onStopUtterance: (text: string) => boolean;
}

export interface StartOptions {
  onTranscript?: (text: string, isFinal: boolean) => void;
  onResult?: (text: string, isFinal: boolean) => void;
  lang?: string;
  continuous?: boolean;
  interimResults?: boolean;
  skipDebounce?: boolean;
}

export type PermissionResult = { ok: boolean; state?: MicState; error?: string; isDenied?: boolean; unsupported?: boolean };

declare global {
  interface Window {
    __elvySpeaking?: boolean;
    // A Ctrl+Shift question is being held: the open microphone rests.
    __elvyHolding?: boolean;
    __elvyLastSpokeAt?: number;
    webkitAudioContext?: typeof AudioContext;
  }
}

function defaultEnvironment(): MicEnvironment {
  const w = typeof window !== "undefined" ? (window as unknown as Record<string, unknown>) : {};
  const Ctx = (w.AudioContext ?? w.webkitAudioContext) as (new () => AudioContext) | undefined;
  // The desktop web view exposes a recognition object whose start() ends
  // the whole process, so the desktop never touches it.
  const Rec = isDesktop ? undefined : ((w.SpeechRecognition ?? w.webkitSpeechRecognition) as (new () => RecognitionLike) | undefined);
  return {
    mediaDevices: typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function" ? navigator.mediaDevices : null,
    createAudioContext: Ctx ? () => new Ctx() : null,
    recognition: Rec ? () => new Rec() : null,
    now: () => Date.now(),
    speaking: () => ({ speaking: !!window.__elvySpeaking, lastSpokeAt: Number(window.__elvyLastSpokeAt ?? 0) }),
    onStopUtterance: () => false,
  };
}

const SPEECH_QUIET_MS = 1_500;
const DEBOUNCE_MS = 300;
const RESTART_MS = 350;
const BLOCK = 4096;

export class MicrophoneManager implements PcmSource {
  private state: MicState;
  private lastError = "";
  private permission: PermissionStatus;
  private readonly listeners = new Set<(state: MicState, detail: { error?: string; isDenied?: boolean }) => void>();
  private permissionRequest: Promise<PermissionResult> | null = null;
  private env: MicEnvironment;
  // The shared capture.
  private readonly pcmListeners = new Set<PcmListener>();
  private capture: { stream: MediaStream; context: AudioContext; nodes: AudioNode[] } | null = null;
  private opening: Promise<void> | null = null;
  // Live recognition.
  private rec: RecognitionLike | null = null;
  private lastStartAt = -Infinity;
  private intentionalStop = false;
  private restarts = 0;

  constructor(env: Partial<MicEnvironment> = {}) {
    this.env = { ...defaultEnvironment(), ...env };
    const cached = readJson<{ microphone?: unknown } | null>(PERMISSIONS_KEY, null);
    const granted = !!cached && cached.microphone === true;
    this.permission = this.env.mediaDevices ? (granted ? "granted" : "unknown") : "unsupported";
    this.state = !this.env.mediaDevices ? "unsupported" : granted ? "ready" : "idle";
  }

  configure(env: Partial<MicEnvironment>): void {
    this.env = { ...this.env, ...env };
  }

  getState(): MicState {
    return this.state;
  }
  getLastError(): string {
    return this.lastError;
  }
  getPermissionStatus(): PermissionStatus {
    return this.permission;
  }
  isListening(): boolean {
    return this.state === "listening";
  }
  isSupported(): boolean {
    return !!this.env.mediaDevices;
  }
  isRecognitionSupported(): boolean {
    return !!this.env.recognition;
  }

  subscribe(listener: (state: MicState, detail: { error?: string; isDenied?: boolean }) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private setState(state: MicState, detail: { error?: string; isDenied?: boolean } = {}): void {
    this.state = state;
    if (detail.error) this.lastError = detail.error;
    for (const l of [...this.listeners]) {
      try {
        l(state, detail);
      } catch (error) {
        console.warn("[Microphone] A state listener failed:", error);
      }
    }
  }

  async queryPermissionStatus(): Promise<PermissionStatus> {
    if (!this.env.mediaDevices) return (this.permission = "unsupported");
    try {
      const status = await navigator.permissions?.query({ name: "microphone" as PermissionName });
      if (status?.state === "granted") this.permission = "granted";
      else if (status?.state === "denied") this.permission = "denied";
    } catch {
      // Not every web view answers the query.
    }
    return this.permission;
  }

  private fail(cls: ReturnType<typeof classifyMicError>): PermissionResult {
    if (cls.denied) {
      this.permission = "denied";
      removeKey(PERMISSIONS_KEY);
    }
    if (cls.failover) {
      const detail = { fallbackDevice: "Built-in Microphone", reason: "device_busy", message: "Microphone fell back to the built-in microphone" };
      try {
        window.dispatchEvent(new CustomEvent(FAILOVER_EVENT, { detail }));
      } catch {
        // No window.
      }
    }
    this.setState(cls.state, { error: cls.message, isDenied: cls.denied });
    return { ok: false, state: cls.state, error: cls.message, isDenied: cls.denied };
  }

  requestPermission(options: { forceRecheck?: boolean } = {}): Promise<PermissionResult> {
    if (this.permissionRequest) return this.permissionRequest;
    if (!options.forceRecheck && this.permission === "granted") return Promise.resolve({ ok: true, state: this.state });
    const devices = this.env.mediaDevices;
    if (!devices) {
      this.permission = "unsupported";
      this.setState("unsupported", { error: MIC_TEXT.unsupported });
      return Promise.resolve({ ok: false, state: "unsupported", error: MIC_TEXT.unsupported, unsupported: true });
    }
    const run = async (): Promise<PermissionResult> => {
      this.setState("requesting_permission");
      let last: unknown = null;
      for (const constraints of CONSTRAINT_ATTEMPTS) {
        try {
          const stream = await devices.getUserMedia(constraints);
          // The request only proves access; the capture opens its own.
          stream.getTracks().forEach((t) => t.stop());
          this.permission = "granted";
          writeJson(PERMISSIONS_KEY, { microphone: true, allGranted: true, forced: !!options.forceRecheck, grantedAt: new Date().toISOString() });
          this.setState("ready");
          return { ok: true, state: "ready" };
        } catch (error) {
          last = error;
          if (classifyMicError(error).stop) break;
        }
      }
      return this.fail(classifyMicError(last));
    };
    this.permissionRequest = run().finally(() => (this.permissionRequest = null));
    return this.permissionRequest;
  }

  forceAllow(): void {
    this.permission = "granted";
    writeJson(PERMISSIONS_KEY, { microphone: true, allGranted: true, forced: true, grantedAt: new Date().toISOString() });
    if (this.state === "denied" || this.state === "idle" || this.state === "error") this.setState("ready");
  }

  reset(): void {
    this.abortListening();
    this.lastError = "";
    this.setState(this.permission === "granted" ? "ready" : this.env.mediaDevices ? "idle" : "unsupported");
  }

  // ---- the shared PCM capture ------------------------------------------------

  isOpen(): boolean {
    return !!this.capture;
  }

  // Adds a listener; the device opens with the first and closes with the
  // last. Rejects with the user-facing text when the device cannot open.
  async subscribePcm(listener: PcmListener): Promise<() => void> {
    this.pcmListeners.add(listener);
    try {
      await this.open();
    } catch (error) {
      this.pcmListeners.delete(listener);
      throw error;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.pcmListeners.delete(listener);
      if (!this.pcmListeners.size) this.close();
    };
  }

  private open(): Promise<void> {
    if (this.capture) return Promise.resolve();
    if (this.opening) return this.opening;
    const devices = this.env.mediaDevices;
    const makeContext = this.env.createAudioContext;
    if (!devices || !makeContext) {
      this.setState("unsupported", { error: MIC_TEXT.unsupported });
      return Promise.reject(new Error(MIC_TEXT.unsupported));
    }
    this.opening = (async () => {
      let stream: MediaStream;
      try {
        stream = await devices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
      } catch (error) {
        const r = this.fail(classifyMicError(error));
        throw new Error(r.error);
      }
      if (this.permission !== "granted") {
        this.permission = "granted";
        writeJson(PERMISSIONS_KEY, { microphone: true, allGranted: true, forced: false, grantedAt: new Date().toISOString() });
      }
      const context = makeContext();
      const source = context.createMediaStreamSource(stream);
      const processor = context.createScriptProcessor(BLOCK, 1, 1);
      // A muted sink keeps the processor running without playing the voice back.
      const sink = context.createGain();
      sink.gain.value = 0;
      processor.onaudioprocess = (event) => {
        const samples = new Float32Array(event.inputBuffer.getChannelData(0));
        const block: PcmBlock = { samples, sampleRate: context.sampleRate, level: rms(samples), at: this.env.now() };
        for (const l of [...this.pcmListeners]) {
          try {
            l(block);
          } catch (error) {
            console.warn("[Microphone] A PCM listener failed:", error);
          }
        }
      };
      source.connect(processor);
      processor.connect(sink);
      sink.connect(context.destination);
      if (context.state === "suspended") await context.resume().catch(() => {});
      this.capture = { stream, context, nodes: [source, processor, sink] };
      if (!this.pcmListeners.size) this.close();
    })().finally(() => (this.opening = null));
    return this.opening;
  }

  private close(): void {
    const c = this.capture;
    this.capture = null;
    if (!c) return;
    for (const n of c.nodes) {
      try {
        n.disconnect();
      } catch {
        // Already apart.
      }
    }
    c.stream.getTracks().forEach((t) => t.stop());
    void c.context.close().catch(() => {});
  }

  // ---- live recognition ------------------------------------------------------

  async startListening(options: StartOptions = {}): Promise<boolean> {
    const now = this.env.now();
    if (!options.skipDebounce && now - this.lastStartAt < DEBOUNCE_MS) return false;
    this.lastStartAt = now;
    if (this.state === "listening") return true;
    if (this.permission !== "granted") {
      const r = await this.requestPermission();
      if (!r.ok) return false;
    }
    const make = this.env.recognition;
    if (!make) {
      this.setState("unsupported", { error: MIC_TEXT.recognitionUnsupported });
      return false;
    }
    this.teardownRecognition();
    const deliver = options.onTranscript ?? options.onResult ?? (() => {});
    const rec = make();
    rec.lang = options.lang || "en-US";
    rec.continuous = !!options.continuous;
    rec.interimResults = options.interimResults !== false;
    rec.maxAlternatives = 1;
    this.intentionalStop = false;
    this.restarts = 0;
    rec.onresult = (e) => {
      const { speaking, lastSpokeAt } = this.env.speaking();
      if (speaking || this.env.now() - lastSpokeAt < SPEECH_QUIET_MS) return;
      let finalText = "";
      let interim = "";
      for (let i = e.resultIndex; i < e.results.length; i++) {
        const r = e.results[i];
        if (r.isFinal) finalText += r[0]?.transcript ?? "";
        else interim += r[0]?.transcript ?? "";
      }
      const text = (finalText || interim).trim();
      if (!text || isSelfEcho(text, this.env.now())) return;
      if (this.env.onStopUtterance(text)) return;
      deliver(text, !!finalText);
    };
    rec.onerror = (e) => {
      if (e.error === "not-allowed" || e.error === "service-not-allowed") {
        this.intentionalStop = true;
        this.permission = "denied";
        this.setState("denied", { error: MIC_TEXT.recognitionDenied, isDenied: true });
      } else if (e.error === "audio-capture") {
        this.intentionalStop = true;
        this.setState("error", { error: MIC_TEXT.audioCapture });
      } else if (e.error === "no-speech") {
        if (!rec.continuous) this.setState("ready");
      } else if (e.error !== "aborted") {
        this.lastError = `Speech recognition error: ${e.error}`;
      }
    };
    rec.onend = () => {
      if (this.rec !== rec) return;
      if (!this.intentionalStop && rec.continuous && this.restarts < 2) {
        this.restarts++;
        setTimeout(() => {
          if (this.rec !== rec || this.intentionalStop) return;
          try {
            rec.start();
          } catch {
            if (this.restarts < 2) {
              this.restarts++;
              try {
                rec.start();
              } catch {
                this.rec = null;
                this.setState("idle");
              }
            }
          }
        }, RESTART_MS);
        return;
      }
      this.rec = null;
      if (this.state === "listening") this.setState("idle");
    };
    this.rec = rec;
    try {
      rec.start();
    } catch (error) {
      this.rec = null;
      this.setState("error", { error: micErrorText(error) });
      return false;
    }
    this.setState("listening");
    return true;
  }

  stopListening(): void {
    this.intentionalStop = true;
    const rec = this.rec;
    if (!rec) return;
    try {
      rec.stop();
    } catch {
      // Already ended.
    }
    this.rec = null;
    this.setState(this.permission === "granted" ? "ready" : "idle");
  }

  abortListening(): void {
    this.intentionalStop = true;
    this.teardownRecognition();
    if (this.state === "listening") this.setState("idle");
  }

  private teardownRecognition(): void {
    const rec = this.rec;
    this.rec = null;
    if (!rec) return;
    rec.onresult = rec.onerror = null;
    rec.onend = null;
    try {
      rec.abort();
    } catch {
      // Already ended.
    }
  }
}

export const microphoneManager = new MicrophoneManager();

// ---- clip recording on the shared capture ----------------------------------------

export interface ClipRecorder {
  readonly startedAt: number;
  // Level readings taken, and those of them that were audible.
  frames(): { taken: number; audible: number };
  silent(): boolean;
  stop(): Promise<Blob>;
  cancel(): void;
}

export const AUDIBLE_LEVEL = 0.006;

// Records until stopped; the clip is 16 kHz mono WAV.
export async function recordClip(source: PcmSource = microphoneManager, now: () => number = Date.now): Promise<ClipRecorder> {
  const blocks: Float32Array[] = [];
  let rate = 48_000;
  let taken = 0;
  let audible = 0;
  let stopped = false;
  const unsubscribe = await source.subscribePcm((block) => {
    if (stopped) return;
    blocks.push(block.samples);
    rate = block.sampleRate;
    taken++;
    if (block.level >= AUDIBLE_LEVEL) audible++;
  });
  const startedAt = now();
  return {
    startedAt,
    frames: () => ({ taken, audible }),
    silent: () => taken >= 6 && audible < 2,
    stop: async () => {
      stopped = true;
      unsubscribe();
      return wavBlob(blocks, rate);
    },
    cancel: () => {
      stopped = true;
      unsubscribe();
      blocks.length = 0;
    },
  };
}
