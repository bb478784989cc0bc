// Reels rendered inside the web view: frames drawn on a canvas, encoded
// frame by frame with WebCodecs and written by our MP4 writer. Where the
// page has no H.264 encoder, or no AAC encoder for the sound, the reel is
// recorded in real time instead (WebM with Opus), so it keeps its sound.
// The desktop asks for the frame-by-frame path only: its web view's
// recorder stalls, and its FFmpeg render does better.
import { cameraFrame, clipTimeAt, easeInOut, fitKineticText, highlightWord, needsSeek, sceneLabel, sceneTransition, wordReveal } from "./motion";
import { ZemMp4Muxer } from "./mp4Muxer";
import { audioStats, chordSchedule, CLIP_AUDIO_UNREADABLE, duckSpans, duckSteps, kickTimes, MIX_FAILED, STRICT_SCENE_UNFIT, strictScenesFit, type AudioStats } from "./reelAudio";
import { normaliseLoudness } from "./loudness";
import { recordCanvas, recorderType, waitForFonts } from "./realtime";
import { ctaButton, ctaLabel, endCardTile, hookTextY, isPackshot, LOGO_OPACITY, logoRect, packshotRect, reelTheme, type ReelTheme } from "./reelLayout";

export const RENDER_CANCELLED = "Render cancelled.";
export const NO_MP4_ENCODER = "This browser cannot encode MP4 video. Use the latest Chrome or Edge, or the desktop app.";
export const NO_VOICE_ENCODER = "This device cannot encode the voice track. Open Lip-Sync Studio in an up-to-date Chrome or Edge browser.";
export const NO_VIDEO_DATA = "The reel engine produced no video data.";
export const NO_RECORDING = "This browser cannot record video. Use the latest Chrome or Edge, or the desktop app.";
// The real-time recorder's types, best first: Opus carries the sound where
// the page has no AAC encoder.
export const REALTIME_TYPES = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"];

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
  subtitle?: string;
  trimIn?: number;
  trimOut?: number;
  // Keep the clip's own speech (from clipAudioSource, else the clip itself).
  clipAudio?: boolean;
  clipAudioSource?: Blob | string | null;
  opening?: "headline-first" | "photo-first";
  endCard?: "contact" | "showcase";
}

// An image or a clip, with the size it draws at.
interface Media {
  source: CanvasImageSource;
  width: number;
  height: number;
  video?: HTMLVideoElement;
  still?: boolean;
  // A small, blurred copy that fills the frame behind it.
  backdrop?: CanvasImageSource | null;
}

export const BACKDROP_WIDTH = 135;
export const BACKDROP_HEIGHT = 240;
export const BACKDROP_BLUR = 6;
// Drawn a little larger than its canvas, so the blur's soft edges fall outside.
export const BACKDROP_OVERSIZE = 1.12;

// The blurred backdrop of an image or of a clip's first frame.
function makeBackdrop(source: CanvasImageSource, width: number, height: number): CanvasImageSource | null {
  if (!width || !height) return null;
  try {
    const canvas = typeof OffscreenCanvas !== "undefined" ? new OffscreenCanvas(BACKDROP_WIDTH, BACKDROP_HEIGHT) : Object.assign(document.createElement("canvas"), { width: BACKDROP_WIDTH, height: BACKDROP_HEIGHT });
    const ctx = canvas.getContext("2d") as Ctx | null;
    if (!ctx) return null;
    ctx.filter = `blur(${BACKDROP_BLUR}px)`;
    const scale = Math.max(BACKDROP_WIDTH / width, BACKDROP_HEIGHT / height) * BACKDROP_OVERSIZE;
    const dw = width * scale;
    const dh = height * scale;
    ctx.drawImage(source, (BACKDROP_WIDTH - dw) / 2, (BACKDROP_HEIGHT - dh) / 2, dw, dh);
    return canvas as CanvasImageSource;
  } catch {
    return null;
  }
}

const withBackdrop = (m: Media | null): Media | null => (m && m.backdrop === undefined ? Object.assign(m, { backdrop: makeBackdrop(m.source, m.width, m.height) }) : m);

const asMedia = (b: ImageBitmap | null): Media | null => (b ? { source: b, width: b.width, height: b.height, still: true } : null);

// A clip muted and inline, ready within 30 s; one without a width counts as
// missing and the scene falls back to its image.
async function loadClip(src: string | null | undefined, signal?: AbortSignal): Promise<Media | null> {
  if (!src || typeof document === "undefined") return null;
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.preload = "auto";
  video.crossOrigin = "anonymous";
  const ready = await new Promise<boolean>((resolve) => {
    const timer = setTimeout(() => resolve(false), 30_000);
    const done = (ok: boolean) => {
      clearTimeout(timer);
      resolve(ok);
    };
    video.addEventListener("loadeddata", () => done(true), { once: true });
    video.addEventListener("error", () => done(false), { once: true });
    signal?.addEventListener("abort", () => done(false), { once: true });
    video.src = src;
  });
  if (!ready || !video.videoWidth) return null;
  return { source: video, width: video.videoWidth, height: video.videoHeight, video };
}

// Puts a clip at its frame time; skipped when already there, given up after 1.5 s.
async function seekClip(video: HTMLVideoElement, target: number): Promise<void> {
  if (!needsSeek(video.currentTime, target)) return;
  await new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 1_500);
    video.addEventListener(
      "seeked",
      () => {
        clearTimeout(timer);
        resolve();
      },
      { once: true },
    );
    video.currentTime = target;
  });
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
  // Fail rather than draw a scene whose picture or voice did not load.
  strictMedia?: boolean;
  requireSceneVisuals?: boolean;
  logo?: string | null;
  // Record in real time where WebCodecs cannot carry the reel (with its
  // sound); off, the page's encoder is used even without an AAC encoder.
  realtime?: boolean;
}

export interface ReelResult {
  blob: Blob;
  mimeType: string;
  extension: "mp4" | "webm";
  seconds: number;
  voiced: number;
  visual: string;
  encoder: "webcodecs" | "realtime";
  timeline: Array<{ start: number; end: number }>;
  voiceSeconds: number;
  clipAudioScenes: number;
  audioStats: AudioStats | null;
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

// A scene's own picture: its clip, else its image. Under strict media a
// picture that was asked for and did not load stops the render, so a reel
// never goes out with a blank where a product should be.
async function sceneMedia(s: ReelScene, n: number, strict: boolean, requireVisual: boolean, signal?: AbortSignal): Promise<Media | null> {
  const clip = await loadClip(s.videoUrl, signal);
  // A cancelled load is a cancel, not a missing clip.
  if (signal?.aborted) throw abortError();
  if (clip) return clip;
  if (s.videoUrl && strict && !s.visual) throw new Error(`Motion clip unavailable for scene ${n}.`);
  const image = asMedia(await loadBitmap(s.visual));
  if (image) return image;
  if (s.visual && strict) throw new Error(s.videoUrl ? `Motion clip unavailable for scene ${n}.` : `Image unavailable for scene ${n}.`);
  if (!s.videoUrl && !s.visual && requireVisual) throw new Error(`Visual missing for scene ${n}.`);
  return null;
}

// Voices go straight out; music and the ambient bed run through a bus that
// steps aside while anyone speaks.
async function mixReel(m: {
  seconds: number;
  timeline: Array<{ start: number; end: number }>;
  voices: Array<AudioBuffer | null>;
  kept: Array<AudioBuffer | null>;
  scenes: ReelScene[];
  music: AudioBuffer | null;
  musicVolume: number;
  ambient: boolean;
  offset: number;
}): Promise<AudioBuffer> {
  const rate = 48_000;
  const mix = new OfflineAudioContext(2, Math.max(1, Math.ceil(m.seconds * rate)), rate);
  m.voices.forEach((v, i) => {
    if (!v) return;
    const src = mix.createBufferSource();
    src.buffer = v;
    src.connect(mix.destination);
    src.start(m.timeline[i]!.start + m.offset);
  });
  m.kept.forEach((b, i) => {
    if (!b) return;
    const span = m.timeline[i]!;
    const src = mix.createBufferSource();
    src.buffer = b;
    src.connect(mix.destination);
    const from = Math.min(Math.max(0, m.scenes[i]!.trimIn ?? 0), b.duration);
    src.start(span.start, from, span.end - span.start);
  });
  const bus = mix.createGain();
  bus.gain.setValueAtTime(1, 0);
  const spans = duckSpans(
    m.timeline,
    m.voices.map((v) => v?.duration ?? null),
    m.kept.map(Boolean),
    m.offset,
  );
  for (const step of duckSteps(spans)) bus.gain.setTargetAtTime(step.level, step.at, step.timeConstant);
  bus.connect(mix.destination);
  if (m.music) {
    const src = mix.createBufferSource();
    src.buffer = m.music;
    src.loop = true;
    const gain = mix.createGain();
    gain.gain.value = Math.min(1, Math.max(0, m.musicVolume));
    src.connect(gain).connect(bus);
    src.start(0);
  } else if (m.ambient) ambientBed(mix, m.seconds, 0.16, bus);
  return mix.startRendering();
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
  // Captions measured before the page's fonts arrive would wrap wrongly.
  await waitForFonts(3_000);
  const shared = (await Promise.all((o.visuals ?? []).map(loadBitmap))).filter((b): b is ImageBitmap => !!b);
  const media: Array<Media | null> = [];
  for (const [i, s] of scenes.entries()) {
    media.push(await sceneMedia(s, i + 1, !!o.strictMedia, !!o.requireSceneVisuals, o.signal));
  }
  const own = media.find((m) => !!m) ?? null;
  let k = 0;
  for (let i = 0; i < media.length; i++) if (!media[i]) media[i] = shared.length ? asMedia(shared[k++ % shared.length]!) : own;
  for (const m of media) withBackdrop(m);
  const logo = o.logo ? await loadBitmap(o.logo) : null;

  o.onProgress?.({ stage: "audio", fraction: 0 });
  const probe = new OfflineAudioContext(2, 48_000, 48_000);
  const voices = await Promise.all(scenes.map((s) => (s.audioBuffer ? Promise.resolve(s.audioBuffer) : decodeVoice(probe, s.audio))));
  const kept = await Promise.all(scenes.map((s) => (s.clipAudio ? decodeVoice(probe, s.clipAudioSource || s.videoUrl) : Promise.resolve(null))));
  if (scenes.some((s, i) => s.clipAudio && !kept[i])) throw new Error(CLIP_AUDIO_UNREADABLE);
  const music = o.music ? await decodeVoice(probe, o.music) : null;
  const timeline: Array<{ start: number; end: number }> = [];
  let t = 0;
  scenes.forEach((s, i) => {
    const len = reelSceneSeconds(s.durationSeconds, s.fixedDuration, voices[i]?.duration ?? 0);
    timeline.push({ start: t, end: t + len });
    t += len;
  });
  const seconds = t;
  if (o.strictMedia && !strictScenesFit(scenes.map((_, i) => ({ hasMedia: !!media[i], voice: voices[i]?.duration ?? null, length: timeline[i]!.end - timeline[i]!.start })))) {
    throw new Error(STRICT_SCENE_UNFIT);
  }
  const offset = o.voiceOffset ?? 0.2;
  let audioBuffer: AudioBuffer | null = null;
  try {
    audioBuffer = await mixReel({ seconds, timeline, voices, kept, scenes, music, musicVolume: o.musicVolume ?? 0.3, ambient: o.ambientMusic !== false, offset });
    normaliseLoudness(channelsOf(audioBuffer), audioBuffer.sampleRate);
  } catch {
    if (o.strictMedia) throw new Error(MIX_FAILED);
    audioBuffer = null;
  }
  if (o.signal?.aborted) throw abortError();

  fits.clear();
  const roles = sceneRoles(scenes.length, o.design);
  const theme = reelTheme(o.brand ?? {});
  const fps = 30;
  const frames = Math.ceil(seconds * fps);
  const sceneOf = (i: number, p: number, seconds: number): SceneFrame => ({
    role: roles[i]!,
    media: media[i] ?? null,
    caption: scenes[i]!.caption,
    subtitle: scenes[i]!.subtitle ?? "",
    beat: scenes[i]!.beat ?? roles[i]!,
    camera: scenes[i]!.camera,
    opening: scenes[i]!.opening,
    endCard: scenes[i]!.endCard,
    p,
    seconds,
    index: i,
  });
  // `live`: recording in real time, clips play on their own and are only
  // put back when they drift; frame by frame, each is sought exactly.
  const drawAt = async (ctx: Ctx, time: number, live: boolean) => {
    let i = timeline.findIndex((x) => x.end > time);
    if (i < 0) i = timeline.length - 1;
    const span = timeline[i]!;
    const into = Math.max(0, time - span.start);
    const p = Math.min(1, into / (span.end - span.start));
    const t = sceneTransition(i, into, o.transition);
    // Every visible clip is at its frame time before the frame is drawn.
    const visible = t.blending ? [i, i - 1] : [i];
    for (const [v, m] of media.entries()) {
      const clip = m?.video;
      if (!clip) continue;
      if (!visible.includes(v)) {
        if (live && !clip.paused && !media.some((x, j) => x === m && visible.includes(j))) clip.pause();
        continue;
      }
      const target = clipTimeAt(v === i ? into : time - timeline[v]!.start, clip.duration, scenes[v]!.trimIn, scenes[v]!.trimOut);
      if (!live) await seekClip(clip, target);
      else {
        if (Math.abs(clip.currentTime - target) > 0.3) clip.currentTime = target;
        if (clip.paused) void clip.play().catch(() => {});
      }
    }
    ctx.save();
    ctx.scale(width / 1080, height / 1920);
    if (t.blending) {
      // The scene before stays underneath at its last frame while this one
      // fades (and, for a slide, drops) into place.
      const prev = timeline[i - 1]!;
      drawScene(ctx, sceneOf(i - 1, 1, prev.end - prev.start), theme, scenes.length);
      ctx.globalAlpha = t.alpha;
      ctx.translate(0, t.shift);
    }
    drawScene(ctx, sceneOf(i, p, span.end - span.start), theme, scenes.length);
    ctx.restore();
    if (logo) {
      ctx.save();
      ctx.scale(width / 1080, height / 1920);
      drawLogo(ctx, logo);
      ctx.restore();
    }
  };
  const draw = (ctx: Ctx, index: number) => drawAt(ctx, index / fps, false);
  o.onProgress?.({ stage: "video", fraction: 0 });
  const support = await webCodecsSupport(width, height);
  const realtime = o.realtime !== false && (!support || (!!audioBuffer && !support.audio));
  if (realtime) {
    const recorded = await recordCanvas({
      width,
      height,
      seconds,
      types: REALTIME_TYPES,
      videoBitrate: 8_000_000,
      audio: audioBuffer,
      audioDelay: 0.1,
      draw: (ctx, time) => drawAt(ctx, time, true),
      signal: o.signal,
      noRecorder: NO_RECORDING,
      noData: NO_VIDEO_DATA,
      cancelled: abortError,
      onProgress: (f) => o.onProgress?.({ stage: "video", fraction: f }),
    }).finally(() => media.forEach((m) => m?.video?.pause()));
    o.onProgress?.({ stage: "mux", fraction: 1 });
    return finish(recorded.blob, recorded.mimeType, "realtime");
  }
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
  return finish(blob, "video/mp4", "webcodecs");

  function finish(blob: Blob, mimeType: string, encoder: ReelResult["encoder"]): ReelResult {
  const distinct = new Set(media.filter(Boolean)).size;
  return {
    blob,
    mimeType,
    extension: mimeType.startsWith("video/mp4") ? "mp4" : "webm",
    seconds,
    voiced: voices.filter(Boolean).length,
    visual: media.some((m) => m?.video) ? "video clips" : distinct > 1 ? `${distinct} visuals` : distinct ? "product image" : "brand design",
    encoder,
    timeline,
    voiceSeconds: voices.reduce((n, v) => n + (v?.duration ?? 0), 0),
    clipAudioScenes: kept.filter(Boolean).length,
    audioStats: audioBuffer ? audioStats(channelsOf(audioBuffer), audioBuffer.sampleRate) : null,
  };
  }
}

const channelsOf = (b: AudioBuffer) => Array.from({ length: b.numberOfChannels }, (_, c) => b.getChannelData(c));

type Ctx = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

interface SceneFrame {
  role: Role;
  media: Media | null;
  caption: string;
  subtitle: string;
  beat: string;
  camera?: string;
  opening?: string;
  endCard?: string;
  p: number;
  seconds: number;
  index: number;
}

// Scaled to cover the box and placed by the focus point; a still far from
// the box's shape is shown whole instead (see isPackshot).
function cover(ctx: Ctx, m: Media, x: number, y: number, w: number, h: number, zoom: number, fx = 0.5, fy = 0.45, camera?: string) {
  if (isPackshot({ width: m.width, height: m.height, still: !!m.still }, w, h, camera)) {
    // The whole picture, over its own blurred copy rather than bare colour.
    if (m.backdrop) ctx.drawImage(m.backdrop, x, y, w, h);
    const r = packshotRect(m.width, m.height, x, y, w, h);
    ctx.drawImage(m.source, r.x, r.y, r.w, r.h);
    return;
  }
  const scale = Math.max(w / m.width, h / m.height) * zoom;
  const dw = m.width * scale;
  const dh = m.height * scale;
  ctx.drawImage(m.source, x + (w - dw) * fx, y + (h - dh) * fy, dw, dh);
}

function pill(ctx: Ctx, text: string, x: number, y: number, size: number, fill: string) {
  ctx.font = `bold ${size}px sans-serif`;
  const w = ctx.measureText(text).width + size * 1.2;
  ctx.fillStyle = fill;
  ctx.beginPath();
  ctx.roundRect(x, y, w, size * 1.6, size * 0.8);
  ctx.fill();
  ctx.fillStyle = "#ffffff";
  ctx.fillText(text, x + size * 0.6, y + size * 1.13);
}

// A caption's fit and word widths do not change from frame to frame; each
// render starts the cache afresh.
const fits = new Map<string, { size: number; lines: string[]; lineHeight: number; widths: number[][]; lineWidths: number[]; space: number }>();

// Words fade and lift in turn; the highlighted word sits on an accent box.
function kineticText(ctx: Ctx, text: string, x: number, y: number, width: number, maxLines: number, start: number, min: number, progress: number, accent: string, highlight = true, centred = false) {
  const key = `${text}\u0000${width}|${maxLines}|${start}|${min}`;
  let fit = fits.get(key);
  if (!fit) {
    const measure = (t: string, size: number) => {
      ctx.font = `800 ${size}px sans-serif`;
      return ctx.measureText(t).width;
    };
    const f = fitKineticText(measure, text, width, maxLines, start, min);
    ctx.font = `800 ${f.size}px sans-serif`;
    fit = { ...f, widths: f.lines.map((l) => l.split(" ").map((w) => ctx.measureText(w).width)), lineWidths: f.lines.map((l) => ctx.measureText(l).width), space: ctx.measureText(" ").width };
    fits.set(key, fit);
  }
  ctx.font = `800 ${fit.size}px sans-serif`;
  const mark = highlight ? highlightWord(text) : "";
  const total = fit.lines.reduce((n, l) => n + l.split(" ").length, 0);
  let k = 0;
  const f = fit;
  f.lines.forEach((line, row) => {
    let cx = centred ? x + (width - f.lineWidths[row]!) / 2 : x;
    const base = y + row * f.lineHeight;
    line.split(" ").forEach((word, j) => {
      const { alpha, lift } = wordReveal(progress, k++, total, f.size);
      const w = f.widths[row]![j]!;
      const outer = ctx.globalAlpha;
      ctx.globalAlpha = outer * alpha;
      if (mark && word.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, "") === mark) {
        ctx.fillStyle = accent;
        ctx.beginPath();
        ctx.roundRect(cx - 10, base - f.size * 0.92 + lift, w + 20, f.size * 1.12, 14);
        ctx.fill();
      }
      ctx.fillStyle = "#ffffff";
      ctx.fillText(word, cx, base + lift);
      ctx.globalAlpha = outer;
      cx += w + f.space;
    });
  });
  return y + f.lines.length * f.lineHeight;
}

function subtitleText(ctx: Ctx, text: string, x: number, y: number, width: number, lines: number, alpha: number) {
  if (!text) return;
  ctx.font = "500 36px sans-serif";
  ctx.fillStyle = `rgba(255,255,255,${0.86 * alpha})`;
  wrapLines(ctx, text, width, lines).forEach((l, i) => ctx.fillText(l, x, y + i * 44));
}

function drawScene(ctx: Ctx, f: SceneFrame, theme: ReelTheme, count: number) {
  const { accent, name: brand } = theme;
  const W = 1080;
  const H = 1920;
  const { role, media: m, p } = f;
  const s = p * f.seconds;
  const g = ctx.createLinearGradient(0, 0, role === "cta" ? W : 0, H);
  if (role === "cta") {
    g.addColorStop(0, accent);
    g.addColorStop(0.55, theme.deep);
  } else g.addColorStop(0, theme.deep);
  g.addColorStop(1, theme.dark);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, W, H);
  const cam = (zoom: number, fx: number, fy: number) => cameraFrame(f.camera, { zoom, fx, fy }, p);
  let textY = H * 0.58;
  let textMax = [4, 68, 46] as [number, number, number];
  if (role === "hook") {
    if (m) {
      const c = cam(1.08 + 0.12 * easeInOut(p), 0.5 + 0.08 * Math.sin(p * Math.PI), 0.45);
      cover(ctx, m, 0, 0, W, H, c.zoom, c.fx, c.fy, f.camera);
    }
    const shade = ctx.createLinearGradient(0, H * 0.3, 0, H);
    shade.addColorStop(0, "rgba(0,0,0,0)");
    shade.addColorStop(0.5, "rgba(0,0,0,0.55)");
    shade.addColorStop(1, "rgba(0,0,0,0.88)");
    ctx.fillStyle = shade;
    ctx.fillRect(0, 0, W, H);
    if (brand) pill(ctx, brand.toUpperCase(), 72, 120, 38, accent);
    textY = hookTextY(f.opening, !!f.subtitle, H);
    textMax = [5, 100, 60];
  } else if (role === "card") {
    if (m?.backdrop) {
      ctx.drawImage(m.backdrop, 0, 0, W, H);
      ctx.fillStyle = "rgba(0,0,0,0.55)";
      ctx.fillRect(0, 0, W, H);
    }
    const glow = ctx.createRadialGradient(W * 0.8, H * 0.15, 0, W * 0.8, H * 0.15, 420 + Math.sin(0.6 * s) * 40);
    glow.addColorStop(0, `${accent}`);
    glow.addColorStop(1, "rgba(0,0,0,0)");
    ctx.globalAlpha *= 0.35;
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, W, H);
    ctx.globalAlpha /= 0.35;
    const cw = W - 160;
    const ch = Math.min(cw * 1.05, H * (f.subtitle ? 0.44 : 0.5));
    // Enters from 120 px below over 0.7 s, then floats.
    const top = H * 0.156 + 120 * (1 - Math.min(1, s / 0.7)) ** 3 + Math.sin(s * 1.4) * 8;
    if (m) {
      ctx.save();
      ctx.beginPath();
      ctx.roundRect(80, top, cw, ch, 48);
      ctx.clip();
      const c = cam(1.04 + 0.06 * p, 0.5, 0.45);
      cover(ctx, m, 80, top, cw, ch, c.zoom, c.fx, c.fy, f.camera);
      ctx.restore();
    }
    ctx.strokeStyle = "rgba(255,255,255,0.5)";
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.roundRect(80, top, cw, ch, 48);
    ctx.stroke();
    pill(ctx, sceneLabel(f.index, f.beat), 80, top - 110, 30, "rgba(255,255,255,0.16)");
    textY = top + ch + 50 + 76;
    textMax = [f.subtitle ? 3 : 4, 76, 50];
  } else if (role === "zoom") {
    if (m) {
      const from = f.index % 2 === 0 ? 0.8 : 0.2;
      const to = f.index % 2 === 0 ? 0.3 : 0.7;
      const c = cam(1.55 + 0.1 * p, from + (to - from) * easeInOut(p), 0.4);
      cover(ctx, m, 0, 0, W, H, c.zoom, c.fx, c.fy, f.camera);
    }
    const ph = Math.min(620, H * (f.subtitle ? 0.4 : 0.29));
    const py = H - 120 - ph + 160 * (1 - Math.min(1, s / 0.6)) ** 3;
    ctx.fillStyle = "rgba(8,12,20,0.82)";
    ctx.beginPath();
    ctx.roundRect(60, py, W - 120, ph, 44);
    ctx.fill();
    ctx.fillStyle = accent;
    ctx.fillRect(60, py + 24, 14, ph - 48);
    pill(ctx, sceneLabel(f.index, f.beat), 110, py + 36, 28, "rgba(255,255,255,0.16)");
    textY = py + 170;
    textMax = [3, 70, 46];
  } else if (role === "split") {
    const rise = 120 * Math.min(1, s / 0.6);
    const cutLeft = H * 0.58;
    const cutRight = H * 0.58 - rise;
    if (m) {
      ctx.save();
      ctx.beginPath();
      ctx.moveTo(0, 0);
      ctx.lineTo(W, 0);
      ctx.lineTo(W, cutRight);
      ctx.lineTo(0, cutLeft);
      ctx.closePath();
      ctx.clip();
      const c = cam(1.1 + 0.08 * p, 0.5, 0.45);
      cover(ctx, m, 0, 0, W, H * 0.58, c.zoom, c.fx, c.fy, f.camera);
      ctx.restore();
    }
    ctx.strokeStyle = accent;
    ctx.lineWidth = 10;
    ctx.beginPath();
    ctx.moveTo(0, cutLeft);
    ctx.lineTo(W * Math.min(1, s / 0.8), cutLeft - rise * Math.min(1, s / 0.8));
    ctx.stroke();
    pill(ctx, sceneLabel(f.index, f.beat), 80, cutLeft + 40, 28, "rgba(255,255,255,0.16)");
    textY = cutLeft + 140 + 74;
    textMax = [3, 74, 48];
  } else {
    for (let r = 0; r < 4; r++) {
      ctx.strokeStyle = "rgba(255,255,255,0.08)";
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.arc(W * 0.85, H * 0.12, 260 + 160 * r, 0, Math.PI * 2);
      ctx.stroke();
    }
    const tile = endCardTile(f.endCard, W, H);
    const side = tile.side;
    const top = tile.top + 60 * (1 - Math.min(1, s / 0.7)) ** 3;
    if (m) {
      ctx.save();
      ctx.beginPath();
      ctx.roundRect((W - side) / 2, top, side, side, 56);
      ctx.clip();
      cover(ctx, m, (W - side) / 2, top, side, side, 1.04, 0.5, 0.5, f.camera);
      ctx.restore();
    }
    let y = top + side + H * 0.047 + 70;
    if (brand) y = kineticText(ctx, brand, 80, y, W - 160, 1, 92, 52, 1, accent, false, true);
    textY = y + 60;
    textMax = [3, 56, 40];
  }
  // Progress segments.
  const seg = (W - 120 - 10 * (count - 1)) / count;
  for (let k = 0; k < count; k++) {
    ctx.fillStyle = "rgba(255,255,255,0.3)";
    ctx.fillRect(60 + k * (seg + 10), 48, seg, 8);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(60 + k * (seg + 10), 48, seg * (k < f.index ? 1 : k === f.index ? p : 0), 8);
  }
  const revealSeconds = Math.min(2.2, 0.6 * f.seconds);
  const delay = role === "card" ? 0.3 : 0;
  const progress = Math.max(0, s - delay) / Math.max(0.001, revealSeconds);
  const end = kineticText(ctx, f.caption, 80, textY, W - 160, textMax[0], textMax[1], textMax[2], progress, accent, role !== "cta", role === "cta" || role === "card");
  const subDelay = role === "hook" ? 0 : 0.6;
  subtitleText(ctx, f.subtitle, 80, end + 20, W - 160, role === "hook" ? 3 : 2, Math.min(1, Math.max(0, s - subDelay) / 1.2));
  if (role === "cta" && theme.cta) drawCtaButton(ctx, theme, end, s);
}

function drawCtaButton(ctx: Ctx, theme: ReelTheme, textBottom: number, s: number) {
  const W = 1080;
  const { top, scale, websiteY } = ctaButton(textBottom, s);
  const label = ctaLabel(theme);
  ctx.font = "800 46px sans-serif";
  const bw = ctx.measureText(label).width + 120;
  const bh = 46 * 2;
  ctx.save();
  ctx.translate(W / 2, top + bh / 2);
  ctx.scale(scale, scale);
  ctx.fillStyle = "#ffffff";
  ctx.beginPath();
  ctx.roundRect(-bw / 2, -bh / 2, bw, bh, bh / 2);
  ctx.fill();
  ctx.fillStyle = theme.deep;
  ctx.textAlign = "center";
  ctx.fillText(label, 0, 16);
  ctx.restore();
  if (theme.website) {
    ctx.save();
    ctx.font = "600 36px sans-serif";
    ctx.fillStyle = "rgba(255,255,255,0.86)";
    ctx.textAlign = "center";
    ctx.fillText(theme.website, W / 2, websiteY);
    ctx.restore();
  }
}

function drawLogo(ctx: Ctx, logo: ImageBitmap) {
  const r = logoRect(logo.width, logo.height);
  if (!r) return;
  const outer = ctx.globalAlpha;
  ctx.globalAlpha = outer * LOGO_OPACITY;
  ctx.drawImage(logo, r.x, r.y, r.w, r.h);
  ctx.globalAlpha = outer;
}

// The bed under a reel without music: a master swell over 1.2 s, held
// until 1.5 s before the end, then faded out; triangle chords that each
// swell to 0.22 in 0.5 s and settle to a sustain rather than dying away
// (a bed that decays to nothing leaves long silences); with `kick`, a kick
// on every beat.
const CHORD_PEAK = 0.22;
const CHORD_SUSTAIN = 0.09;
function ambientBed(ctx: BaseAudioContext, seconds: number, volume: number, out: AudioNode = ctx.destination, o: { kick?: boolean; swell?: number } = {}) {
  const master = ctx.createGain();
  const level = Math.max(0.0002, volume);
  master.gain.setValueAtTime(0.0001, 0);
  master.gain.exponentialRampToValueAtTime(level, Math.min(1.2, seconds));
  master.gain.setValueAtTime(level, Math.max(1.2, seconds - 1.5));
  master.gain.exponentialRampToValueAtTime(0.0001, seconds);
  master.connect(out);
  const swell = o.swell ?? 0.5;
  for (const chord of chordSchedule(seconds)) {
    const gain = ctx.createGain();
    const end = chord.until;
    gain.gain.setValueAtTime(0.0001, chord.at);
    gain.gain.exponentialRampToValueAtTime(CHORD_PEAK, Math.min(end, chord.at + swell));
    gain.gain.exponentialRampToValueAtTime(CHORD_SUSTAIN, Math.max(chord.at + swell, end - 0.08));
    gain.gain.linearRampToValueAtTime(0, end);
    gain.connect(master);
    for (const f of chord.notes) {
      const osc = ctx.createOscillator();
      osc.type = "triangle";
      osc.frequency.value = f;
      osc.connect(gain);
      osc.start(chord.at);
      osc.stop(end);
    }
  }
  if (o.kick === false) return;
  for (const at of kickTimes(seconds)) {
    const osc = ctx.createOscillator();
    osc.type = "sine";
    osc.frequency.setValueAtTime(110, at);
    osc.frequency.exponentialRampToValueAtTime(42, at + 0.18);
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.5, at);
    gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.22);
    osc.connect(gain).connect(master);
    osc.start(at);
    osc.stop(Math.min(seconds, at + 0.24));
  }
}

// ---- the simple renderer and the talking photo ----

export const EPISODE_TYPES = ["video/mp4;codecs=avc1.42E01E,mp4a.40.2", "video/mp4;codecs=avc1,mp4a.40.2", "video/mp4", "video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"];
export const EPISODE_NO_RECORDING = "This browser cannot record video. Use the latest Chrome, Edge, Firefox or Safari, or the desktop app.";
export const EPISODE_NO_DATA = "The browser recorded no video data.";
export const NO_MOTION_AND_NARRATION = "This browser cannot encode motion and narration together. Use Creator's desktop MP4 export.";

// Whether this page can record the simple scene renderer's video.
export function isBrowserRenderSupported(): boolean {
  return recorderType(EPISODE_TYPES) !== null;
}

export interface EpisodeScene {
  imageUrl?: string | null;
  videoUrl?: string | null;
  caption?: string;
  narration?: string;
  durationSeconds?: number;
  audio?: Blob | string | null;
  captionCues?: Array<{ start: number; end: number; text: string }>;
  captionPosition?: string;
}

// A scene of the simple renderer lasts at least 1.5 s and holds its voice
// with 0.4 s to spare.
export function episodeSceneSeconds(duration: number | undefined, voice: number): number {
  return Math.max(1.5, duration && duration > 0 ? duration : 4, voice > 0 ? voice + 0.4 : 0);
}

// The caption on screen `at` seconds into a scene: the cue active then,
// else the scene's caption.
export function episodeCaption(s: EpisodeScene, at: number): string {
  const cue = s.captionCues?.find((c) => at >= c.start && at < c.end);
  return (cue?.text ?? s.caption ?? "").trim();
}

async function loadEpisodeImage(src: string): Promise<Media | null> {
  const bitmap = await loadBitmap(src);
  return bitmap ? { source: bitmap, width: bitmap.width, height: bitmap.height, still: true } : null;
}

// Plain scenes recorded in real time at 720×1280: each picture covers the
// frame (stills with a slow zoom and a pan that alternates), scenes cross-
// fade over 0.45 s, the caption sits over a shade. Narrated motion goes to
// the reel engine instead, which keeps every clip and voice exact.
export async function renderEpisodeInBrowser(o: {
  scenes: EpisodeScene[];
  bgm?: Blob | string | null;
  bgmVolume?: number;
  generateAmbientBgm?: boolean;
  onProgress?: (p: { sceneIndex: number; totalScenes: number; seconds: number; totalSeconds: number }) => void;
  signal?: AbortSignal;
}): Promise<{ blob: Blob; url: string; mimeType: string; extension: string; seconds: number }> {
  const motion = o.scenes.some((s) => s.videoUrl) && o.scenes.length > 0 && o.scenes.every((s) => s.audio);
  if (motion) {
    if (!(await webCodecsSupport(720, 1280))?.audio) throw new Error(NO_MOTION_AND_NARRATION);
    const r = await renderZemReel({
      scenes: o.scenes.map((s) => ({ caption: s.caption, narration: s.narration, visual: s.imageUrl, videoUrl: s.videoUrl, durationSeconds: s.durationSeconds, audio: s.audio })),
      visuals: o.scenes.map((s) => s.imageUrl).filter((u): u is string => !!u),
      strictMedia: true,
      music: o.bgm,
      width: 720,
      height: 1280,
      ambientMusic: o.generateAmbientBgm ?? true,
      musicVolume: o.bgmVolume ?? 0.3,
      realtime: false,
      signal: o.signal,
    });
    return { blob: r.blob, url: URL.createObjectURL(r.blob), mimeType: r.mimeType, extension: r.extension, seconds: r.seconds };
  }
  if (!o.scenes.length) throw new Error("No scenes to render.");
  if (!recorderType(EPISODE_TYPES)) throw new Error(EPISODE_NO_RECORDING);
  await waitForFonts(3_000);
  const media: Array<Media | null> = [];
  const voices: Array<AudioBuffer | null> = [];
  const probe = new OfflineAudioContext(2, 48_000, 48_000);
  for (const [i, s] of o.scenes.entries()) {
    if (o.signal?.aborted) throw abortError();
    let m: Media | null = null;
    if (s.videoUrl) {
      m = await loadClip(s.videoUrl, o.signal);
      if (m?.video) m.video.loop = true;
    }
    else if (s.imageUrl) m = await loadEpisodeImage(s.imageUrl);
    if (o.signal?.aborted) throw abortError();
    if ((s.videoUrl || s.imageUrl) && !m) throw new Error(`Scene ${i + 1} could not load its image or video.`);
    media.push(m);
    const voice = s.audio ? await decodeVoice(probe, s.audio) : null;
    if (s.audio && !voice) throw new Error(`Scene ${i + 1} could not load its voice track.`);
    voices.push(voice);
  }
  const timeline: Array<{ start: number; end: number }> = [];
  let total = 0;
  for (const [i, s] of o.scenes.entries()) {
    const len = episodeSceneSeconds(s.durationSeconds, voices[i]?.duration ?? 0);
    timeline.push({ start: total, end: total + len });
    total += len;
  }
  const music = o.bgm ? await decodeVoice(probe, o.bgm) : null;
  const volume = Math.min(1, Math.max(0, o.bgmVolume ?? 0.3));
  const rate = 48_000;
  const mix = new OfflineAudioContext(2, Math.max(1, Math.ceil(total * rate)), rate);
  voices.forEach((v, i) => {
    if (!v) return;
    const src = mix.createBufferSource();
    src.buffer = v;
    src.connect(mix.destination);
    src.start(timeline[i]!.start + 0.15);
  });
  if (music) {
    const src = mix.createBufferSource();
    src.buffer = music;
    src.loop = true;
    const gain = mix.createGain();
    gain.gain.value = volume;
    src.connect(gain).connect(mix.destination);
    src.start(0);
  } else if (o.generateAmbientBgm !== false) ambientBed(mix, total, Math.min(0.5, Math.max(0.05, 0.6 * volume)), mix.destination, { kick: false, swell: 0.25 });
  const audio = await mix.startRendering();
  normaliseLoudness(channelsOf(audio), audio.sampleRate);
  let reported = -1;
  const recorded = await recordCanvas({
    width: 720,
    height: 1280,
    seconds: total,
    types: EPISODE_TYPES,
    videoBitrate: 5_000_000,
    audioBitrate: 128_000,
    audio,
    audioDelay: 0.1,
    timeslice: 1_000,
    tail: 0.15,
    signal: o.signal,
    noRecorder: EPISODE_NO_RECORDING,
    noData: EPISODE_NO_DATA,
    cancelled: abortError,
    draw: (ctx, time) => {
      let i = timeline.findIndex((x) => x.end > time);
      if (i < 0) i = timeline.length - 1;
      if (i !== reported) {
        reported = i;
        o.onProgress?.({ sceneIndex: i, totalScenes: o.scenes.length, seconds: time, totalSeconds: total });
      }
      const span = timeline[i]!;
      const into = Math.max(0, time - span.start);
      // Only the scene on screen plays its clip.
      media.forEach((m, j) => {
        if (!m?.video) return;
        if (j === i || (j === i - 1 && into < 0.45)) {
          if (m.video.paused) void m.video.play().catch(() => {});
        } else if (!m.video.paused) m.video.pause();
      });
      drawEpisodeScene(ctx, o.scenes[i]!, media[i] ?? null, i, into, span.end - span.start);
      if (i > 0 && into < 0.45) {
        // The scene before fades out over the first 0.45 s of this one.
        const prev = timeline[i - 1]!;
        ctx.globalAlpha = 1 - into / 0.45;
        drawEpisodeScene(ctx, o.scenes[i - 1]!, media[i - 1] ?? null, i - 1, prev.end - prev.start, prev.end - prev.start);
        ctx.globalAlpha = 1;
      }
    },
  }).finally(() => media.forEach((m) => m?.video?.pause()));
  const extension = recorded.mimeType.startsWith("video/mp4") ? "mp4" : "webm";
  return { blob: recorded.blob, url: URL.createObjectURL(recorded.blob), mimeType: recorded.mimeType, extension, seconds: total };
}

function drawEpisodeScene(ctx: Ctx, s: EpisodeScene, m: Media | null, index: number, at: number, length: number) {
  const W = 720;
  const H = 1280;
  const p = Math.min(1, at / Math.max(0.001, length));
  if (m) {
    const still = !m.video;
    const zoom = still ? 1.06 + 0.1 * p : 1;
    const scale = Math.max(W / m.width, H / m.height) * zoom;
    const dw = m.width * scale;
    const dh = m.height * scale;
    // Stills pan left and right in turn; clips stay centred.
    const fx = still ? (index % 2 === 0 ? 0.5 - 0.5 * p : 0.5 * p) : 0.5;
    ctx.drawImage(m.source, (W - dw) * (still ? 1 - fx : 0.5), (H - dh) / 2, dw, dh);
  } else {
    const g = ctx.createLinearGradient(0, 0, W, H);
    g.addColorStop(0, "#0f172a");
    g.addColorStop(1, "#064e3b");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, H);
  }
  const caption = episodeCaption(s, at);
  if (!caption) return;
  ctx.font = "bold 42px sans-serif";
  const lines = wrapLines(ctx, caption, 610, 5);
  const block = lines.length * 54;
  const position = s.captionPosition === "top" || s.captionPosition === "center" ? s.captionPosition : "bottom";
  const top = position === "top" ? 140 : position === "center" ? (H - block) / 2 + 42 : 1110 - block + 54;
  const shade = position === "top" ? ctx.createLinearGradient(0, H * 0.45, 0, 0) : ctx.createLinearGradient(0, position === "center" ? 0 : H * 0.45, 0, H);
  shade.addColorStop(0, "rgba(0,0,0,0)");
  shade.addColorStop(1, "rgba(0,0,0,0.65)");
  ctx.fillStyle = shade;
  ctx.fillRect(0, 0, W, H);
  const outer = ctx.globalAlpha;
  ctx.globalAlpha = outer * Math.min(1, at / 0.35);
  ctx.fillStyle = "#ffffff";
  ctx.textAlign = "center";
  ctx.shadowColor = "rgba(0,0,0,0.7)";
  ctx.shadowBlur = 12;
  lines.forEach((l, k) => ctx.fillText(l, W / 2, top + k * 54));
  ctx.shadowBlur = 0;
  ctx.shadowColor = "transparent";
  ctx.textAlign = "start";
  ctx.globalAlpha = outer;
}

export const FACE_MODEL_MISSING = "The face landmark model is not shipped in this build, so talking photos cannot be made here yet.";

export async function renderTalkingPhoto(o: { face?: string | Blob | null; audio?: string | Blob | null }): Promise<never> {
  if (!o.face) throw new Error("A face photo is required.");
  if (!o.audio) throw new Error("A voice clip is required.");
  throw new Error(FACE_MODEL_MISSING);
}
