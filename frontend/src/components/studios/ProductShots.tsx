// The ads studio's "Product Shots" room: product photos uploaded to the
// creator service as products, and promotional shots generated anchored to
// the chosen product.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { safeMediaSrc } from "../../lib/safeUrls";
import { readCreativeSettings } from "../../services/creative/creativeSettings";
import { generateImage, localImageCandidate } from "../../services/creative/generation";
import { fetchMediaBlobUrl } from "../../services/creator/service";
import { generateProductHooks } from "../../services/orchestration/productHooks";
import { addProduct, generateAnchoredShot, listProducts, SHOT_ASPECTS, SHOT_STYLES, type ProductAsset, type ShotGenerator } from "../../services/studios/productShots";

export const NO_IMAGE_ENGINE = "No local image engine is set up. Choose one in Creator → Settings to make product shots.";

// Shots come from the local image engine the creative settings name.
export const localShotGenerator: ShotGenerator = async (prompt, { aspectRatio }) => {
  const settings = readCreativeSettings();
  if (settings.localImageEngine === "none") throw new Error(NO_IMAGE_ENGINE);
  const r = await generateImage({ prompt, aspectRatio, candidates: [localImageCandidate(settings.localImageUrl)] });
  if (!r.success || !r.url) throw new Error(r.error || "Local image generation failed.");
  return { url: r.url, provider: r.provider, costAmount: 0 };
};

// The five A/B hook variants for a product, each copyable as text. Nothing
// here was measured, and each variant says so.
export function ProductHooksPanel({ initialName = "" }: { initialName?: string }) {
  const [name, setName] = useState(initialName);
  const [category, setCategory] = useState("");
  const [benefit, setBenefit] = useState("");
  const [audience, setAudience] = useState("");
  const [copied, setCopied] = useState<{ id: string; text: string; error: boolean } | null>(null);
  const hooks = generateProductHooks({ name, category, primaryBenefit: benefit, targetAudience: audience });
  const copy = async (id: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied({ id, text: "Copied.", error: false });
    } catch {
      setCopied({ id, text: "The clipboard is not available; nothing was copied.", error: true });
    }
  };
  return (
    <section data-product-hooks aria-label="Product hooks">
      <h3>Hook variants</h3>
      <fieldset className="zem-studio-row">
        <legend>The product</legend>
        <input aria-label="Name for hooks" value={name} onChange={(e) => setName(e.target.value)} placeholder="Product name" />
        <input aria-label="Category for hooks" value={category} onChange={(e) => setCategory(e.target.value)} placeholder="Category" />
        <input aria-label="Benefit for hooks" value={benefit} onChange={(e) => setBenefit(e.target.value)} placeholder="Main benefit" />
        <input aria-label="Audience for hooks" value={audience} onChange={(e) => setAudience(e.target.value)} placeholder="Who it is for" />
      </fieldset>
      <ol className="zem-studio-hooks">
        {hooks.map((h) => {
          const text = `${h.title} — ${h.abTestTag}\nScript: ${h.scriptLine}\nOverlay: ${h.visualOverlay}\nCamera: ${h.cameraDirective}`;
          return (
            <li key={h.id} data-hook={h.id}>
              <strong>{h.title}</strong> · {h.abTestTag}
              <p data-hook-script>{h.scriptLine}</p>
              <p>
                Overlay: {h.visualOverlay} · Camera: {h.cameraDirective}
              </p>
              <p>Estimated CTR lift: {h.estimatedCtrLift}</p>
              <button type="button" aria-label={`Copy ${h.title}`} onClick={() => void copy(h.id, text)}>
                Copy
              </button>
              {copied?.id === h.id && <span role={copied.error ? "alert" : "status"}> {copied.text}</span>}
            </li>
          );
        })}
      </ol>
    </section>
  );
}

export function ProductShotsRoom({ generate = localShotGenerator }: { generate?: ShotGenerator }) {
  const [products, setProducts] = useState<ProductAsset[]>([]);
  const [chosen, setChosen] = useState("");
  const [name, setName] = useState("");
  const [about, setAbout] = useState("");
  const [files, setFiles] = useState<File[]>([]);
  const [prompt, setPrompt] = useState("");
  const [style, setStyle] = useState<string>(SHOT_STYLES[0]);
  const [aspect, setAspect] = useState<string>(SHOT_ASPECTS[0]);
  const [busy, setBusy] = useState<"" | "adding" | "shooting">("");
  const [error, setError] = useState<string | null>(null);
  const [shot, setShot] = useState<{ src: string; prompt: string } | null>(null);

  const refresh = async () => {
    try {
      const list = await listProducts();
      setProducts(list);
      setChosen((c) => c || list[0]?.id || "");
    } catch (e) {
      setError(errorText(e));
    }
  };
  useEffect(() => {
    void refresh();
  }, []);
  // A shot held as a blob is released when it is replaced or the room closes.
  useEffect(() => () => void (shot?.src.startsWith("blob:") && URL.revokeObjectURL(shot.src)), [shot]);

  const add = async () => {
    setBusy("adding");
    setError(null);
    try {
      const asset = await addProduct({ name, description: about, files });
      setName("");
      setAbout("");
      setFiles([]);
      setProducts((list) => [asset, ...list.filter((p) => p.id !== asset.id)]);
      setChosen(asset.id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy("");
    }
  };

  const make = async () => {
    setBusy("shooting");
    setError(null);
    try {
      const asset = products.find((p) => p.id === chosen);
      const r = await generateAnchoredShot({ asset, prompt, style, aspectRatio: aspect }, { generate });
      const inline = safeMediaSrc(r.url);
      const src = inline && !inline.startsWith("http") ? inline : await fetchMediaBlobUrl(r.path);
      setShot({ src, prompt: r.prompt });
      setProducts((list) => list.map((p) => (p.id === asset?.id ? { ...p, referenceImagePath: r.path, currentVersionId: r.versionId } : p)));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy("");
    }
  };

  return (
    <div data-product-shots>
      <fieldset className="zem-studio-row">
        <legend>Add a product</legend>
        <input aria-label="Product name" value={name} onChange={(e) => setName(e.target.value)} placeholder="Product name" />
        <input aria-label="Product description" value={about} onChange={(e) => setAbout(e.target.value)} placeholder="Material, colour, what it does" />
        <input aria-label="Product photos" type="file" accept="image/png,image/jpeg,image/webp" multiple onChange={(e) => setFiles([...(e.target.files ?? [])])} />
        <button type="button" disabled={!!busy} onClick={() => void add()}>
          {busy === "adding" ? "Uploading…" : "Add product"}
        </button>
      </fieldset>
      <fieldset className="zem-studio-row">
        <legend>Make a shot</legend>
        <select aria-label="Product" value={chosen} onChange={(e) => setChosen(e.target.value)}>
          {!products.length && <option value="">No products yet</option>}
          {products.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <input aria-label="Shot direction" value={prompt} onChange={(e) => setPrompt(e.target.value)} placeholder="On a marble counter, morning light" />
        <select aria-label="Style" value={style} onChange={(e) => setStyle(e.target.value)}>
          {SHOT_STYLES.map((s) => (
            <option key={s}>{s}</option>
          ))}
        </select>
        <select aria-label="Aspect ratio" value={aspect} onChange={(e) => setAspect(e.target.value)}>
          {SHOT_ASPECTS.map((s) => (
            <option key={s}>{s}</option>
          ))}
        </select>
        <button type="button" disabled={!!busy} onClick={() => void make()}>
          {busy === "shooting" ? "Generating…" : "Generate shot"}
        </button>
      </fieldset>
      {error && <p className="zem-studio-error">{error}</p>}
      {(() => {
        const product = products.find((p) => p.id === chosen);
        return <ProductHooksPanel key={product?.id ?? ""} initialName={product?.name ?? ""} />;
      })()}
      {shot && (
        <figure data-product-shot>
          <img src={shot.src} alt={`Product shot: ${shot.prompt}`} style={{ maxWidth: 360 }} />
          <figcaption>{shot.prompt}</figcaption>
        </figure>
      )}
    </div>
  );
}
