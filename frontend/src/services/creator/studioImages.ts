// The studio's scene pictures. A run that may use the network keeps every
// prompt consistent with the user's saved assets, tries the preferred
// local engine first when the preferences say so, then the illustration
// adapter over the connected image accounts at 9:16 and once more at 1:1.
// A run that stays on this computer uses the chosen product photo or the
// local image engine only.
import { errorText } from "../../lib/invoke";
import { generateCreativeImage, generateIllustration, type ImageAccounts } from "../creative/generation";
import { readCreativeGenerationPreferences, type CreativeGenerationPreferences } from "../creative/creativeSettings";
import { ensureLocalImageEngine, type ImageEngineProbe } from "../creative/localEngines";
import type { PipelineDeps } from "./pipeline";
import { applyConsistency, consistencyAssets, type StoryAsset } from "./service";

export const LOCAL_IMAGE_FAILED = "Local image generation failed.";
export const STUDIO_STYLE = "realistic cinematic";

type ImageGenerator = NonNullable<PipelineDeps["generateImage"]>;

export interface StudioImageOptions {
  manager: ImageAccounts | null;
  localOnly?: boolean;
  productImage?: string | null;
  // Stand-ins for tests and callers that hold their own.
  preferences?: () => CreativeGenerationPreferences;
  assets?: () => Promise<StoryAsset[]>;
  ensureLocal?: (url: string) => Promise<ImageEngineProbe>;
  illustrate?: typeof generateIllustration;
  fetcher?: typeof fetch;
}

function explicitLocal(p: CreativeGenerationPreferences): boolean {
  return p.imageProvider === "local-sd" || p.imageProvider === "sd-cpp";
}

function localFirst(p: CreativeGenerationPreferences): boolean {
  return explicitLocal(p) || (p.imageProvider === "auto" && p.useLocalFirst && p.localImageEngine !== "none");
}

export function createStudioImageGenerator(o: StudioImageOptions): ImageGenerator {
  const prefs = o.preferences ?? readCreativeGenerationPreferences;
  const ensureLocal = o.ensureLocal ?? ((url: string) => ensureLocalImageEngine(url));
  const illustrate = o.illustrate ?? generateIllustration;
  // Read once per run; a failure gives none.
  let assets: Promise<StoryAsset[]> | null = null;
  const savedAssets = () => (assets ??= (o.assets ?? (() => consistencyAssets()))().catch(() => []));
  // An engine that was not there for one scene is not asked again in this
  // run unless the user chose it explicitly.
  let localDown: string | null = null;

  const local = async (prompt: string, p: CreativeGenerationPreferences, signal?: AbortSignal) => {
    const r = await generateCreativeImage(
      { prompt, provider: "local-sd", aspectRatio: "9:16", localImageUrl: p.localImageUrl, localImageEngine: p.localImageEngine, signal },
      null,
      { ensureLocal, fetcher: o.fetcher },
    );
    if (!r.success || !r.url) throw new Error(r.error || LOCAL_IMAGE_FAILED);
    return { url: r.url, provider: r.provider };
  };

  return async (prompt, opts) => {
    const signal = opts?.signal;
    const p = prefs();
    if (o.localOnly) {
      if (o.productImage) return { url: o.productImage, provider: "selected-reference-image" };
      return local(prompt, p, signal);
    }
    const full = applyConsistency(prompt, { sceneText: prompt, assets: await savedAssets(), style: STUDIO_STYLE });
    if (localFirst(p) && (explicitLocal(p) || !localDown)) {
      try {
        return await local(full, p, signal);
      } catch (error) {
        if (signal?.aborted || explicitLocal(p)) throw error;
        localDown = errorText(error);
      }
    }
    let first: unknown;
    for (const aspectRatio of ["9:16", "1:1"]) {
      try {
        const img = await illustrate({ prompt: full, style: "realistic", aspectRatio, signal }, o.manager, { fetcher: o.fetcher });
        return { url: img.url, provider: img.provider };
      } catch (error) {
        if (signal?.aborted) throw error;
        first ??= error;
      }
    }
    throw first instanceof Error ? first : new Error(errorText(first));
  };
}
