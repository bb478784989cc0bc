// Pieces the control center's studios share: the line that says whether a
// studio's local engine runs (with its start and stop), file reading, the
// history write that reports what it stored, and media from a local engine.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { blobToDataUrl } from "../../lib/base64";
import { errorText } from "../../lib/invoke";
import { MediaLoader } from "../../lib/mediaLoader";
import { isDesktop } from "../../lib/runMode";
import { LOCAL_ENGINES, probeEngine, statusText, type EngineId, type EngineState } from "../../services/creative/localEngines";
import { saveHistoryEntry, type HistoryEntry } from "../../services/creative/creativeHistory";
import { ensureZemEngine, isZemEngineUrl, stopZemEngine } from "../../services/localRuntime/localRuntime";

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="zem-cc-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

export function Choice({ label, value, options, onChange }: { label: string; value: string; options: ReadonlyArray<readonly [string, string]>; onChange: (v: string) => void }) {
  return (
    <Field label={label}>
      <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function ErrorBox({ text }: { text: string }) {
  return text ? (
    <p role="alert" className="zem-cc-error">
      {text}
    </p>
  ) : null;
}

export const PHOTO_TYPES = "image/png,image/jpeg";

// A picked photo as a data address, PNG or JPEG only.
export async function photoDataUrl(file: File): Promise<string> {
  if (!/^image\/(png|jpeg)$/.test(file.type)) throw new Error("Choose a PNG or JPEG photo under 6 MB.");
  if (file.size > 5_999_950) throw new Error("Choose a PNG or JPEG photo under 6 MB.");
  return blobToDataUrl(file, "The photo could not be read.");
}

// Writes a history entry and says what happened: the vault may be full.
export function keepInHistory(entry: Partial<HistoryEntry>): string {
  const { stored } = saveHistoryEntry(entry);
  return stored.ok ? "Saved to the generation history." : `Not saved to the generation history: ${stored.error}`;
}

// The state of one local engine as a studio needs it: online, or what to do.
// An engine on its own default address can be started and stopped here;
// one the user pointed elsewhere is only checked.
// `offline` says what the studio does while the engine is down, where it
// does more than wait for it.
export function EngineLine({ id, url, onOpenEngines, onState, offline }: { id: EngineId; url?: string; onOpenEngines?: () => void; onState?: (s: EngineState) => void; offline?: string }) {
  const base = LOCAL_ENGINES.find((e) => e.id === id)!;
  const engine = { ...base, url: (url ?? base.url).replace(/\/+$/, "") };
  const [state, setState] = useState<EngineState | null>(null);
  const [working, setWorking] = useState(false);
  const [detail, setDetail] = useState("");
  const probe = useCallback(async () => {
    const s = await probeEngine(engine);
    setState(s);
    onState?.(s);
    return s;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine.url, id]);
  useEffect(() => {
    void probe();
  }, [probe]);
  const managed = isDesktop && !!base.engine && isZemEngineUrl(engine.url, base.engine);
  const act = async (run: boolean) => {
    setWorking(true);
    setDetail("");
    try {
      if (run) await ensureZemEngine(base.engine!);
      else await stopZemEngine(base.engine!);
      const s = await probe();
      if (run && s.status !== "online") setDetail(`${base.name} did not come up: ${s.detail}`);
    } catch (error) {
      setDetail(errorText(error) || (run ? "The engine did not start." : "The engine did not stop."));
    } finally {
      setWorking(false);
    }
  };
  const online = state?.status === "online";
  return (
    <div className="zem-cc-engine" data-studio-engine={id} data-status={state?.status ?? "checking"}>
      <span>
        {base.name}: {state ? statusText(state) : "Checking…"}
      </span>
      {state && !online && (
        <span className="zem-cc-detail">
          {offline ?? (managed ? `Start the ${base.name} to use this studio.` : `Start the ${base.name} at ${engine.url} on this PC, then check again.`)}
        </span>
      )}
      {managed && state && (
        <button type="button" disabled={working} onClick={() => void act(!online)}>
          {working ? "Working…" : online ? `Stop the ${base.name}` : `Start the ${base.name}`}
        </button>
      )}
      <button type="button" disabled={working} onClick={() => void probe()}>
        Check again
      </button>
      {onOpenEngines && (
        <button type="button" onClick={onOpenEngines}>
          Local Engines
        </button>
      )}
      {detail && <span className="zem-cc-detail">{detail}</span>}
    </div>
  );
}

// Media from a local engine or a provider, read into a blob: address the
// element plays; released when the studio shows something else.
export function LoadedMedia({ src, kind, label }: { src: string; kind: "video" | "audio"; label: string }) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    setUrl(null);
    setError("");
    if (src.startsWith("blob:")) {
      setUrl(src);
      return;
    }
    const mine = new MediaLoader({ timeoutMs: 60_000 });
    void mine.load(src).then((r) => {
      if (mine.disposed) return;
      if (r.ok) setUrl(r.url);
      else setError(r.error);
    });
    return () => mine.dispose();
  }, [src]);
  if (error) return <p className="zem-cc-detail">{error}</p>;
  if (!url) return <p className="zem-cc-detail">Loading…</p>;
  return kind === "audio" ? <audio src={url} controls aria-label={label} /> : <video src={url} controls playsInline aria-label={label} />;
}
