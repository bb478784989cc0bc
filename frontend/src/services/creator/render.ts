// The desktop render: scenes' media are written into the render's own temp
// folder and the native renderer makes the MP4. A render is tied to its
// call id, so cancelling one never touches another.
import { creatorFfmpeg, writeCreatorTemp } from "../../lib/nativeCommands";
import { listen } from "../../lib/events";
import { isDesktop } from "../../lib/runMode";
import { errorText } from "../../lib/invoke";

export const DESKTOP_RENDER_ONLY = "Local video rendering requires the desktop app. Use CapCut draft export instead on web.";
export const RENDER_CANCELLED = "Render cancelled.";

export interface CaptionCue {
  start: number;
  end: number;
  text: string;
}

export interface EpisodeScene {
  imageUrl?: string | Blob | null;
  videoUrl?: string | Blob | null;
  audio?: string | Blob | null;
  audioUrl?: string | null;
  durationSeconds?: number;
  caption?: string | null;
  captionCues?: CaptionCue[];
  captionPosition?: string;
}

export interface RenderCommands {
  writeTemp(a: { callId: string; index: number; kind: string; extension: string; bytes: Uint8Array }): Promise<string>;
  render(a: Record<string, unknown>): Promise<{ success: boolean; cancelled: boolean; outputPath: string | null; error: string | null }>;
  cancel(a: { callId: string }): Promise<unknown>;
  onProgress(handler: (p: { callId: string; sceneIndex: number; totalScenes: number }) => void): Promise<() => void>;
}

export const nativeRenderCommands: RenderCommands = {
  writeTemp: (a) => writeCreatorTemp(a),
  render: (a) => creatorFfmpeg.render(a),
  cancel: (a) => creatorFfmpeg.cancel(a),
  onProgress: (handler) => listen<{ callId: string; sceneIndex: number; totalScenes: number }>("creator-ffmpeg-progress", (e) => handler(e.payload)),
};

export interface RenderEpisodeOptions {
  scenes: EpisodeScene[];
  outputPath: string;
  bgm?: string | Blob | null;
  bgmVolume?: number;
  generateAmbientBgm?: boolean;
  ffmpegPath?: string | null;
  onProgress?: (p: { sceneIndex: number; totalScenes: number }) => void;
  signal?: AbortSignal;
  commands?: RenderCommands;
  fetcher?: typeof fetch;
  desktop?: boolean;
}

export function isRenderAvailable(): boolean {
  return isDesktop;
}

export async function detectFfmpeg(customPath?: string | null): Promise<{ installed: boolean; path: string | null; version: string | null }> {
  return creatorFfmpeg.detect({ customPath: customPath || null });
}

export async function cancelRender(callId: string, commands: RenderCommands = nativeRenderCommands): Promise<void> {
  try {
    await commands.cancel({ callId });
  } catch {
    // The render may already have ended.
  }
}

const EXTENSIONS: Record<string, string> = {
  "video/mp4": "mp4",
  "video/webm": "webm",
  "video/quicktime": "mov",
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/jpg": "jpg",
  "image/webp": "webp",
  "audio/wav": "wav",
  "audio/x-wav": "wav",
  "audio/wave": "wav",
  "audio/mpeg": "mp3",
  "audio/mp3": "mp3",
};
const FALLBACK_EXT: Record<string, string> = { video: "mp4", image: "png", audio: "wav", bgm: "mp3" };

export function extensionFor(type: string, kind: string): string {
  return EXTENSIONS[String(type).toLowerCase().split(";")[0]!.trim()] ?? FALLBACK_EXT[kind] ?? "bin";
}

const MEDIA_URL = /^(?:https?:|blob:|data:)/i;

async function mediaBytes(source: string | Blob, kind: string, fetcher: typeof fetch, signal?: AbortSignal): Promise<{ bytes: Uint8Array; type: string }> {
  if (source instanceof Blob) return { bytes: new Uint8Array(await source.arrayBuffer()), type: source.type };
  if (kind === "image" && !MEDIA_URL.test(source)) throw new Error("A scene image is no longer available. Replace it in Zez Ivozeri before exporting.");
  if (!MEDIA_URL.test(source)) throw new Error(`A scene ${kind} address is not one this app can read.`);
  const res = await fetcher(source, { signal });
  if (!res.ok) throw new Error(`A scene ${kind} could not be fetched (HTTP ${res.status}).`);
  const type = res.headers.get("content-type") ?? "";
  if (kind === "image" && /^text\//i.test(type)) throw new Error("The scene image link returned a page instead of an image. Replace it before exporting.");
  return { bytes: new Uint8Array(await res.arrayBuffer()), type };
}

export async function renderEpisode(o: RenderEpisodeOptions): Promise<{ success: boolean; cancelled: boolean; outputPath: string | null; error: string | null }> {
  const desktop = o.desktop ?? isDesktop;
  if (!desktop) throw new Error(DESKTOP_RENDER_ONLY);
  if (!o.scenes?.length) throw new Error("No scenes to render.");
  if (!o.outputPath) throw new Error("An output path is required.");
  const commands = o.commands ?? nativeRenderCommands;
  const fetcher = o.fetcher ?? ((u: RequestInfo | URL, i?: RequestInit) => fetch(u, i));
  const callId = crypto.randomUUID();
  const aborted = () => {
    if (o.signal?.aborted) throw new Error(RENDER_CANCELLED);
  };
  const write = async (index: number, kind: string, source: string | Blob) => {
    const { bytes, type } = await mediaBytes(source, kind === "bgm" ? "audio" : kind, fetcher, o.signal);
    aborted();
    return commands.writeTemp({ callId, index, kind, extension: extensionFor(type, kind), bytes });
  };

  const scenes: Record<string, unknown>[] = [];
  for (let i = 0; i < o.scenes.length; i++) {
    aborted();
    const s = o.scenes[i]!;
    if (!s.imageUrl && !s.videoUrl) throw new Error(`Scene ${i + 1} has no image or video yet.`);
    let videoPath: string | null = null;
    let imagePath: string | null = null;
    if (s.videoUrl) videoPath = await write(i, "video", s.videoUrl);
    else imagePath = await write(i, "image", s.imageUrl!);
    aborted();
    const voice = s.audio || s.audioUrl;
    const audioPath = voice ? await write(i, "audio", voice) : null;
    const caption = typeof s.caption === "string" && s.caption.trim() ? s.caption.trim() : null;
    const position = s.captionPosition === "top" || s.captionPosition === "center" ? s.captionPosition : "bottom";
    const entry: Record<string, unknown> = { imagePath, videoPath, audioPath, durationSeconds: s.durationSeconds || 4, caption, captionPosition: position };
    if (s.captionCues?.length) entry.captionCues = s.captionCues;
    scenes.push(entry);
  }
  aborted();
  const bgmPath = o.bgm ? await write(0, "bgm", o.bgm) : null;
  aborted();

  let stop: (() => void) | null = null;
  try {
    stop = await commands.onProgress((p) => {
      if (p.callId === callId) o.onProgress?.({ sceneIndex: p.sceneIndex, totalScenes: p.totalScenes });
    });
  } catch {
    stop = null;
  }
  const onAbort = () => void cancelRender(callId, commands);
  o.signal?.addEventListener("abort", onAbort, { once: true });
  try {
    aborted();
    const r = await commands.render({
      callId,
      scenes,
      outputPath: o.outputPath,
      bgmPath,
      bgmVolume: o.bgmVolume ?? 0.35,
      generateAmbientBgm: o.generateAmbientBgm ?? false,
      ffmpegPath: o.ffmpegPath || null,
    });
    return { success: !!r?.success, cancelled: !!r?.cancelled, outputPath: r?.outputPath ?? null, error: r?.error ?? null };
  } catch (error) {
    if (o.signal?.aborted) throw new Error(RENDER_CANCELLED);
    return { success: false, cancelled: false, outputPath: null, error: errorText(error) };
  } finally {
    o.signal?.removeEventListener("abort", onAbort);
    stop?.();
  }
}
