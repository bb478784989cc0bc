// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { CreativeGenerationPreferences } from "../creative/creativeSettings";
import type { ImageEngineProbe } from "../creative/localEngines";
import { createStudioImageGenerator } from "./studioImages";
import type { StoryAsset } from "./service";

const PNG64 = btoa(String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...new Array(40).fill(3)));
const prefs = (p: Partial<CreativeGenerationPreferences> = {}): CreativeGenerationPreferences => ({ imageProvider: "auto", localImageEngine: "sd-cpp", localImageUrl: "http://127.0.0.1:7860", useLocalFirst: true, ...p });
const up: ImageEngineProbe = { available: true, engine: "sd-webui", models: [], message: "Ready." };
const down: ImageEngineProbe = { available: false, engine: "none", models: [], message: "The Zem Image Engine is unavailable." };
const assets: StoryAsset[] = [{ name: "Ravi", assetType: "character", definition_json: JSON.stringify({ lockedLook: "tall, red scarf" }) }];

// Records which route each picture went to.
function setup(o: { prefs?: Partial<CreativeGenerationPreferences>; engine?: ImageEngineProbe; illustrate?: (aspect: string) => string | Error; localOnly?: boolean; productImage?: string; assets?: () => Promise<StoryAsset[]> }) {
  const calls: string[] = [];
  const gen = createStudioImageGenerator({
    manager: null,
    localOnly: o.localOnly,
    productImage: o.productImage,
    preferences: () => prefs(o.prefs),
    assets: o.assets ?? (async () => assets),
    ensureLocal: async () => (calls.push("probe"), o.engine ?? down),
    fetcher: (async (_u: RequestInfo | URL, init?: RequestInit) => {
      calls.push(`local ${JSON.parse(String(init?.body)).prompt}`);
      return Response.json({ images: [PNG64] });
    }) as typeof fetch,
    illustrate: (async (req: { prompt: string; aspectRatio?: string; style?: string }) => {
      calls.push(`illustrate ${req.aspectRatio} ${req.style} ${req.prompt}`);
      const out = o.illustrate?.(req.aspectRatio!) ?? "data:image/png;base64," + PNG64;
      if (out instanceof Error) throw out;
      return { url: out, provider: "chatgpt", model: "dall-e-3", prompt: req.prompt, style: "realistic", aspectRatio: req.aspectRatio!, attempts: [] };
    }) as never,
  });
  return { gen, calls };
}

const consistent = 'Ravi walks in Keep these exactly consistent — Character "Ravi": tall, red scarf Style: realistic cinematic. Same style in every scene.';

describe("the studio's scene pictures", () => {
  it.each([
    ["auto, local first, engine up: the local engine", {}, up, null, "local-sd", ["probe", `local ${consistent}`]],
    ["auto, local first, engine down: the connected accounts at 9:16", {}, down, null, "chatgpt", ["probe", `illustrate 9:16 realistic ${consistent}`]],
    ["local first switched off: the accounts only", { useLocalFirst: false }, up, null, "chatgpt", [`illustrate 9:16 realistic ${consistent}`]],
    ["the local engine switched off: the accounts only", { localImageEngine: "none" }, up, null, "chatgpt", [`illustrate 9:16 realistic ${consistent}`]],
    ["9:16 fails: once more at 1:1", { useLocalFirst: false }, up, (a: string) => (a === "9:16" ? new Error("no tall sizes") : "data:image/png;base64," + PNG64), "chatgpt", [`illustrate 9:16 realistic ${consistent}`, `illustrate 1:1 realistic ${consistent}`]],
  ])("%s", async (_name, p, engine, illustrate, provider, calls) => {
    const s = setup({ prefs: p, engine, illustrate: illustrate ?? undefined });
    const out = await s.gen("Ravi walks in");
    expect([out.provider, s.calls]).toEqual([provider, calls]);
  });

  it("reports the first error when both shapes fail, and an explicit local choice fails for good", async () => {
    const both = setup({ prefs: { useLocalFirst: false }, illustrate: (a) => new Error(`failed at ${a}`) });
    await expect(both.gen("x")).rejects.toThrow("failed at 9:16");
    const explicit = setup({ prefs: { imageProvider: "local-sd" }, engine: down });
    await expect(explicit.gen("x")).rejects.toThrow("The Zem Image Engine is unavailable.");
    expect(explicit.calls).toEqual(["probe"]);
  });

  it("asks a missing engine once per run, and reads the saved assets once; a failing list gives none", async () => {
    let reads = 0;
    const s = setup({ engine: down, assets: async () => (reads++, Promise.reject(new Error("offline"))) });
    await s.gen("a");
    await s.gen("b");
    expect(s.calls).toEqual(["probe", "illustrate 9:16 realistic a Style: realistic cinematic. Same style in every scene.", "illustrate 9:16 realistic b Style: realistic cinematic. Same style in every scene."]);
    expect(reads).toBe(1);
  });

  it("on this computer only: the chosen product photo, else the local engine with the prompt as given", async () => {
    expect(await setup({ localOnly: true, productImage: "data:image/png;base64,AAAA" }).gen("x")).toEqual({ url: "data:image/png;base64,AAAA", provider: "selected-reference-image" });
    const s = setup({ localOnly: true, engine: up });
    expect((await s.gen("sofa, realistic cinematic style")).provider).toBe("local-sd");
    expect(s.calls).toEqual(["probe", "local sofa, realistic cinematic style"]);
    await expect(setup({ localOnly: true, engine: down }).gen("x")).rejects.toThrow("The Zem Image Engine is unavailable.");
  });
});
