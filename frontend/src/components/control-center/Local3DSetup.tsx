// Where the local 3D runtime lives: the TripoSR environment's Python
// interpreter, its source checkout and the model folder. The desktop checks
// the files when they are saved and says what is missing.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { isDesktop } from "../../lib/runMode";
import { configureLocal3D, local3DStatus, type Local3DConfig, type Local3DStatus } from "../../services/creative/engine3d";
import { LOCAL_DESKTOP_ONLY } from "../../services/lessons/local3d";
import { ErrorBox, Field } from "./studioParts";

export function Local3DStatusLine({ status }: { status: Local3DStatus | null }) {
  if (!status) return <p data-local3d-status="checking">Local 3D runtime: Checking…</p>;
  return (
    <p data-local3d-status={status.configured ? "ready" : "missing"}>
      Local 3D runtime: {status.configured ? "Usable" : "Not set up"} — {status.message}
    </p>
  );
}

export function useLocal3DStatus(): [Local3DStatus | null, () => Promise<Local3DStatus | null>, (s: Local3DStatus) => void] {
  const [status, setStatus] = useState<Local3DStatus | null>(null);
  const refresh = useCallback(async () => {
    if (!isDesktop) {
      const s = { configured: false, message: LOCAL_DESKTOP_ONLY };
      setStatus(s);
      return s;
    }
    try {
      const s = await local3DStatus();
      setStatus(s);
      return s;
    } catch (e) {
      const s = { configured: false, message: errorText(e) };
      setStatus(s);
      return s;
    }
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh]);
  return [status, refresh, setStatus];
}

export function Local3DSetup() {
  const [status, refresh, setStatus] = useLocal3DStatus();
  const [config, setConfig] = useState<Local3DConfig>({ python: "", root: "", weights: "" });
  const [touched, setTouched] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  useEffect(() => {
    if (status?.config && !touched) setConfig(status.config);
  }, [status, touched]);
  const edit = (patch: Partial<Local3DConfig>) => {
    setTouched(true);
    setNote("");
    setConfig((c) => ({ ...c, ...patch }));
  };
  const save = async () => {
    setSaving(true);
    setError("");
    setNote("");
    try {
      const s = await configureLocal3D(config);
      setStatus(s);
      setTouched(false);
      setNote(s.configured ? "Saved." : "Saved, but the runtime is not usable yet.");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="zem-cc-local3d" id="zem-cc-local3d" aria-label="Local 3D setup">
      <h3>Local 3D setup</h3>
      <p className="zem-cc-note">
        Photo-to-3D runs TripoSR on this PC's NVIDIA graphics card. Install it yourself, then name its Python interpreter, its source folder (the one
        holding the tsr package) and the model folder (with config.yaml and model.ckpt). Nothing is downloaded.
      </p>
      <Local3DStatusLine status={status} />
      {isDesktop && (
        <>
          <div className="zem-cc-grid">
            <Field label="Python interpreter">
              <input aria-label="Python interpreter" value={config.python} onChange={(e) => edit({ python: e.target.value })} placeholder="/home/you/triposr/.venv/bin/python" />
            </Field>
            <Field label="TripoSR source folder">
              <input aria-label="TripoSR source folder" value={config.root} onChange={(e) => edit({ root: e.target.value })} placeholder="/home/you/TripoSR" />
            </Field>
            <Field label="Model folder">
              <input aria-label="Model folder" value={config.weights} onChange={(e) => edit({ weights: e.target.value })} placeholder="/home/you/TripoSR/weights" />
            </Field>
          </div>
          <div className="zem-cc-row">
            <button type="button" className="zem-primary-btn" disabled={saving} onClick={() => void save()}>
              {saving ? "Checking…" : "Save"}
            </button>
            <button type="button" disabled={saving} onClick={() => void refresh()}>
              Check again
            </button>
            {note && <span role="status">{note}</span>}
          </div>
          <ErrorBox text={error} />
        </>
      )}
    </section>
  );
}
