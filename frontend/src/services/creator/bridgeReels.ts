// The creator pipeline as the bridge's reel worker runs it: everything on
// this computer (local script model, image, voice and motion engines, the
// native renderer), cloud video only when the paired job allows it.
import { blobToDataUrl } from "../../lib/base64";
import { readText } from "../../lib/storage";
import { setEngineRunning, LOCAL_ENGINES } from "../creative/localEngines";
import { readCreativeSettings } from "../creative/creativeSettings";
import { generateCreativeImage, generateLocalMotion, MotionNotReady, probeLocalMotion } from "../creative/generation";
import { synthesizeWithVoiceEngine } from "../voiceEngine/voiceEngineClient";
import type { CreatorPipeline } from "../corvanta/workers";
import { runCreatorPipeline, type PipelineDeps, type PipelineScene } from "./pipeline";
import type { ReelRequest } from "./request";
import { createCreatorRuntime } from "./runtime";
import type { TextModel } from "./script";
import { generateImageToVideo, videoAccountsOf } from "./cloudVideo";

export const FFMPEG_PATH_KEY = "zemra_creator_ffmpeg_path_v1";
export const MOTION_NOT_READY = "The Zem Motion Engine is not ready on this PC. Set it up in Rudadozi DI settings, or approve a connected video provider.";
export const NO_SOURCE_IMAGE = "A source image could not be generated.";

const SHOTS = [
  "Hero establishing shot with a slow physical camera dolly and restrained lateral orbit, revealing natural parallax.",
  "Close-up material/detail shot with a slow physical camera slide and subtle focus pull.",
  "Product hero finish with a slow camera pull-back, leaving clear space for the final caption.",
];
const MOTION_RULES = [
  "Photoreal product footage.",
  "Preserve the product's silhouette, proportions, colour, material, logo and component count.",
  "Animate only physically supported functions.",
  "No flat-photo zooms, slideshows, melting, morphing, invented text, prices or claims.",
];

export function motionPrompt(direction: string, index: number): string {
  return [direction, SHOTS[index % 3], ...MOTION_RULES].filter(Boolean).join(" ");
}

type ImageGenerator = NonNullable<PipelineDeps["generateImage"]>;

// Pictures from the local image engine the creative settings name (probed
// first, and started when it is Zemora's own and not running); none when
// the user switched it off.
export function localImageGenerator(settings = readCreativeSettings()): ImageGenerator | undefined {
  if (settings.localImageEngine === "none") return undefined;
  return async (prompt, o) => {
    const r = await generateCreativeImage({ prompt, provider: "local-sd", aspectRatio: "9:16", localImageUrl: settings.localImageUrl, signal: o?.signal }, null);
    if (!r.success || !r.url) throw new Error(r.error || "Local image generation failed.");
    return { url: r.url, provider: r.provider };
  };
}

async function asDataUrl(source: string, signal?: AbortSignal): Promise<string> {
  if (/^data:image\/(png|jpeg|jpg);base64,/i.test(source)) return source;
  const res = await fetch(source, { signal, credentials: "omit" });
  if (!res.ok) throw new Error(NO_SOURCE_IMAGE);
  const blob = await res.blob();
  return blobToDataUrl(blob, NO_SOURCE_IMAGE);
}

async function seconds(audio: Blob): Promise<number> {
  try {
    const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctx) return 0;
    const ctx = new Ctx();
    try {
      return (await ctx.decodeAudioData(await audio.arrayBuffer())).duration || 0;
    } finally {
      void ctx.close().catch(() => {});
    }
  } catch {
    return 0;
  }
}

export interface BridgeReelDeps {
  manager?: TextModel | null;
  // Stand-ins for the engines, for tests.
  ensureEngine?: (kind: string) => Promise<unknown>;
  generateImage?: ImageGenerator;
  synthesize?: (text: string, language: string) => Promise<Blob>;
  motion?: (o: { image: string; prompt: string; seconds: number; signal?: AbortSignal }) => Promise<{ videoUri: string; route: string }>;
  probeMotion?: (o: { signal?: AbortSignal }) => Promise<unknown>;
  imageToVideo?: typeof generateImageToVideo;
  render?: PipelineDeps["render"];
  outputPath?: PipelineDeps["outputPath"];
}

// The deps of one bridge render: the creator runtime with `localOnly`, and
// the local voice and motion engines in the roles the pipeline asks for.
export function bridgeRuntime(request: Record<string, unknown>, d: BridgeReelDeps = {}): PipelineDeps {
  const mode = request.visualMode === "ai-motion" || request.visualMode === "mixed" ? request.visualMode : "photo-animation";
  const allowCloudVideo = request.allowCloudVideo === true;
  const provider = typeof request.cloudVideoProvider === "string" && request.cloudVideoProvider ? request.cloudVideoProvider : "gemini";
  const productImage = typeof request.productImage === "string" && request.productImage ? request.productImage : null;
  const imageGen = d.generateImage ?? localImageGenerator();
  const runtime = createCreatorRuntime({
    manager: d.manager ?? null,
    ffmpegPath: readText(FFMPEG_PATH_KEY) ?? "",
    localOnly: true,
    // A background job: the native encoder works in its own process, so
    // the window the user is in never draws and encodes frames for it.
    renderWith: "ffmpeg",
    productImage,
    visualMode: mode,
    allowCloudVideo,
    cloudVideoProvider: provider,
    generateImage: imageGen,
    synthesizeVoice: async (text, language) => {
      const audio = await (d.synthesize ?? ((t, l) => synthesizeWithVoiceEngine(t, l, undefined, { allowRemoteFallback: false })))(text, language);
      return { audio, seconds: await seconds(audio), route: "Phonara (may require internet)" };
    },
  });
  if (mode === "photo-animation") return { ...runtime, ...(d.render ? { render: d.render } : {}), ...(d.outputPath ? { outputPath: d.outputPath } : {}) };

  const motion = d.motion ?? ((o) => generateLocalMotion(o));
  const probe = d.probeMotion ?? ((o) => probeLocalMotion(o));
  const generateVideo: PipelineDeps["generateVideo"] = async (prompt, { signal, scene }: { signal?: AbortSignal; scene: PipelineScene }) => {
    const full = motionPrompt(prompt, scene.index);
    let source = scene.productImage || productImage;
    if (!source) {
      if (!imageGen) throw new Error(NO_SOURCE_IMAGE);
      source = (await imageGen(`${prompt}, realistic cinematic style`, { signal })).url;
      if (!source) throw new Error(NO_SOURCE_IMAGE);
    }
    const image = await asDataUrl(source, signal);
    try {
      return await motion({ image, prompt: full, seconds: scene.durationSeconds || 4, signal });
    } catch (error) {
      if (signal?.aborted || !(error instanceof MotionNotReady) || !allowCloudVideo) throw error;
      const cloud = await (d.imageToVideo ?? generateImageToVideo)({ image, prompt: full, seconds: scene.durationSeconds || 6, provider, allowCloudVideo, signal }, videoAccountsOf(d.manager));
      return { videoUri: cloud.videoUri, route: cloud.route, mode: "byok" };
    }
  };
  const prepareMotion: PipelineDeps["prepareMotion"] = allowCloudVideo
    ? undefined
    : async ({ signal }) => {
        try {
          await probe({ signal });
        } catch (error) {
          if (signal?.aborted) throw error;
          throw new Error(`${MOTION_NOT_READY} ${error instanceof Error ? error.message : String(error)}`);
        }
      };
  return { ...runtime, generateVideo, prepareMotion, ...(d.render ? { render: d.render } : {}), ...(d.outputPath ? { outputPath: d.outputPath } : {}) };
}

const LANGS = new Set(["te", "en"]);
const CAPTIONS = new Set(["subtitles", "headline", "off"]);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const strings = (v: unknown) => (Array.isArray(v) ? v.map((x) => (typeof x === "string" ? x : "")) : []);

// The worker's request as the pipeline's: fields are copied as data only.
export function bridgeReelRequest(r: Record<string, unknown>): ReelRequest {
  const language = text(r.language).toLowerCase().startsWith("te") ? "te" : "en";
  return {
    topic: text(r.topic),
    durationSeconds: Math.min(180, Math.max(10, Math.round(Number(r.durationSeconds) || 30))),
    language: LANGS.has(language) ? language : "en",
    format: "reel",
    storyboard: strings(r.storyboard).map((l) => l.trim()).filter(Boolean),
    visualPrompt: text(r.visualPrompt).slice(0, 600),
    productImage: text(r.productImage) || null,
    sceneImages: strings(r.sceneImages),
    overlays: strings(r.overlays),
    cameras: strings(r.cameras),
    captions: CAPTIONS.has(text(r.captions)) ? (text(r.captions) as ReelRequest["captions"]) : "subtitles",
    design: text(r.design) || "showcase",
    transition: text(r.transition) || "slide",
    brandId: text(r.brandId),
    brandSnapshot: r.brandSnapshot && typeof r.brandSnapshot === "object" && !Array.isArray(r.brandSnapshot) ? (r.brandSnapshot as Record<string, unknown>) : null,
    requireMotion: r.requireMotion === true,
    mixedVisuals: r.mixedVisuals === true,
    requireAiScript: r.requireAiScript === true,
    requireVoice: r.requireVoice === true,
    preserveDuration: r.preserveDuration === true,
  };
}

// What the reel worker calls: engines first, then one pipeline run.
export function createBridgeReelPipeline(d: BridgeReelDeps = {}): CreatorPipeline {
  return {
    async ensureEngines(kinds) {
      for (const kind of kinds) {
        if (d.ensureEngine) await d.ensureEngine(kind).catch(() => {});
        else {
          const engine = LOCAL_ENGINES.find((e) => e.engine === kind);
          if (engine) await setEngineRunning(engine, true);
        }
      }
    },
    async run(request, onStep, signal) {
      const result = await runCreatorPipeline(bridgeReelRequest(request), bridgeRuntime(request, d), (s) => onStep({ stage: s.stage, message: s.message }), {
        signal,
        requireAiVisual: request.requireAiVisual === true,
      });
      return { outputPath: result.outputPath ?? undefined, isPreviewOnly: result.isPreviewOnly, report: result.report };
    },
  };
}
