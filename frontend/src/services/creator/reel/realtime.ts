// Recording a canvas in real time: its stream at 30 frames a second plus a
// mixed sound buffer played into the same stream, through the page's media
// recorder. Frames are drawn against the sound's clock (or the wall clock
// when the page gives no running audio), so picture and sound stay together.
import { fixWebmDuration } from "./webmDuration";

type Ctx = CanvasRenderingContext2D;

export interface RecordOptions {
  width: number;
  height: number;
  seconds: number;
  // Media types in order of preference; the first the recorder takes wins.
  types: string[];
  videoBitrate: number;
  audioBitrate?: number;
  audio: AudioBuffer | null;
  // The sound starts this long after the recorder.
  audioDelay: number;
  draw: (ctx: Ctx, time: number) => void | Promise<void>;
  // Slices the recorder hands over; none means one at the end.
  timeslice?: number;
  // How long the recorder keeps going after the last frame.
  tail?: number;
  signal?: AbortSignal;
  noRecorder: string;
  noData: string;
  cancelled: () => Error;
  onProgress?: (fraction: number, seconds: number) => void;
}

// The first type this page's recorder takes, or null when it cannot record.
export function recorderType(types: string[]): string | null {
  const R = (globalThis as { MediaRecorder?: typeof MediaRecorder }).MediaRecorder;
  const canvas = typeof HTMLCanvasElement !== "undefined" ? HTMLCanvasElement.prototype : null;
  if (!R?.isTypeSupported || !canvas || typeof canvas.captureStream !== "function") return null;
  return types.find((t) => R.isTypeSupported(t)) ?? null;
}

// Waits for the page's fonts, but never longer than `ms`.
export async function waitForFonts(ms: number): Promise<void> {
  const ready = typeof document !== "undefined" ? document.fonts?.ready : undefined;
  if (!ready) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([ready.then(() => undefined, () => undefined), new Promise<void>((ok) => (timer = setTimeout(ok, ms)))]);
  clearTimeout(timer);
}

const sleep = (ms: number) => new Promise<void>((ok) => setTimeout(ok, Math.max(0, ms)));

export async function recordCanvas(o: RecordOptions): Promise<{ blob: Blob; mimeType: string }> {
  const type = recorderType(o.types);
  if (!type) throw new Error(o.noRecorder);
  if (o.signal?.aborted) throw o.cancelled();
  const canvas = document.createElement("canvas");
  canvas.width = o.width;
  canvas.height = o.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Unable to create Canvas 2D context");
  await o.draw(ctx, 0);
  const stream = canvas.captureStream(30);
  let audioCtx: AudioContext | null = null;
  let source: AudioBufferSourceNode | null = null;
  if (o.audio) {
    audioCtx = new AudioContext({ sampleRate: o.audio.sampleRate });
    // The studio's button press lets the page's audio run; without it the
    // context stays suspended and the wall clock drives the frames.
    await Promise.race([audioCtx.resume(), sleep(1_000)]);
    const out = audioCtx.createMediaStreamDestination();
    source = audioCtx.createBufferSource();
    source.buffer = o.audio;
    source.connect(out);
    for (const track of out.stream.getAudioTracks()) stream.addTrack(track);
  }
  const chunks: Blob[] = [];
  const recorder = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: o.videoBitrate, ...(o.audioBitrate ? { audioBitsPerSecond: o.audioBitrate } : {}) });
  recorder.ondataavailable = (e) => {
    if (e.data?.size) chunks.push(e.data);
  };
  const stopped = new Promise<void>((ok) => recorder.addEventListener("stop", () => ok(), { once: true }));
  const release = () => {
    try {
      source?.stop();
    } catch {
      // Never started.
    }
    for (const track of stream.getTracks()) track.stop();
    void audioCtx?.close().catch(() => {});
  };
  try {
    recorder.start(o.timeslice);
    const wallStart = performance.now() / 1000 + o.audioDelay;
    const audioStart = audioCtx ? audioCtx.currentTime + o.audioDelay : 0;
    source?.start(audioStart);
    const running = () => audioCtx?.state === "running";
    const clock = () => (running() ? audioCtx!.currentTime - audioStart : performance.now() / 1000 - wallStart);
    let lastReport = -1;
    for (;;) {
      if (o.signal?.aborted) throw o.cancelled();
      const t = clock();
      if (t >= o.seconds) break;
      await o.draw(ctx, Math.max(0, t));
      const whole = Math.floor(Math.max(0, t));
      if (whole !== lastReport) {
        lastReport = whole;
        o.onProgress?.(Math.max(0, t) / o.seconds, Math.max(0, t));
      }
      // The next frame is due on the next 1/30 s of the clock.
      const next = (Math.floor(Math.max(0, t) * 30) + 1) / 30;
      await sleep((next - clock()) * 1000);
    }
    await o.draw(ctx, o.seconds);
    await sleep((o.tail ?? 0.15) * 1000);
    if (recorder.state !== "inactive") recorder.stop();
    // A recorder that never says it stopped has recorded nothing usable.
    await Promise.race([stopped, sleep(10_000)]);
  } catch (error) {
    if (recorder.state !== "inactive") recorder.stop();
    throw error;
  } finally {
    release();
  }
  if (!chunks.length) throw new Error(o.noData);
  o.onProgress?.(1, o.seconds);
  const raw = new Blob(chunks, { type: type.split(";")[0] });
  // The recorder leaves the length out of a WebM file; players then cannot
  // seek in it or show its duration.
  if (!raw.type.startsWith("video/webm")) return { blob: raw, mimeType: raw.type };
  const fixed = fixWebmDuration(new Uint8Array(await raw.arrayBuffer()), o.seconds);
  return { blob: new Blob([fixed as BlobPart], { type: raw.type }), mimeType: raw.type };
}
