// The automatic reel: a request becomes a script, one visual per scene, a
// voice-over and a rendered MP4. Hard requirements (motion, an AI script, a
// voice, an AI visual) stop the run with a sentence saying so; soft ones fall
// back and every fallback is written into the report, so a reel that was
// made from title cards never claims to be something else.
import { outputFileName, planScenes, sceneDuration, STORYBOARD_SHOTS, type ReelRequest, type StoryboardScene } from "./request";

export type Stage = "preflight" | "script" | "visual" | "voice" | "render" | "done";
export interface StepEvent {
  stage: Stage;
  message: string;
  sceneIndex?: number;
}

export interface PipelineScene {
  index: number;
  beat: string;
  narration: string;
  caption: string;
  visualPrompt: string;
  durationSeconds: number;
  productImage?: string | null;
  overlay?: string | null;
  camera: string;
  avatarImage?: string | null;
  productTitle?: string;
  productTag?: string;
  productPrice?: string;
  creatorPersona?: ReelRequest["creatorPersona"];
  imageUrl?: string | null;
  videoUrl?: string | null;
  audio?: Blob | string | null;
}

export interface RenderRequest {
  scenes: PipelineScene[];
  outputPath: string;
  bgm: unknown;
  signal?: AbortSignal;
  engine: "design" | "clips";
  visuals: string[];
  design: string;
  transition: string;
  brand: Record<string, unknown> | null;
  onProgress: (p: { fraction?: number; sceneIndex?: number; totalScenes?: number }) => void;
}

export interface RenderOutcome {
  success: boolean;
  cancelled?: boolean;
  error?: string | null;
  outputPath?: string | null;
  isPreviewOnly?: boolean;
  downloadName?: string;
  note?: string;
}

export interface PipelineDeps {
  writeScript?: (a: { plan: ReelRequest; beats: string[]; signal?: AbortSignal }) => Promise<StoryboardScene[]>;
  generateImage?: (prompt: string, o?: { signal?: AbortSignal }) => Promise<{ url: string; provider: string }>;
  generateVideo?: (prompt: string, o: { signal?: AbortSignal; scene: PipelineScene }) => Promise<{ videoUri: string; route: string; mode?: string }>;
  prepareMotion?: (o: { signal?: AbortSignal }) => Promise<void>;
  makeTitleCard?: (scene: PipelineScene) => Promise<string>;
  synthesizeVoice?: (text: string, language: string) => Promise<{ audio: Blob | string | null; seconds: number; route: string }>;
  pickMusic?: (plan: ReelRequest) => Promise<unknown>;
  outputPath: (fileName: string) => Promise<string> | string;
  render: (r: RenderRequest) => Promise<RenderOutcome>;
}

export interface SceneReport {
  index: number;
  beat: string;
  visual: string;
  voice: string;
  fallbacks: string[];
  seconds: number;
  imageUrl: string | null;
  videoUrl: string | null;
  narration: string;
  caption: string;
}

export interface PipelineReport {
  plan: ReelRequest;
  script: string;
  scenes: SceneReport[];
  voice: string;
  music: string;
  render: string;
  outputType: "designed-reel" | "generated-video" | "photo-animation" | "mixed-video-and-photos";
}

export interface PipelineResult {
  outputPath: string | null;
  downloadName?: string;
  scenes: PipelineScene[];
  report: PipelineReport;
  isPreviewOnly: boolean;
}

export const MOTION_ENGINE_MISSING =
  "Motion video requires a connected video generation engine. The local image engine and FFmpeg can only animate still photos. No reel was rendered.";
export const NO_PRODUCT_VISUAL = "The local image engine did not produce a product visual. No reel was rendered.";
export const NO_VISUALS = "The local image engine did not produce any visuals. No reel was rendered.";
export const CANCELLED = "Cancelled.";

export class PipelineError extends Error {
  constructor(
    message: string,
    readonly report: PipelineReport,
  ) {
    super(message);
  }
}

function reason(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function isAbort(error: unknown, signal?: AbortSignal): boolean {
  return !!signal?.aborted || (error instanceof Error && error.name === "AbortError");
}

export async function runCreatorPipeline(
  request: ReelRequest,
  deps: PipelineDeps,
  onStep: (e: StepEvent) => void = () => {},
  { signal, requireAiVisual = false }: { signal?: AbortSignal; requireAiVisual?: boolean } = {},
): Promise<PipelineResult> {
  const plan = request;
  const storyboard = (plan.storyboard ?? []).map((l) => String(l).trim()).filter(Boolean);
  const slots = planScenes(plan.durationSeconds, storyboard.length);
  const report: PipelineReport = { plan, script: "template", scenes: [], voice: "none — captions only", music: "", render: "", outputType: "designed-reel" };
  const fail = (message: string): never => {
    throw new PipelineError(message, report);
  };
  const checkCancel = () => {
    if (signal?.aborted) {
      report.render = "cancelled";
      fail(CANCELLED);
    }
  };
  const designMode = !plan.requireMotion;

  try {
    // 1. Motion.
    if (plan.requireMotion) {
      if (!deps.generateVideo) fail(MOTION_ENGINE_MISSING);
      if (deps.prepareMotion) {
        onStep({ stage: "preflight", message: "Checking the motion video engine…" });
        await deps.prepareMotion({ signal });
      }
    }
    checkCancel();

    // 2. Script.
    let lines: StoryboardScene[];
    if (storyboard.length) {
      onStep({ stage: "script", message: `Using your ${storyboard.length}-line storyboard…` });
      const subject = plan.visualPrompt || plan.topic || plan.productTitle || "the product";
      lines = storyboard.map((line, i) => ({
        beat: slots.beats[i],
        narration: line,
        caption: line,
        visualDirection: `${subject}, ${STORYBOARD_SHOTS[i % 6]}, photorealistic, vertical 9:16, no text, no letters, no comic panels`,
      }));
      report.script = "storyboard";
    } else {
      onStep({ stage: "script", message: `Writing a ${plan.durationSeconds}s script about "${plan.topic}"…` });
      try {
        if (!deps.writeScript) throw new Error("no script writer is connected");
        lines = await deps.writeScript({ plan, beats: slots.beats, signal });
        report.script = "ai";
      } catch (error) {
        checkCancel();
        if (plan.requireAiScript) fail(`AI storyboard unavailable: ${reason(error)}`);
        lines = slots.beats.map((beat) => ({
          beat,
          narration: `${beat}: ${plan.topic}.`,
          caption: `${plan.topic} — ${beat}`,
          visualDirection: `${plan.topic}, ${beat.toLowerCase()}, cinematic vertical shot`,
        }));
        report.script = `template (AI script failed: ${reason(error)})`;
      }
    }
    checkCancel();

    // 3. One visual for a designed reel.
    const sceneImages = (plan.sceneImages ?? []).filter((x): x is string => !!x);
    let designVisual: string | null = null;
    let designRoute = "";
    if (designMode && !plan.mixedVisuals) {
      if (plan.productImage || sceneImages[0]) {
        designVisual = plan.productImage || sceneImages[0]!;
        designRoute = sceneImages.length > 1 ? "your scene pictures" : "product-photo";
      } else if (deps.generateImage) {
        onStep({ stage: "visual", message: "Creating one product visual for the whole reel…" });
        try {
          const img = await deps.generateImage(
            `${plan.topic}. Professional product photograph of the product itself, centered, clean studio or tasteful lifestyle setting, soft natural light, no text, no logos, no letters, no people`,
            { signal },
          );
          designVisual = img.url;
          designRoute = `image:${img.provider}`;
        } catch (error) {
          checkCancel();
          designRoute = `none (${reason(error)})`;
        }
      }
      if (!designVisual && requireAiVisual) fail(NO_PRODUCT_VISUAL);
    }

    // 4–5. Scenes, visuals and voices.
    const scenes: PipelineScene[] = [];
    for (let i = 0; i < slots.count; i++) {
      checkCancel();
      const line = lines[i] ?? lines[lines.length - 1]!;
      const scene: PipelineScene = {
        index: i,
        beat: line.beat || slots.beats[i]!,
        narration: line.narration,
        caption: line.caption,
        visualPrompt: line.visualDirection || `${plan.topic}, cinematic vertical shot`,
        durationSeconds: slots.durations[i]!,
        productImage: plan.sceneImages?.[i] || plan.productImage || null,
        overlay: plan.overlays?.[i] ?? null,
        camera: plan.cameras?.[i] || "auto",
        avatarImage: plan.avatarImage ?? plan.creatorPersona?.avatar ?? null,
        productTitle: plan.productTitle,
        productTag: plan.productTag,
        productPrice: plan.productPrice,
        creatorPersona: plan.creatorPersona,
        imageUrl: null,
        videoUrl: null,
        audio: null,
      };
      const entry: SceneReport = {
        index: i,
        beat: scene.beat,
        visual: "",
        voice: "none",
        fallbacks: [],
        seconds: scene.durationSeconds,
        imageUrl: null,
        videoUrl: null,
        narration: scene.narration,
        caption: scene.caption,
      };
      const last = i === slots.count - 1;
      if (plan.mixedVisuals && (i === 0 || last)) {
        let still = plan.sceneImages?.[i] || plan.productImage || null;
        if (!still && deps.generateImage) {
          try {
            still = (await deps.generateImage(scene.visualPrompt, { signal })).url;
          } catch (error) {
            checkCancel();
            entry.fallbacks.push(`image failed: ${reason(error)}`);
          }
        }
        if (!still) fail(`Scene ${i + 1} needs a still image to render the mixed reel.`);
        scene.imageUrl = still;
        entry.visual = "image:mixed-still";
      } else if (designMode && !plan.mixedVisuals) {
        scene.imageUrl = plan.sceneImages?.[i] || designVisual;
        entry.visual = plan.sceneImages?.[i] ? "your scene pictures" : designRoute || "brand design";
        // Without any picture a renderer that needs one per scene gets a
        // designed title card rather than a hole.
        if (!scene.imageUrl && deps.makeTitleCard) {
          scene.imageUrl = await deps.makeTitleCard(scene);
          entry.visual = "card";
          entry.fallbacks.push(`no visual: ${designRoute || "no image generator"}`);
        }
      } else {
        onStep({ stage: "visual", message: `Scene ${i + 1}: getting a visual…`, sceneIndex: i });
        let videoError = "no video generator";
        if (deps.generateVideo) {
          try {
            const v = await deps.generateVideo(scene.visualPrompt, { signal, scene });
            scene.videoUrl = v.videoUri;
            entry.visual = `video:${v.route}`;
          } catch (error) {
            checkCancel();
            videoError = reason(error);
            entry.fallbacks.push(`video failed: ${videoError}`);
          }
        }
        if (!scene.videoUrl) {
          if (plan.requireMotion) fail(`Motion video unavailable: ${videoError}. No photo animation was substituted.`);
          try {
            if (!deps.generateImage) throw new Error("no image generator");
            const img = await deps.generateImage(scene.visualPrompt, { signal });
            scene.imageUrl = img.url;
            entry.visual = `image:${img.provider}`;
          } catch (error) {
            checkCancel();
            entry.fallbacks.push(`image failed: ${reason(error)}`);
            scene.imageUrl = deps.makeTitleCard ? await deps.makeTitleCard(scene) : null;
            entry.visual = "card";
          }
        }
      }
      checkCancel();

      let voiceSeconds = 0;
      if (scene.narration && (deps.synthesizeVoice || plan.requireVoice)) {
        onStep({ stage: "voice", message: `Scene ${i + 1}: voice-over…`, sceneIndex: i });
        try {
          if (!deps.synthesizeVoice) throw new Error("no voice engine is connected");
          const v = await deps.synthesizeVoice(scene.narration, plan.language);
          if (!v?.audio) {
            if (plan.requireVoice) fail("Narration unavailable: no audio returned.");
            entry.fallbacks.push("voice: no audio returned");
          } else {
            scene.audio = v.audio;
            voiceSeconds = v.seconds;
            entry.voice = v.route;
          }
        } catch (error) {
          if (error instanceof PipelineError) throw error;
          checkCancel();
          if (plan.requireVoice) fail(`Narration unavailable: ${reason(error)}`);
          entry.fallbacks.push(`voice failed: ${reason(error)}`);
        }
      }
      if (!plan.preserveDuration) scene.durationSeconds = sceneDuration(slots.durations[i]!, voiceSeconds || null);

      // 6. Captions.
      if (plan.captions === "off") scene.caption = "";
      else if (plan.captions === "headline") scene.caption = scene.overlay || "";

      entry.seconds = scene.durationSeconds;
      entry.imageUrl = scene.imageUrl ?? null;
      entry.videoUrl = scene.videoUrl ?? null;
      entry.caption = scene.caption;
      scenes.push(scene);
      report.scenes.push(entry);
    }

    // 7. What kind of reel this is.
    const videos = scenes.filter((s) => s.videoUrl).length;
    report.outputType = designMode && !plan.mixedVisuals ? "designed-reel" : videos === scenes.length ? "generated-video" : videos === 0 ? "photo-animation" : "mixed-video-and-photos";
    if (requireAiVisual && !designMode && report.scenes.every((s) => s.visual === "card")) fail(NO_VISUALS);
    report.voice = scenes.some((s) => s.audio) ? "Zem Voice Engine" : "none — captions only";

    // 8. Music.
    let bgm: unknown = null;
    try {
      bgm = deps.pickMusic ? await deps.pickMusic(plan) : null;
    } catch {
      bgm = null;
    }
    report.music = bgm ? "licensed track ducked under the voice-over" : "Zemora generated ambient bed";
    checkCancel();

    // 9. Render.
    onStep({ stage: "render", message: "Editing: clips, voice, music and captions…" });
    const outputPath = await deps.outputPath(outputFileName(plan.topic));
    const engine = designMode && !plan.mixedVisuals ? "design" : "clips";
    const brandName = plan.brandSnapshot && typeof plan.brandSnapshot.name === "string" && plan.brandSnapshot.name ? plan.brandSnapshot : null;
    const outcome = await deps.render({
      scenes,
      outputPath,
      bgm,
      signal,
      engine,
      visuals: designVisual ? [designVisual] : sceneImages,
      design: plan.design || "showcase",
      transition: plan.transition || "slide",
      brand: brandName ?? (plan.productTitle ? { name: plan.productTitle } : null),
      onProgress: (p) => {
        if (p.fraction !== undefined) onStep({ stage: "render", message: `Designing and encoding the reel… ${Math.round(p.fraction * 100)}%` });
        else if (p.sceneIndex !== undefined) onStep({ stage: "render", message: `Rendering scene ${p.sceneIndex + 1}/${p.totalScenes ?? scenes.length}…`, sceneIndex: p.sceneIndex });
      },
    });

    // 10. Outcome.
    if (outcome.cancelled || signal?.aborted) {
      report.render = "cancelled";
      fail("Render cancelled.");
    }
    if (!outcome.success) {
      report.render = `failed: ${outcome.error || "unknown error"}`;
      fail(`Render failed: ${outcome.error || "unknown error"}`);
    }
    if (outcome.isPreviewOnly) {
      report.render = "preview_ready";
      onStep({ stage: "done", message: "Preview ready in studio!" });
      return { outputPath: null, downloadName: outcome.downloadName, scenes, report, isPreviewOnly: true };
    }
    if (!outcome.outputPath) {
      report.render = "failed: no output file";
      fail("Render completed without an output file path.");
    }
    report.render = "done";
    onStep({ stage: "done", message: `Saved ${outcome.outputPath}` });
    return { outputPath: outcome.outputPath!, downloadName: outcome.downloadName, scenes, report, isPreviewOnly: false };
  } catch (error) {
    if (error instanceof PipelineError) throw error;
    if (isAbort(error, signal)) {
      report.render = "cancelled";
      throw new PipelineError(CANCELLED, report);
    }
    throw new PipelineError(reason(error), report);
  }
}
