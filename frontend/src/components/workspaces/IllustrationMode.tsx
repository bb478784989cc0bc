import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { generateIllustration, ILLUSTRATION_STYLES, type IllustrationResult } from "../../services/creative/generation";
import { readCreativeSettings, saveCreativeSettings } from "../../services/creative/creativeSettings";
import { accountManager } from "../../services/providers/AccountManager";
import { customOriginNote, getProvider, supportsCapability, unreachedOrigin } from "../../services/providers/catalogue";
import { reachableOrigins } from "../../lib/pagePolicy";
import { isDesktop } from "../../lib/runMode";
import { AllowOriginAction } from "../core/AllowOriginAction";
import { FileConverter } from "../creator/FileConverter";
import "../creator/creator.css";

const STYLE_LABELS: Record<string, string> = { flat: "Flat vector", realistic: "Realistic", "3d": "3D render", sketch: "Sketch", icon: "Icon" };
const ASPECTS: ReadonlyArray<[string, string]> = [
  ["1:1", "Square 1:1"],
  ["16:9", "Landscape 16:9"],
  ["9:16", "Portrait 9:16"],
];

// The connected accounts that can draw, by provider.
function imageProviders(): string[] {
  const ids = accountManager()
    .getAll()
    .filter((a) => supportsCapability(getProvider(a.provider), "image-generation"))
    .map((a) => a.provider);
  return [...new Set(ids)];
}

const isAddress = (v: string) => !v.trim() || /^https?:\/\/[^\s/]+/i.test(v.trim());

// The addresses of the image services that have none built in.
function ImageServices() {
  const [free, setFree] = useState(() => readCreativeSettings().freeImageServiceUrl);
  const [nvidia, setNvidia] = useState(() => readCreativeSettings().nvidiaImageUrl);
  const [status, setStatus] = useState<string | null>(null);
  const [reachable, setReachable] = useState<string[]>([]);
  useEffect(() => {
    void reachableOrigins()
      .then(setReachable)
      .catch(() => setReachable([]));
  }, []);
  // A remote address the page policy does not admit yet is named, with the
  // desktop's own question to allow it.
  const unreached = [free, nvidia].filter((a) => isAddress(a) && a.trim()).map((a) => ({ origin: unreachedOrigin(a.trim(), reachable), note: customOriginNote(a.trim(), reachable, isDesktop) }));
  const save = () => {
    if (!isAddress(free) || !isAddress(nvidia)) {
      setStatus("Each address must start with http:// or https://, or stay empty.");
      return;
    }
    const out = saveCreativeSettings({ ...readCreativeSettings(), freeImageServiceUrl: free.trim(), nvidiaImageUrl: nvidia.trim() });
    setStatus(out.stored.ok ? "Image service addresses saved." : `Not saved: ${out.stored.error}`);
  };
  return (
    <details className="zem-creator-import">
      <summary>Image services</summary>
      <p className="zem-creator-note">Connected image accounts are set up in Settings. These services have no built-in address; each is used only once you set one.</p>
      <label className="zem-creator-field">
        <span>Free image service address</span>
        <input aria-label="Free image service address" value={free} onChange={(e) => setFree(e.target.value)} placeholder="https://…" />
      </label>
      <label className="zem-creator-field">
        <span>NVIDIA image address</span>
        <input aria-label="NVIDIA image address" value={nvidia} onChange={(e) => setNvidia(e.target.value)} placeholder="https://…" />
      </label>
      <button type="button" onClick={save}>
        Save addresses
      </button>
      {status && <p role="status">{status}</p>}
      {unreached.map(
        (u) =>
          u.origin &&
          u.note && (
            <div key={u.origin}>
              <p className="zem-creator-note">{u.note}</p>
              <AllowOriginAction origin={u.origin} />
            </div>
          ),
      )}
    </details>
  );
}

function IllustrationMaker() {
  const [prompt, setPrompt] = useState("");
  const [style, setStyle] = useState("flat");
  const [aspectRatio, setAspectRatio] = useState("1:1");
  const [provider, setProvider] = useState("auto");
  const [providers, setProviders] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<IllustrationResult | null>(null);
  const [failovers, setFailovers] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const m = accountManager();
    let live = true;
    void m
      .whenReady()
      .catch(() => {})
      .then(() => live && setProviders(imageProviders()));
    const off = m.subscribe(() => setProviders(imageProviders()));
    return () => {
      live = false;
      off();
    };
  }, []);

  async function make() {
    if (busy) return;
    setBusy(true);
    setError(null);
    setResult(null);
    setFailovers([]);
    try {
      const out = await generateIllustration(
        {
          prompt,
          style,
          aspectRatio,
          provider,
          onFailover: (f) => setFailovers((list) => [...list, `${getProvider(f.from)?.label ?? f.from} failed (${f.reason}); trying ${getProvider(f.to)?.label ?? f.to}.`]),
        },
        accountManager(),
      );
      setResult(out);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <section className="zem-creator" aria-label="Illustration">
      <h2>Illustration</h2>
      <label className="zem-creator-field">
        <span>What should the picture show?</span>
        <textarea aria-label="Illustration prompt" rows={3} value={prompt} onChange={(e) => setPrompt(e.target.value)} disabled={busy} />
      </label>
      <div className="zem-creator-row">
        <label>
          Style{" "}
          <select aria-label="Illustration style" value={style} onChange={(e) => setStyle(e.target.value)} disabled={busy}>
            {Object.keys(ILLUSTRATION_STYLES).map((s) => (
              <option key={s} value={s}>
                {STYLE_LABELS[s] ?? s}
              </option>
            ))}
          </select>
        </label>
        <label>
          Shape{" "}
          <select aria-label="Illustration shape" value={aspectRatio} onChange={(e) => setAspectRatio(e.target.value)} disabled={busy}>
            {ASPECTS.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <label>
          Provider{" "}
          <select aria-label="Image provider" value={provider} onChange={(e) => setProvider(e.target.value)} disabled={busy}>
            <option value="auto">Automatic (your connected accounts)</option>
            {providers.map((p) => (
              <option key={p} value={p}>
                {getProvider(p)?.label ?? p}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => void make()} disabled={busy || !prompt.trim()}>
          {busy ? "Generating…" : "Generate illustration"}
        </button>
      </div>
      {providers.length === 0 && <p className="zem-creator-note">No image-capable account is connected yet. Connect ChatGPT or NVIDIA NIM in Settings, or set an image service address below.</p>}
      {failovers.length > 0 && (
        <ul aria-label="Provider failovers" className="zem-creator-note">
          {failovers.map((f, i) => (
            <li key={i}>{f}</li>
          ))}
        </ul>
      )}
      {error && (
        <p className="zem-creator-error" role="alert">
          {error}
        </p>
      )}
      {result && (
        <figure className="zem-creator-output" data-testid="illustration-result">
          <img src={result.url} alt="Generated illustration" style={{ maxWidth: "100%", maxHeight: 480 }} />
          <figcaption>
            Made with {getProvider(result.provider)?.label ?? result.provider} · {result.model}
          </figcaption>
        </figure>
      )}
      <ImageServices />
    </section>
  );
}

export default function IllustrationMode() {
  return (
    <div className="zem-fullbleed" data-mode-screen="illustration">
      <IllustrationMaker />
      <FileConverter />
    </div>
  );
}
