// The studio's creator runtime: what the reel pipeline calls for a script,
// pictures, voices and the render. `localOnly` keeps every step on this
// computer (the bridge's reel worker runs that way); otherwise the user's
// connected providers may serve.
import { creatorFfmpeg, localRuntime, saveCreatorVideo } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { errorText } from "../../lib/invoke";
import type { PipelineDeps, PipelineScene, RenderOutcome, RenderRequest } from "./pipeline";
import { generateCreatorScriptWithAI, writeLocalScript, type TextModel } from "./script";
import { detectFfmpeg, isRenderAvailable, renderEpisode } from "./render";
import { isBrowserRenderSupported, renderEpisodeInBrowser, renderZemReel, webCodecsSupport } from "./reel/reelEngine";
import { generateVideo as cloudVideo, videoAccountsOf, type VideoDeps } from "./cloudVideo";
import { managedCreatorVideo } from "./service";
import { localOnlyVoice, studioVoice } from "./narration";

export type RenderChoice = "auto" | "ffmpeg" | "browser";

export interface CreatorRuntimeOptions {
  manager?: TextModel | null;
  music?: string | Blob | null;
  ffmpegPath?: string;
  localOnly?: boolean;
  productImage?: string | null;
  visualMode?: "photo-animation" | "ai-motion" | "mixed";
  allowCloudVideo?: boolean;
  cloudVideoProvider?: string;
  // Which renderer makes the file; "auto" tries the in-page encoder first.
  renderWith?: RenderChoice;
  generateImage?: PipelineDeps["generateImage"];
  generateVideo?: PipelineDeps["generateVideo"];
  // The cloud routes' hosts and the managed task, for runs that are not
  // local only.
  video?: VideoDeps;
  synthesizeVoice?: PipelineDeps["synthesizeVoice"];
}

export const BROWSER_NO_RECORD_DESKTOP = "FFmpeg is unavailable and this window cannot record video. Set up FFmpeg in Creator and retry the export.";
export const BROWSER_NO_RECORD_WEB = "This browser cannot record video. Use the latest Chrome or Edge, or the desktop app.";
export const SILENT_IN_WINDOW = "This window has no AAC encoder, so the reel was saved without its sound. Render with FFmpeg for a reel with sound.";

// "Zemora" in the user's videos folder as the desktop names it
// (user-dirs.dirs), the folder the native save writes to as well.
export async function videosFolder(): Promise<string> {
  return String(await creatorFfmpeg.videosDir<string>()).replace(/\/+$/, "");
}

async function localModelPort(): Promise<number | null> {
  try {
    const status = (await localRuntime.status()) as { port?: number } | null;
    return status && typeof status.port === "number" ? status.port : null;
  } catch {
    return null;
  }
}

function wrap(ctx: CanvasRenderingContext2D, text: string, width: number): string[] {
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const next = line ? `${line} ${word}` : word;
    if (line && ctx.measureText(next).width > width) {
      lines.push(line);
      line = word;
    } else line = next;
  }
  if (line) lines.push(line);
  return lines;
}

function loadImage(src: string, ms = 1200): Promise<HTMLImageElement | null> {
  return new Promise((ok) => {
    const img = new Image();
    const timer = setTimeout(() => ok(null), ms);
    img.onload = () => (clearTimeout(timer), ok(img));
    img.onerror = () => (clearTimeout(timer), ok(null));
    img.src = src;
  });
}

// A 1080×1920 title card for a scene no generator could picture.
export async function makeTitleCard(scene: Pick<PipelineScene, "beat" | "caption" | "narration" | "productImage" | "productTitle" | "productPrice" | "productTag" | "creatorPersona">): Promise<string> {
  const canvas = document.createElement("canvas");
  canvas.width = 1080;
  canvas.height = 1920;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Unable to create Canvas 2D context");
  const g = ctx.createLinearGradient(0, 0, 0, 1920);
  g.addColorStop(0, "#0a0c14");
  g.addColorStop(0.5, "#121727");
  g.addColorStop(1, "#07080d");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 1080, 1920);
  const product = scene.productImage ? await loadImage(scene.productImage) : null;
  if (product) {
    ctx.globalAlpha = 0.3;
    ctx.drawImage(product, -100, 200, 1280, 1280);
    ctx.globalAlpha = 1;
    ctx.fillStyle = "rgba(0,0,0,0.45)";
    ctx.fillRect(0, 0, 1080, 1920);
    ctx.save();
    ctx.beginPath();
    ctx.roundRect(90, 360, 900, 880, 32);
    ctx.clip();
    ctx.drawImage(product, 90, 360, 900, 880);
    ctx.restore();
    ctx.strokeStyle = "#ffffff";
    ctx.lineWidth = 3;
    ctx.beginPath();
    ctx.roundRect(90, 360, 900, 880, 32);
    ctx.stroke();
    const tag = [scene.productTitle, scene.productPrice || scene.productTag].filter(Boolean).join(" · ").slice(0, 36);
    if (tag) {
      ctx.font = "bold 24px sans-serif";
      ctx.fillStyle = "#059669";
      ctx.beginPath();
      ctx.roundRect(120, 1160, ctx.measureText(tag).width + 48, 48, 24);
      ctx.fill();
      ctx.fillStyle = "#ffffff";
      ctx.fillText(tag, 144, 1192);
    }
  }
  // The creator header only for a reel told to speak as a creator.
  if (scene.creatorPersona) {
    ctx.fillStyle = "#ffffff";
    ctx.font = "bold 32px sans-serif";
    ctx.fillText(String(scene.creatorPersona.name || "Priya · UGC Creator"), 190, 160);
    ctx.font = "24px sans-serif";
    ctx.fillText("● Product review", 190, 200);
  }
  ctx.fillStyle = "#10b981";
  ctx.fillRect(80, 1330, 120, 8);
  ctx.fillStyle = "#ffffff";
  ctx.font = "bold 30px sans-serif";
  ctx.fillText((scene.beat || "UGC REVIEW").toUpperCase(), 80, 1380);
  ctx.font = "bold 52px sans-serif";
  let y = 1460;
  for (const line of wrap(ctx, scene.caption || scene.narration || scene.beat || "", 900)) {
    if (y > 1750) break;
    ctx.fillText(line, 80, y);
    y += 76;
  }
  return canvas.toDataURL("image/png");
}

export function createCreatorRuntime(o: CreatorRuntimeOptions = {}): PipelineDeps {
  const localOnly = !!o.localOnly;
  const choice: RenderChoice = o.renderWith ?? "auto";

  const writeScript: PipelineDeps["writeScript"] = async ({ plan, beats, signal }) => {
    if (localOnly) {
      try {
        return await writeLocalScript({ topic: plan.topic, seconds: plan.durationSeconds, language: plan.language, beats, brandSnapshot: plan.brandSnapshot, port: await localModelPort(), signal });
      } catch (error) {
        if (!o.manager) throw error;
        return generateCreatorScriptWithAI({
          brief: `${plan.topic}. Write narration and captions in ${plan.language === "te" ? "Telugu script" : "English"}.`,
          formatLabel: "Reel",
          formatAspect: "9:16",
          durationSeconds: plan.durationSeconds,
          style: "cinematic",
          beats,
          manager: o.manager,
          preferConnected: true,
          brandSnapshot: plan.brandSnapshot,
          signal,
        });
      }
    }
    return generateCreatorScriptWithAI({
      brief: plan.language === "te" ? `${plan.topic}. Write every narration and caption in Telugu script (తెలుగు), natural spoken Telugu.` : plan.topic,
      formatLabel: "Reel",
      formatAspect: "9:16",
      durationSeconds: plan.durationSeconds,
      style: "cinematic",
      beats,
      manager: o.manager ?? null,
      brandSnapshot: plan.brandSnapshot,
      signal,
    });
  };

  const generateImage: PipelineDeps["generateImage"] = async (prompt, opts) => {
    if (localOnly && o.productImage) return { url: o.productImage, provider: "selected-reference-image" };
    if (!o.generateImage) throw new Error("No image generator is connected.");
    return o.generateImage(localOnly ? `${prompt}, realistic cinematic style` : prompt, opts);
  };

  // "{base}.{extension}": the output name without its folder, its
  // "browser-reel-" prefix and its extension.
  const downloadName = (outputPath: string, extension: string) => {
    const base = (outputPath.split("/").pop() || "").replace(/^browser-reel-/, "").replace(/\.[^.]*$/, "") || "zem-reel";
    return `${base}.${extension}`;
  };

  // The reel engine. On the desktop only where the page's encoder makes the
  // whole MP4 (with its sound, unless the user asked for this window only):
  // anything else is left to FFmpeg, and the page's recorder is not used.
  // On the web the engine records in real time where it must.
  const browserRender = async (r: RenderRequest): Promise<RenderOutcome | null> => {
    let note: string | undefined;
    if (isDesktop) {
      const support = await webCodecsSupport(1080, 1920);
      if (!support) return null;
      if (!support.audio) {
        if (choice !== "browser") return null;
        note = SILENT_IN_WINDOW;
      }
    }
    const result = await renderZemReel({
      scenes: r.scenes.map((s) => ({ beat: s.beat, caption: s.caption || s.narration, narration: s.narration, durationSeconds: s.durationSeconds, audio: s.audio, visual: s.imageUrl, videoUrl: s.videoUrl, camera: s.camera || "auto" })),
      visuals: r.visuals,
      design: r.design || "showcase",
      transition: r.transition || "slide",
      brand: r.brand ?? {},
      // A chosen track plays ducked under the voice; without one the engine
      // lays its own ambient bed.
      music: typeof r.bgm === "string" || r.bgm instanceof Blob ? r.bgm : null,
      musicVolume: 0.3,
      ambientMusic: !r.bgm,
      realtime: !isDesktop,
      signal: r.signal,
      onProgress: (p) => r.onProgress({ fraction: p.fraction }),
    });
    if (isDesktop) {
      if (result.extension !== "mp4") return null;
      const name = downloadName(r.outputPath, "mp4");
      const saved = await saveCreatorVideo(new Uint8Array(await result.blob.arrayBuffer()), name);
      return { success: true, outputPath: saved, downloadName: name, ...(note ? { note } : {}) };
    }
    return { success: true, outputPath: URL.createObjectURL(result.blob), downloadName: downloadName(r.outputPath, result.extension) };
  };

  // The simple scene renderer, recording in this page.
  const episodeRender = async (r: RenderRequest): Promise<RenderOutcome> => {
    const music = typeof r.bgm === "string" || r.bgm instanceof Blob ? r.bgm : null;
    const out = await renderEpisodeInBrowser({
      scenes: r.scenes.map((s) => ({ imageUrl: s.imageUrl, videoUrl: s.videoUrl, caption: s.caption, narration: s.narration, durationSeconds: s.durationSeconds, audio: s.audio })),
      bgm: music,
      bgmVolume: 0.3,
      generateAmbientBgm: !music,
      signal: r.signal,
      onProgress: (p) => r.onProgress({ sceneIndex: p.sceneIndex, totalScenes: p.totalScenes }),
    });
    return { success: true, outputPath: out.url, downloadName: downloadName(r.outputPath, out.extension) };
  };

  const render: PipelineDeps["render"] = async (r) => {
    try {
      if (choice !== "ffmpeg" && r.engine === "design") {
        const done = await browserRender(r).catch((error) => {
          if (r.signal?.aborted) throw error;
          if (choice === "browser") throw error;
          return null;
        });
        if (done) return done;
      }
      let ffmpegReady = false;
      if (choice !== "browser" && isRenderAvailable()) {
        ffmpegReady = localOnly || !!o.ffmpegPath || !!(await detectFfmpeg(o.ffmpegPath).catch(() => null))?.installed;
      }
      if (ffmpegReady) {
        const out = await renderEpisode({
          scenes: r.scenes.map((s) => ({ imageUrl: s.imageUrl, videoUrl: s.videoUrl, audio: s.audio, durationSeconds: s.durationSeconds, caption: s.caption })),
          outputPath: r.outputPath,
          bgm: o.music ?? null,
          bgmVolume: 0.3,
          generateAmbientBgm: !o.music,
          ffmpegPath: o.ffmpegPath || null,
          signal: r.signal,
          onProgress: (p) => r.onProgress(p),
        });
        return { success: out.success, cancelled: out.cancelled, error: out.error, outputPath: out.outputPath };
      }
      // Neither the page's encoder nor FFmpeg: record in this page. The
      // desktop's recorder stalls, so there the honest answer is a preview.
      if (r.engine === "clips" && !isDesktop && choice !== "ffmpeg" && isBrowserRenderSupported()) return await episodeRender(r);
      return { success: true, isPreviewOnly: true, outputPath: null, note: isDesktop ? BROWSER_NO_RECORD_DESKTOP : BROWSER_NO_RECORD_WEB };
    } catch (error) {
      if (r.signal?.aborted) return { success: false, cancelled: true };
      return { success: false, error: errorText(error) };
    }
  };

  // Scenes that take a moving clip go to the user's own video accounts
  // (then the managed task) unless the run stays on this computer, where
  // only the local motion engine the caller supplies may serve.
  const generateVideo: PipelineDeps["generateVideo"] =
    o.generateVideo ??
    (localOnly
      ? undefined
      : async (prompt, { signal }) =>
          cloudVideo({ prompt, aspectRatio: "9:16", durationSeconds: 6, signal }, videoAccountsOf(o.manager), o.video ?? { managed: managedCreatorVideo() }));

  return {
    writeScript,
    generateImage,
    generateVideo,
    makeTitleCard,
    // On this computer only the voice engine speaks; otherwise the
    // voice-over chain tries the user's speech key, the voice engine and
    // the account service.
    synthesizeVoice: o.synthesizeVoice ?? (localOnly ? localOnlyVoice() : studioVoice(o.manager ?? null)),
    pickMusic: async () => o.music ?? null,
    outputPath: async (fileName) => (isDesktop ? `${await videosFolder()}/${fileName}` : `browser-reel-${fileName}`),
    render,
  };
}
