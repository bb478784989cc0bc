// Reels rendered inside the web view: frames drawn on a canvas, encoded
// frame by frame with WebCodecs and written by our MP4 writer. Where the
// page has no H.264 encoder the caller falls back to the desktop renderer;
// the real-time recorder is never used (it stalls or records nothing in
// the desktop's web view).
import { ZemMp4Muxer } from "./mp4Muxer";

export const RENDER_CANCELLED = "Render cancelled.";
export const NO_MP4_ENCODER = "This browser cannot encode MP4 video. Use the latest Chrome or Edge, or the desktop app.";
export const NO_VOICE_ENCODER = "This device cannot encode the voice track. Open Lip-Sync Studio in an up-to-date Chrome or Edge browser.";
export const NO_VIDEO_DATA = "The reel engine produced no video data.";

const H264_CODECS = ["avc1.42E028", "avc1.4D4028", "avc1.640028"];

function abortError(): Error {
  const e = new Error(RENDER_CANCELLED);
  e.name = "AbortError";
  return e;
}

export async function webCodecsSupport(width: number, height: number, bitrate = 8_000_000): Promise<{ codec: string; audio: boolean } | null> {
  const g = globalThis as unknown as { VideoEncoder?: typeof VideoEncoder; AudioEncoder?: typeof AudioEncoder; document?: Document };
  if (!g.VideoEncoder?.isConfigSupported) return null;
  // The desktop web view's media stack must be woken before the first
  // encoder query, or that query takes the web process down.
  try {
    g.document?.createElement("video").canPlayType('video/mp4; codecs="avc1.42E01E"');
  } catch {
    // Only a warm-up.
  }
  let codec: string | null = null;
  for (const c of H264_CODECS) {
    try {
      const r = await g.VideoEncoder.isConfigSupported({ codec: c, width, height, bitrate, framerate: 30, avc: { format: "avc" } });
      if (r.supported) {
        codec = c;
        break;
      }
    } catch {
      // Try the next profile.
    }
  }
  if (!codec) return null;
  let audio = false;
  try {
    audio = !!g.AudioEncoder && !!(await g.AudioEncoder.isConfigSupported({ codec: "mp4a.40.2", sampleRate: 48_000, numberOfChannels: 2, bitrate: 128_000 })).supported;
  } catch {
    audio = false;
  }
  return { codec, audio };
}

export interface EncodeOptions {
  width: number;
  height: number;
  fps?: number;
  frameCount: number;
  drawFrame: (ctx: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D, index: number) => void | Promise<void>;
  audioBuffer?: AudioBuffer | null;
  requireAudio?: boolean;
  onProgress?: (fraction: number) => void;
  signal?: AbortSignal;
  bitrate?: number;
  keyEvery?: number;
}

export async function encodeMp4(o: EncodeOptions): Promise<Blob> {
  const fps = o.fps ?? 30;
  const bitrate = o.bitrate ?? 6_000_000;
  const support = await webCodecsSupport(o.width, o.height, bitrate);
  if (!support) throw new Error(NO_MP4_ENCODER);
  const withAudio = !!o.audioBuffer && support.audio;
  if (o.audioBuffer && !support.audio && o.requireAudio) throw new Error(NO_VOICE_ENCODER);
  const muxer = new ZemMp4Muxer({ width: o.width, height: o.height, fps });
  let failure: Error | null = null;
  const video = new VideoEncoder({ output: (c, m) => muxer.addVideoChunk(c, m as never), error: (e) => (failure = e) });
  video.configure({ codec: support.codec, width: o.width, height: o.height, bitrate, framerate: fps, avc: { format: "avc" } });
  const canvas = new OffscreenCanvas(o.width, o.height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Unable to create Canvas 2D context");
  const keyEvery = o.keyEvery ?? fps * 2;
  try {
    for (let i = 0; i < o.frameCount; i++) {
      if (o.signal?.aborted) throw abortError();
      if (failure) throw failure;
      await o.drawFrame(ctx, i);
      const frame = new VideoFrame(canvas, { timestamp: Math.round((i * 1e6) / fps), duration: Math.round(1e6 / fps) });
      video.encode(frame, { keyFrame: i % keyEvery === 0 });
      frame.close();
      while (video.encodeQueueSize > 6) await new Promise((ok) => setTimeout(ok, 1));
      if (i % 15 === 0) o.onProgress?.(i / o.frameCount);
    }
    await video.flush();
    if (withAudio && o.audioBuffer) await encodeAudio(o.audioBuffer, o.frameCount / fps, muxer, o.signal);
  } finally {
    if (video.state !== "closed") video.close();
  }
  if (failure) throw failure;
  o.onProgress?.(1);
  const bytes = muxer.finalize();
  return new Blob([bytes as BlobPart], { type: "video/mp4" });
}

async function encodeAudio(buffer: AudioBuffer, seconds: number, muxer: ZemMp4Muxer, signal?: AbortSignal): Promise<void> {
  const rate = 48_000;
  const length = Math.ceil(seconds * rate);
  const ctx = new OfflineAudioContext(2, length, rate);
  const src = ctx.createBufferSource();
  src.buffer = buffer;
  src.connect(ctx.destination);
  src.start();
  const mixed = await ctx.startRendering();
  let failure: Error | null = null;
  const enc = new AudioEncoder({ output: (c, m) => muxer.addAudioChunk(c, m as never), error: (e) => (failure = e) });
  enc.configure({ codec: "mp4a.40.2", sampleRate: rate, numberOfChannels: 2, bitrate: 128_000 });
  const left = mixed.getChannelData(0);
  const right = mixed.getChannelData(1);
  for (let at = 0; at < length; at += 8192) {
    if (signal?.aborted) throw abortError();
    const n = Math.min(8192, length - at);
    const planar = new Float32Array(n * 2);
    planar.set(left.subarray(at, at + n), 0);
    planar.set(right.subarray(at, at + n), n);
    const data = new AudioData({ format: "f32-planar", sampleRate: rate, numberOfFrames: n, numberOfChannels: 2, timestamp: Math.round((at * 1e6) / rate), data: planar });
    enc.encode(data);
    data.close();
  }
  await enc.flush();
  enc.close();
  if (failure) throw failure;
}

// ---- the designed reel ----

export type Role = "hook" | "card" | "zoom" | "split" | "cta";
const DESIGNS: Record<string, Role[]> = {
  showcase: ["card", "zoom", "split"],
  lifestyle: ["split", "card", "split"],
  detail: ["zoom", "card", "zoom"],
  cinematic: ["zoom", "split", "zoom"],
  feature: ["card", "split", "card"],
  offer: ["card", "zoom", "card"],
};

export function sceneRoles(count: number, design = "showcase"): Role[] {
  const middle = DESIGNS[design] ?? DESIGNS.showcase!;
  return Array.from({ length: count }, (_, i) => (i === 0 ? "hook" : i === count - 1 ? "cta" : middle[(i - 1) % middle.length]!));
}

export interface ReelScene {
  caption?: string;
  narration?: string;
  text?: string;
  beat?: string;
  durationSeconds?: number;
  fixedDuration?: boolean;
  audio?: Blob | string | null;
  audioBuffer?: AudioBuffer | null;
  visual?: string | null;
  videoUrl?: string | null;
  camera?: string;
}

export function reelSceneSeconds(duration: number | undefined, fixed: boolean | undefined, voice: number): number {
  const d = duration && duration > 0 ? duration : 4;
  if (fixed) return Math.max(0.5, d);
  return Math.max(2.2, d, voice > 0 ? voice + 0.6 : 0);
}

export interface ReelOptions {
  scenes: ReelScene[];
  visuals?: string[];
  brand?: Record<string, unknown>;
  music?: Blob | string | null;
  musicVolume?: number;
  ambientMusic?: boolean;
  width?: number;
  height?: number;
  design?: string;
  transition?: string;
  onProgress?: (p: { stage: "prepare" | "audio" | "video" | "mux"; fraction: number }) => void;
  signal?: AbortSignal;
  voiceOffset?: number;
}

export interface ReelResult {
  blob: Blob;
  mimeType: string;
  extension: "mp4" | "webm";
  seconds: number;
  voiced: number;
  encoder: "webcodecs";
  timeline: Array<{ start: number; end: number }>;
}

async function loadBitmap(src: string | null | undefined): Promise<ImageBitmap | null> {
  if (!src) return null;
  try {
    const res = await fetch(src);
    if (!res.ok) return null;
    return await createImageBitmap(await res.blob());
  } catch {
    return null;
  }
}

async function decodeVoice(ctx: BaseAudioContext, audio: Blob | string | null | undefined): Promise<AudioBuffer | null> {
  if (!audio) return null;
  try {
    const data = typeof audio === "string" ? await (await fetch(audio)).arrayBuffer() : await audio.arrayBuffer();
    return await ctx.decodeAudioData(data);
  } catch {
    return null;
  }
}

function accentOf(brand: Record<string, unknown>): string {
  const raw = String(brand.color || brand.colorTheme || "").replace(/^#/, "");
  return /^[0-9a-f]{6}$/i.test(raw) ? `#${raw}` : "rgb(16,185,129)";
}

function wrapLines(ctx: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D, text: string, width: number, maxLines: number): string[] {
  const words = text.split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  let line = "";
  for (const w of words) {
    const next = line ? `${line} ${w}` : w;
    if (line && ctx.measureText(next).width > width) {
      lines.push(line);
      line = w;
      if (lines.length === maxLines) break;
    } else line = next;
  }
  if (line && lines.length < maxLines) lines.push(line);
  return lines;
}

export async function renderZemReel(o: ReelOptions): Promise<ReelResult> {
  const width = o.width ?? 1080;
  const height = o.height ?? 1920;
  const scenes = o.scenes
    .map((s) => ({ ...s, caption: (s.caption || s.narration || s.text || s.beat || "").trim() }))
    .filter((s) => s.caption || s.narration || s.audio || s.visual);
  if (!scenes.length) throw new Error("No scenes to render.");
  o.onProgress?.({ stage: "prepare", fraction: 0 });
  const shared = (await Promise.all((o.visuals ?? []).map(loadBitmap))).filter((b): b is ImageBitmap => !!b);
  const media: Array<ImageBitmap | null> = [];
  for (const s of scenes) media.push(await loadBitmap(s.visual));
  let k = 0;
  for (let i = 0; i < media.length; i++) if (!media[i] && shared.length) media[i] = shared[k++ % shared.length]!;

  o.onProgress?.({ stage: "audio", fraction: 0 });
  const probe = new OfflineAudioContext(2, 48_000, 48_000);
  const voices = await Promise.all(scenes.map((s) => (s.audioBuffer ? Promise.resolve(s.audioBuffer) : decodeVoice(probe, s.audio))));
  const timeline: Array<{ start: number; end: number }> = [];
  let t = 0;
  scenes.forEach((s, i) => {
    const len = reelSceneSeconds(s.durationSeconds, s.fixedDuration, voices[i]?.duration ?? 0);
    timeline.push({ start: t, end: t + len });
    t += len;
  });
  const seconds = t;
  const rate = 48_000;
  const mix = new OfflineAudioContext(2, Math.ceil(seconds * rate), rate);
  const offset = o.voiceOffset ?? 0.2;
  voices.forEach((v, i) => {
    if (!v) return;
    const src = mix.createBufferSource();
    src.buffer = v;
    src.connect(mix.destination);
    src.start(timeline[i]!.start + offset);
  });
  if (o.ambientMusic !== false && !o.music) ambientBed(mix, seconds, 0.16);
  let audioBuffer: AudioBuffer | null = null;
  try {
    audioBuffer = await mix.startRendering();
  } catch {
    audioBuffer = null;
  }

  const roles = sceneRoles(scenes.length, o.design);
  const accent = accentOf(o.brand ?? {});
  const brandName = String(o.brand?.name ?? "").slice(0, 40);
  const fps = 30;
  const frames = Math.ceil(seconds * fps);
  const draw = (ctx: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D, index: number) => {
    const time = index / fps;
    let i = timeline.findIndex((x) => x.end > time);
    if (i < 0) i = timeline.length - 1;
    const span = timeline[i]!;
    const p = Math.min(1, (time - span.start) / (span.end - span.start));
    ctx.save();
    ctx.scale(width / 1080, height / 1920);
    drawScene(ctx, roles[i]!, media[i] ?? null, scenes[i]!.caption, p, accent, brandName, i, scenes.length);
    if (i > 0 && o.transition !== "cut" && time - span.start < 0.45) {
      // The new scene eases in over the last frame of the one before.
      const q = (time - span.start) / 0.45;
      ctx.globalAlpha = 1 - q;
      drawScene(ctx, roles[i - 1]!, media[i - 1] ?? null, scenes[i - 1]!.caption, 1, accent, brandName, i - 1, scenes.length);
      ctx.globalAlpha = 1;
    }
    ctx.restore();
  };
  o.onProgress?.({ stage: "video", fraction: 0 });
  const blob = await encodeMp4({
    width,
    height,
    fps,
    frameCount: frames,
    drawFrame: draw,
    audioBuffer,
    bitrate: 8_000_000,
    keyEvery: 60,
    signal: o.signal,
    onProgress: (f) => o.onProgress?.({ stage: "video", fraction: f }),
  });
  if (!blob.size) throw new Error(NO_VIDEO_DATA);
  o.onProgress?.({ stage: "mux", fraction: 1 });
  return { blob, mimeType: "video/mp4", extension: "mp4", seconds, voiced: voices.filter(Boolean).length, encoder: "webcodecs", timeline };
}

function cover(ctx: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D, img: ImageBitmap, x: number, y: number, w: number, h: number, zoom: number) {
  const scale = Math.max(w / img.width, h / img.height) * zoom;
  const dw = img.width * scale;
  const dh = img.height * scale;
  ctx.drawImage(img, x + (w - dw) / 2, y + (h - dh) * 0.45, dw, dh);
}

function drawScene(
  ctx: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D,
  role: Role,
  img: ImageBitmap | null,
  caption: string,
  p: number,
  accent: string,
  brand: string,
  index: number,
  count: number,
) {
  const W = 1080;
  const H = 1920;
  const g = ctx.createLinearGradient(0, 0, 0, H);
  g.addColorStop(0, role === "cta" ? accent : "#0f172a");
  g.addColorStop(1, "rgb(8,12,20)");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, W, H);
  if (img) {
    if (role === "card" || role === "cta") {
      ctx.save();
      ctx.beginPath();
      const side = role === "cta" ? W * 0.74 : W - 160;
      const top = role === "cta" ? H * 0.12 : H * 0.156;
      ctx.roundRect((W - side) / 2, top, side, Math.min(side * 1.05, H * 0.5), 48);
      ctx.clip();
      cover(ctx, img, (W - side) / 2, top, side, Math.min(side * 1.05, H * 0.5), 1.04 + 0.06 * p);
      ctx.restore();
    } else if (role === "split") {
      ctx.save();
      ctx.beginPath();
      ctx.rect(0, 0, W, H * 0.58);
      ctx.clip();
      cover(ctx, img, 0, 0, W, H * 0.58, 1.1 + 0.08 * p);
      ctx.restore();
    } else {
      cover(ctx, img, 0, 0, W, H, role === "zoom" ? 1.55 + 0.1 * p : 1.08 + 0.12 * p);
      const shade = ctx.createLinearGradient(0, H * 0.3, 0, H);
      shade.addColorStop(0, "rgba(0,0,0,0)");
      shade.addColorStop(0.5, "rgba(0,0,0,0.55)");
      shade.addColorStop(1, "rgba(0,0,0,0.88)");
      ctx.fillStyle = shade;
      ctx.fillRect(0, 0, W, H);
    }
  }
  // Progress segments.
  const seg = (W - 120 - 10 * (count - 1)) / count;
  for (let s = 0; s < count; s++) {
    ctx.fillStyle = "rgba(255,255,255,0.3)";
    ctx.fillRect(60 + s * (seg + 10), 48, seg, 8);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(60 + s * (seg + 10), 48, seg * (s < index ? 1 : s === index ? p : 0), 8);
  }
  if (brand && role === "hook") {
    ctx.font = "bold 38px sans-serif";
    ctx.fillStyle = accent;
    ctx.beginPath();
    ctx.roundRect(72, 120, ctx.measureText(brand.toUpperCase()).width + 48, 60, 30);
    ctx.fill();
    ctx.fillStyle = "#ffffff";
    ctx.fillText(brand.toUpperCase(), 96, 163);
  }
  const size = role === "hook" ? 84 : role === "cta" ? 56 : 68;
  ctx.font = `800 ${size}px sans-serif`;
  ctx.fillStyle = "#ffffff";
  const lines = wrapLines(ctx, caption, W - 160, role === "hook" ? 5 : 4);
  const reveal = Math.min(1, p / 0.35);
  let y = role === "hook" ? H * 0.58 : role === "split" ? H * 0.58 + 140 : role === "zoom" ? H * 0.72 : H * 0.72;
  ctx.globalAlpha *= reveal;
  for (const line of lines) {
    ctx.fillText(line, 80, y);
    y += size * 1.18;
  }
  ctx.globalAlpha = 1;
}

function ambientBed(ctx: OfflineAudioContext, seconds: number, volume: number) {
  const master = ctx.createGain();
  master.gain.setValueAtTime(0.0001, 0);
  master.gain.exponentialRampToValueAtTime(Math.max(0.0002, volume), Math.min(1.2, seconds));
  master.gain.setValueAtTime(volume, Math.max(1.2, seconds - 1.5));
  master.gain.exponentialRampToValueAtTime(0.0001, seconds);
  master.connect(ctx.destination);
  const chords = [
    [220, 277.18, 329.63],
    [196, 246.94, 293.66],
    [174.61, 220, 261.63],
    [196, 246.94, 329.63],
  ];
  for (let at = 0, c = 0; at < seconds; at += 4.8, c++) {
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.0001, at);
    gain.gain.exponentialRampToValueAtTime(0.22, at + 0.5);
    gain.gain.exponentialRampToValueAtTime(0.0001, at + 4.8);
    gain.connect(master);
    for (const f of chords[c % 4]!) {
      const osc = ctx.createOscillator();
      osc.type = "triangle";
      osc.frequency.value = f;
      osc.connect(gain);
      osc.start(at);
      osc.stop(Math.min(seconds, at + 4.8));
    }
  }
}

// ---- the simple renderer and the talking photo ----

export function isBrowserRenderSupported(): boolean {
  return typeof (globalThis as { VideoEncoder?: unknown }).VideoEncoder === "function";
}

export async function renderEpisodeInBrowser(o: {
  scenes: Array<{ imageUrl?: string | null; caption?: string; narration?: string; durationSeconds?: number; audio?: Blob | string | null }>;
  bgmVolume?: number;
  generateAmbientBgm?: boolean;
  onProgress?: (p: { fraction: number }) => void;
  signal?: AbortSignal;
}): Promise<{ blob: Blob; url: string; mimeType: string; extension: string; seconds: number }> {
  const r = await renderZemReel({
    scenes: o.scenes.map((s) => ({ caption: s.caption, narration: s.narration, visual: s.imageUrl, durationSeconds: s.durationSeconds, audio: s.audio })),
    width: 720,
    height: 1280,
    ambientMusic: o.generateAmbientBgm ?? true,
    musicVolume: o.bgmVolume ?? 0.3,
    signal: o.signal,
    onProgress: (p) => o.onProgress?.({ fraction: p.fraction }),
  });
  return { blob: r.blob, url: URL.createObjectURL(r.blob), mimeType: r.mimeType, extension: r.extension, seconds: r.seconds };
}

export const FACE_MODEL_MISSING = "The face landmark model is not shipped in this build, so talking photos cannot be made here yet.";

export async function renderTalkingPhoto(o: { face?: string | Blob | null; audio?: string | Blob | null }): Promise<never> {
  if (!o.face) throw new Error("A face photo is required.");
  if (!o.audio) throw new Error("A voice clip is required.");
  throw new Error(FACE_MODEL_MISSING);
}
