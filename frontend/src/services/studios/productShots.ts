// Product shots for the ads studio: product photos become product assets of
// the creator service, and each shot is generated anchored to the asset
// (its name and look), recorded as a task with its cost and as a new version
// of the product, which then points at the new picture.
import { creatorService, createProductAsset, uploadProductImages, type ServiceDeps } from "../creator/service";

export const SHOT_STYLES = ["realistic", "studio", "lifestyle", "minimal", "luxury"] as const;
export const SHOT_ASPECTS = ["1:1", "4:5", "9:16", "16:9"] as const;

export const NO_ASSET = "A product asset is required before generating a shot.";

export interface ProductAsset {
  id: string;
  name: string;
  assetType?: string;
  definition_json?: { description?: string } | string | null;
  description?: string;
  referenceImagePath?: string | null;
  currentVersionId?: string | null;
}

export interface GeneratedPicture {
  url: string;
  provider?: string;
  costAmount?: number;
  costCurrency?: string;
}

export type ShotGenerator = (prompt: string, options: { aspectRatio: string; style: string; referenceImagePath?: string | null }) => Promise<GeneratedPicture>;

export interface ShotDeps {
  service?: ServiceDeps;
  generate: ShotGenerator;
  // Keeps a generated picture with the creator service; gives its path there.
  store?: (picture: GeneratedPicture, asset: ProductAsset) => Promise<string>;
}

function description(asset: ProductAsset): string {
  let d = asset.definition_json;
  if (typeof d === "string") {
    try {
      d = JSON.parse(d) as { description?: string };
    } catch {
      d = { description: d as string };
    }
  }
  return String((d as { description?: string } | null)?.description ?? asset.description ?? "").trim();
}

export function productShotPrompt(asset: Pick<ProductAsset, "name" | "definition_json" | "description">, extra = ""): string {
  return [`Professional product photography of "${asset.name}"`, description(asset as ProductAsset), extra.trim(), "studio lighting, clean background, commercial ad shot"].filter(Boolean).join(", ");
}

const uploadedPath = (answer: unknown): string | null => {
  const a = answer as { files?: Array<{ path?: string; url?: string }>; paths?: string[]; path?: string } | null;
  const first = a?.files?.[0]?.path ?? a?.files?.[0]?.url ?? a?.paths?.[0] ?? a?.path;
  return typeof first === "string" && first ? first : null;
};

// Uploads the photos (at least one) and makes the product asset that shots anchor to.
export async function addProduct(input: { name: string; description?: string; files: File[] }, d: ServiceDeps = {}): Promise<ProductAsset> {
  if (!input.name?.trim()) throw new Error("Product name is required.");
  const uploaded = await uploadProductImages(input.files, d);
  return (await createProductAsset({ name: input.name, description: input.description ?? "", referenceImagePath: uploadedPath(uploaded) }, d)) as unknown as ProductAsset;
}

export async function listProducts(d: ServiceDeps = {}): Promise<ProductAsset[]> {
  const list = await creatorService.listAssets({ assetType: "product", limit: 60 }, d);
  return (Array.isArray(list) ? list : []).filter((a) => a && a.id != null && typeof a.name === "string") as unknown as ProductAsset[];
}

// A generated picture that is only in this window is uploaded so the
// product's version points at something the service can serve.
async function storeWithService(picture: GeneratedPicture, asset: ProductAsset, d: ServiceDeps): Promise<string> {
  if (!/^(data|blob):/i.test(picture.url)) return picture.url;
  const blob = await (await fetch(picture.url)).blob();
  const ext = blob.type === "image/jpeg" ? "jpg" : blob.type === "image/webp" ? "webp" : "png";
  const slug = asset.name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "product";
  const path = uploadedPath(await uploadProductImages([new File([blob], `${slug}-shot-${Date.now()}.${ext}`, { type: blob.type || "image/png" })], d));
  if (!path) throw new Error("The creator service did not say where it kept the shot.");
  return path;
}

export interface AnchoredShot {
  taskId: string;
  versionId: string | null;
  path: string;
  url: string;
  prompt: string;
}

export async function generateAnchoredShot(
  { asset, prompt = "", style = "realistic", aspectRatio = "1:1" }: { asset: ProductAsset | null | undefined; prompt?: string; style?: string; aspectRatio?: string },
  deps: ShotDeps,
): Promise<AnchoredShot> {
  if (!asset?.id) throw new Error(NO_ASSET);
  const d = deps.service ?? {};
  const text = productShotPrompt(asset, prompt);
  const task = await creatorService.createTask(
    { taskType: "product_shot", mediaType: "image", resourceId: asset.id, resourceType: "asset", payload_json: { prompt: text, style, aspectRatio } },
    d,
  );
  const taskId = String(task?.id ?? "");
  let picture: GeneratedPicture;
  let path: string;
  try {
    picture = await deps.generate(text, { aspectRatio, style, referenceImagePath: asset.referenceImagePath ?? null });
    if (!picture?.url) throw new Error("The image generator returned no picture.");
    path = await (deps.store ?? ((p, a) => storeWithService(p, a, d)))(picture, asset);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (taskId) await creatorService.failTask(taskId, { error_message: message }, d).catch(() => {});
    throw error;
  }
  const cost = picture.costAmount ?? 0;
  await creatorService.completeTask(taskId, { result_json: { path, provider: picture.provider ?? "" }, costAmount: cost, costCurrency: picture.costCurrency ?? "USD" }, d);
  const version = (await creatorService.recordVersion({ resourceType: "product", resourceId: asset.id, filePath: path, metadata: { prompt: text, style, aspectRatio, taskId } }, d)) as { id?: unknown } | null;
  const versionId = version?.id != null ? String(version.id) : null;
  await creatorService.updateAsset(asset.id, { referenceImagePath: path, ...(versionId ? { currentVersionId: versionId } : {}) }, d);
  return { taskId, versionId, path, url: picture.url, prompt: text };
}
