// The image studio: a prompt through the creative image engine, the result
// shown and kept in the generation history.
import { useState } from "react";
import { errorText } from "../../lib/invoke";
import type { CreativeSettings } from "../../services/creative/creativeSettings";
import { safeMediaSrc } from "../../lib/safeUrls";
import { studioImage, usesLocalImageEngine } from "./imageRoute";
import { Choice, EngineLine, ErrorBox, Field, keepInHistory } from "./studioParts";

const STYLES = ["Photorealistic", "3D Render", "Anime Noir", "Cinematic", "Cyberpunk", "Watercolor"] as const;
const ASPECTS = ["16:9", "9:16", "1:1", "4:3"] as const;
const MODELS = ["auto", "flux.2-klein-4b", "flux.1-schnell", "dall-e-3", "dall-e-2", "sdxl-local"] as const;
const pairs = (v: readonly string[]) => v.map((x) => [x, x] as const);

interface Shown {
  src: string | null;
  model: string;
  filePath?: string;
  saved: string;
}

export function ImageStudio({ settings, onOpenEngines }: { settings: CreativeSettings; onOpenEngines: () => void }) {
  const [prompt, setPrompt] = useState("");
  const [style, setStyle] = useState<string>(STYLES[0]);
  const [aspect, setAspect] = useState<string>("16:9");
  const [model, setModel] = useState<string>(settings.imageModel && MODELS.includes(settings.imageModel as (typeof MODELS)[number]) ? settings.imageModel : "auto");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [trace, setTrace] = useState<string[]>([]);
  const [shown, setShown] = useState<Shown | null>(null);

  const generate = async () => {
    const text = prompt.trim();
    if (!text || busy) return;
    setBusy(true);
    setError("");
    setTrace([]);
    setShown(null);
    try {
      const r = await studioImage(settings, { prompt: `${text}, ${style.toLowerCase()} style`, aspectRatio: aspect, model });
      setTrace(r.diagnostics);
      if (r.success && r.url) {
        const label = `${r.provider}:${r.model}`;
        const saved = settings.saveHistory
          ? keepInHistory({
              type: "image",
              prompt: text,
              mediaUrl: r.url,
              model: label,
              parameters: { style, aspectRatio: aspect, durationMs: r.durationMs, candidatesTried: r.candidatesTried },
            })
          : "";
        setShown({ src: safeMediaSrc(r.url), model: label, saved });
      } else setError(r.error || "Image generation failed across configured providers.");
    } catch (e) {
      setError(errorText(e) || "Image generation failed across configured providers.");
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="zem-cc-studio" aria-label="Image Studio">
      {usesLocalImageEngine(settings) && <EngineLine id="sd-cpp" url={settings.localImageUrl} onOpenEngines={onOpenEngines} offline="Start it to make pictures on this computer; until then your connected image accounts make them." />}
      <Field label="Image prompt">
        <textarea aria-label="Image prompt" rows={3} value={prompt} onChange={(e) => setPrompt(e.target.value)} placeholder="A lighthouse on a cliff at dawn" />
      </Field>
      <div className="zem-cc-grid">
        <Choice label="Style preset" value={style} options={pairs(STYLES)} onChange={setStyle} />
        <Choice label="Aspect ratio" value={aspect} options={pairs(ASPECTS)} onChange={setAspect} />
        <Choice label="Model" value={model} options={pairs(MODELS)} onChange={setModel} />
      </div>
      <div className="zem-cc-row">
        <button type="button" className="zem-primary-btn" disabled={busy || !prompt.trim()} onClick={() => void generate()}>
          {busy ? "Generating…" : "Generate image"}
        </button>
      </div>
      <ErrorBox text={error} />
      {trace.length > 0 && <p className="zem-cc-detail">Fallback trace: {trace.join(" → ")}</p>}
      {shown && (
        <figure className="zem-cc-result" data-image-result>
          {shown.src ? <img src={shown.src} alt={prompt} /> : <p className="zem-cc-detail">The image cannot be shown here.</p>}
          <figcaption>
            {shown.model}
            {shown.filePath ? ` · ${shown.filePath}` : ""}
            {shown.saved ? ` · ${shown.saved}` : ""}
          </figcaption>
        </figure>
      )}
    </section>
  );
}
