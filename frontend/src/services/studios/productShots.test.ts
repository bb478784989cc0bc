import { describe, expect, it } from "vitest";
import { addProduct, generateAnchoredShot, listProducts, NO_ASSET, productShotPrompt, type ProductAsset } from "./productShots";

// The creator service as a recorder of what each route was sent.
function service(answers: Record<string, unknown> = {}) {
  const calls: { method: string; path: string; body: unknown }[] = [];
  const fetcher = (async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname.replace("/api/creator", "");
    const body = init.body instanceof FormData ? [...init.body.keys()] : init.body ? JSON.parse(String(init.body)) : undefined;
    calls.push({ method: init.method ?? "GET", path, body });
    const answer = answers[path];
    if (answer instanceof Response) return answer;
    return Response.json(answer ?? { id: `${path.split("/")[1]}-1` });
  }) as unknown as typeof fetch;
  return { deps: { base: "http://127.0.0.1:9", token: "t", fetcher }, calls };
}

const lamp: ProductAsset = { id: "a7", name: "Brass Lamp", definition_json: JSON.stringify({ description: "hand-polished brass, linen shade" }) };

describe("product shots", () => {
  it.each([
    ["a description in JSON text", lamp, "", 'Professional product photography of "Brass Lamp", hand-polished brass, linen shade, studio lighting, clean background, commercial ad shot'],
    ["no description, an extra direction", { id: "1", name: "Mug" }, " on a marble counter ", 'Professional product photography of "Mug", on a marble counter, studio lighting, clean background, commercial ad shot'],
    ["a plain-text definition", { id: "1", name: "Mug", definition_json: "matte white" }, "", 'Professional product photography of "Mug", matte white, studio lighting, clean background, commercial ad shot'],
  ])("prompt: %s", (_n, asset, extra, expected) => {
    expect(productShotPrompt(asset as ProductAsset, extra)).toBe(expected);
  });

  it("a shot is a task, a picture, a completed task with its cost, a new product version and the asset pointing at it", async () => {
    const s = service({ "/tasks": { id: "task-9" }, "/versions": { id: "ver-3" } });
    const asked: unknown[] = [];
    const shot = await generateAnchoredShot(
      { asset: lamp, prompt: "at dusk", aspectRatio: "4:5" },
      { service: s.deps, generate: async (p, o) => (asked.push([p, o]), { url: "data:image/png;base64,iVBORw0KGgo=", provider: "local-sd", costAmount: 0 }), store: async () => "uploads/brass-lamp-shot.png" },
    );
    expect(asked).toEqual([[expect.stringContaining(", at dusk, studio lighting"), { aspectRatio: "4:5", style: "realistic", referenceImagePath: null }]]);
    expect(s.calls.map((c) => `${c.method} ${c.path}`)).toEqual(["POST /tasks", "POST /tasks/task-9/complete", "POST /versions", "POST /assets/a7/update"]);
    expect(s.calls[0].body).toMatchObject({ taskType: "product_shot", resourceId: "a7", payload_json: { style: "realistic", aspectRatio: "4:5" } });
    expect(s.calls[1].body).toMatchObject({ result_json: { path: "uploads/brass-lamp-shot.png", provider: "local-sd" }, costAmount: 0 });
    expect(s.calls[2].body).toMatchObject({ resourceType: "product", resourceId: "a7", filePath: "uploads/brass-lamp-shot.png" });
    expect(s.calls[3].body).toEqual({ referenceImagePath: "uploads/brass-lamp-shot.png", currentVersionId: "ver-3" });
    expect(shot).toMatchObject({ taskId: "task-9", versionId: "ver-3", path: "uploads/brass-lamp-shot.png" });
  });

  it("a failed picture fails the task with the reason and changes nothing else", async () => {
    const s = service({ "/tasks": { id: "task-4" } });
    await expect(
      generateAnchoredShot({ asset: lamp }, { service: s.deps, generate: async () => Promise.reject(new Error("The Zem Image Engine is unavailable.")) }),
    ).rejects.toThrow("The Zem Image Engine is unavailable.");
    expect(s.calls.map((c) => c.path)).toEqual(["/tasks", "/tasks/task-4/fail"]);
    expect(s.calls[1].body).toEqual({ error_message: "The Zem Image Engine is unavailable." });
  });

  it.each([
    ["no asset", () => generateAnchoredShot({ asset: null }, { generate: async () => ({ url: "x" }) }), NO_ASSET],
    ["no product name", () => addProduct({ name: "  ", files: [] }), "Product name is required."],
    ["no photo", () => addProduct({ name: "Lamp", files: [] }, service().deps), "Select at least one product image to upload."],
  ])("refused before any request: %s", async (_n, run, message) => {
    await expect(run()).rejects.toThrow(message);
  });

  it("a product is its uploaded photo made into an asset; the list keeps only named products", async () => {
    const s = service({ "/uploads": { files: [{ path: "uploads/lamp.jpg" }] }, "/assets": [{ id: "a1", name: "Lamp" }, { id: "a2" }, null] });
    await addProduct({ name: " Lamp ", description: "brass", files: [new File([new Uint8Array([0xff, 0xd8])], "lamp.jpg", { type: "image/jpeg" })] }, s.deps);
    expect(s.calls[0]).toMatchObject({ method: "POST", path: "/uploads", body: ["files"] });
    expect(s.calls[1].body).toEqual({ assetType: "product", name: "Lamp", definition_json: { description: "brass" }, referenceImagePath: "uploads/lamp.jpg", source: "uploaded" });
    expect(await listProducts(s.deps)).toEqual([{ id: "a1", name: "Lamp" }]);
    expect(s.calls[2].path).toBe("/assets");
  });
});
