// Choosing, downloading and starting a local model, with the machine's
// hardware deciding what is offered.
import { useCallback, useEffect, useRef, useState } from "react";
import { confirmDialog } from "../../lib/dialogs";
import { errorText } from "../../lib/invoke";
import { isDesktop } from "../../lib/runMode";
import { formatBytes, listSelectableModels, recommendModel, type CatalogEntry, type HardwareReport } from "../../services/localRuntime/catalogue";
import { LocalRuntimeManager, savedModelLabel, type DownloadedModel, type SavedModelInfo } from "../../services/localRuntime/localRuntime";
import { accountManager } from "../../services/providers/AccountManager";
import { usageLog } from "../../services/session/usageLog";
import "../panels/panels.css";

type Phase = "idle" | "resuming" | "scanning" | "scanned" | "downloading" | "starting" | "ready" | "error";

export interface LocalModelDone {
  modelPath: string;
  port: number;
  model: SavedModelInfo;
}

export function LocalModelSetup({ onDone, onSkip, showSkip = false }: { onDone?: (r: LocalModelDone) => void; onSkip?: () => void; showSkip?: boolean }) {
  const [phase, setPhase] = useState<Phase>("idle");
  const [message, setMessage] = useState("");
  const [hw, setHw] = useState<HardwareReport | null>(null);
  const [chosen, setChosen] = useState<CatalogEntry | null>(null);
  const [progress, setProgress] = useState<{ downloaded: number; total: number } | null>(null);
  const [readyLabel, setReadyLabel] = useState("");
  const [logging, setLogging] = useState(() => ({ asked: usageLog.hasBeenAsked(), on: usageLog.isEnabled() }));
  const started = useRef(false);

  // The model runs: the local account talks to its port from now on.
  const finish = useCallback(
    async (modelPath: string, port: number, model: SavedModelInfo) => {
      const label = savedModelLabel(model);
      await accountManager().connectLocalModel(port, label);
      setReadyLabel(label);
      setMessage("");
      setPhase("ready");
      onDone?.({ modelPath, port, model });
    },
    [onDone],
  );

  const scan = useCallback(async () => {
    setPhase("scanning");
    try {
      const report = await LocalRuntimeManager.detectHardware();
      setHw(report);
      setChosen(recommendModel(report));
      setPhase("scanned");
    } catch (e) {
      setMessage(errorText(e));
      setPhase("error");
    }
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const saved = LocalRuntimeManager.getSavedModel();
    if (!saved) {
      scan();
      return;
    }
    const label = savedModelLabel(saved.model);
    setPhase("resuming");
    setMessage(`Restarting ${label}…`);
    (async () => {
      try {
        const st = await LocalRuntimeManager.getStatus();
        const port = st.port ?? (await LocalRuntimeManager.startServer(saved.modelPath));
        await finish(saved.modelPath, port, saved.model);
      } catch (e) {
        LocalRuntimeManager.clearSavedModel();
        setMessage(`Couldn't restart the previously downloaded model (${errorText(e)}) — pick one below to set it up again.`);
        setPhase("idle");
      }
    })();
  }, [scan, finish]);

  const download = async () => {
    if (!chosen) return;
    const dir = await LocalRuntimeManager.getModelsDir();
    const free = await LocalRuntimeManager.checkDiskSpace(dir);
    if (free < chosen.sizeBytes * 1.15) {
      setMessage(`Not enough disk space: need ~${formatBytes(chosen.sizeBytes * 1.15)}, only ${formatBytes(free)} free.`);
      return setPhase("error");
    }
    const ok = await confirmDialog(
      `Download ${chosen.label} (${chosen.quant}, ~${formatBytes(chosen.sizeBytes)})?\n\nA free open-weight model is downloaded from Hugging Face and then runs locally on this computer — no account, no API key and no per-message cost.`,
      { title: "Download local model", kind: "info" },
    );
    if (!ok) return;
    const dest = `${dir.replace(/\\/g, "/").replace(/\/+$/, "")}/${chosen.file}`;
    try {
      setPhase("downloading");
      setProgress({ downloaded: 0, total: chosen.sizeBytes });
      await LocalRuntimeManager.downloadModel({ url: chosen.url, destPath: dest, sha256: chosen.sha256, onProgress: (p) => setProgress({ downloaded: p.downloaded, total: p.total || chosen.sizeBytes }) });
      setPhase("starting");
      const port = await LocalRuntimeManager.startServer(dest);
      LocalRuntimeManager.setSavedModel(dest, chosen);
      await finish(dest, port, chosen);
    } catch (e) {
      setMessage(errorText(e));
      setPhase((p) => (p === "scanned" ? p : "error"));
    }
  };

  // A model file already in the models folder, started as it is.
  const startFile = async (m: DownloadedModel) => {
    const model: SavedModelInfo = { id: m.file, name: m.file.replace(/\.gguf$/i, "") };
    try {
      setPhase("starting");
      const port = await LocalRuntimeManager.startServer(m.path);
      LocalRuntimeManager.setSavedModel(m.path, model);
      await finish(m.path, port, model);
    } catch (e) {
      setMessage(errorText(e));
      setPhase("error");
    }
  };

  const cancel = async () => {
    await LocalRuntimeManager.cancelDownload();
    setPhase("scanned");
  };

  const skip = showSkip && onSkip && (phase === "idle" || phase === "scanned" || phase === "error") && (
    <button type="button" className="zem-link" onClick={onSkip}>
      Skip for now
    </button>
  );

  return (
    <div className="zem-panel" data-local-model-phase={phase}>
      {phase === "idle" && (
        <>
          {message && <div className="zem-panel-error">{message}</div>}
          <div>Runs a free open-weight model entirely on this device — no account, no API key, no internet needed after download.</div>
          <button type="button" onClick={scan}>
            Scan my hardware
          </button>
        </>
      )}
      {phase === "resuming" && <div>{message}</div>}
      {phase === "scanning" && <div>Scanning hardware…</div>}
      {phase === "scanned" && hw && chosen && <Scanned hw={hw} chosen={chosen} onChoose={setChosen} onDownload={download} />}
      {phase === "downloading" && chosen && progress && (
        <>
          <label>
            {`Downloading ${chosen.label}… ${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)}`}
            <progress max={progress.total || 1} value={progress.downloaded} />
          </label>
          <button type="button" onClick={cancel}>
            Cancel
          </button>
        </>
      )}
      {phase === "starting" && <div>Starting local model server…</div>}
      {phase === "ready" && (
        <>
          <div className="zem-panel-ok">{readyLabel} is ready and running locally.</div>
          <button
            type="button"
            onClick={() => {
              LocalRuntimeManager.clearSavedModel();
              setPhase("idle");
            }}
          >
            Use a different model
          </button>
          {!logging.asked ? (
            <button type="button" onClick={() => setLogging({ asked: true, on: usageLog.requestConsent() })}>
              Choose usage-logging preference
            </button>
          ) : (
            <div>
              Local usage logging: {logging.on ? "on" : "off"}.{" "}
              <button
                type="button"
                onClick={() => {
                  usageLog.setEnabled(!logging.on);
                  setLogging({ asked: true, on: !logging.on });
                }}
              >
                {logging.on ? "Turn off" : "Turn on"}
              </button>
            </div>
          )}
        </>
      )}
      {phase === "error" && (
        <>
          <div className="zem-panel-error" role="alert">
            {message || "Something went wrong."}
          </div>
          <button type="button" onClick={() => setPhase(hw ? "scanned" : "idle")}>
            Try again
          </button>
        </>
      )}
      {skip}
      {isDesktop && (phase === "scanned" || phase === "idle") && <DownloadedModels onStart={startFile} />}
    </div>
  );
}

function Scanned({ hw, chosen, onChoose, onDownload }: { hw: HardwareReport; chosen: CatalogEntry; onChoose: (e: CatalogEntry) => void; onDownload: () => void }) {
  const options = listSelectableModels(hw);
  const rec = recommendModel(hw);
  const current = options.find((o) => o.id === chosen.id);
  return (
    <>
      <div>
        {Math.round(hw.ram_total_gb ?? 0)} GB RAM · {hw.cpu_cores ?? "?"} CPU cores
      </div>
      <div>
        <strong>Recommended: {rec.label}</strong>
        <div className="zem-panel-hint">{[rec.quant, `~${formatBytes(rec.sizeBytes)}`, rec.note].join(" · ")}</div>
      </div>
      <label>
        Or pick a different size
        <select value={chosen.id} onChange={(e) => onChoose(options.find((o) => o.id === e.target.value) ?? chosen)}>
          {options.map((o) => (
            <option key={o.id} value={o.id} disabled={!o.selectable}>
              {`${o.label} ${o.quant} ~${formatBytes(o.sizeBytes)}${o.selectable ? (o.advancedOnly ? " — advanced" : "") : ` — ${o.reason}`}`}
            </option>
          ))}
        </select>
      </label>
      {current && !current.selectable && <div className="zem-panel-error">{current.reason || "This model is too large for this machine."}</div>}
      <button type="button" disabled={!current?.selectable} onClick={onDownload}>
        Download (~{formatBytes(chosen.sizeBytes)})
      </button>
      {hw.gpu_name && (
        <div className="zem-panel-hint">
          GPU detected: {hw.gpu_name} ({typeof hw.vram_total_gb === "number" ? hw.vram_total_gb.toFixed(1) : "?"} GB VRAM) — layers are offloaded automatically when the model fits.
        </div>
      )}
    </>
  );
}

function DownloadedModels({ onStart }: { onStart: (m: DownloadedModel) => void }) {
  const [list, setList] = useState<DownloadedModel[]>([]);
  const [deleting, setDeleting] = useState<string | null>(null);
  const reload = useCallback(() => LocalRuntimeManager.listDownloadedModels().then(setList), []);
  useEffect(() => {
    reload();
  }, [reload]);
  if (!list.length) return null;
  return (
    <div>
      <div className="zem-panel-section">
        Downloaded models <span className="zem-panel-hint">{formatBytes(list.reduce((n, m) => n + m.sizeBytes, 0))} on disk</span>
      </div>
      <ul className="zem-panel-list">
        {list.map((m) => (
          <li key={m.file} title={m.path} className="zem-panel-file" data-model-file={m.file}>
            <span className="zem-path">{m.file}</span>
            <span>{formatBytes(m.sizeBytes)}</span>
            <button type="button" disabled={deleting === m.file} onClick={() => onStart(m)}>
              Start
            </button>
            <button
              type="button"
              disabled={deleting === m.file}
              onClick={async () => {
                if (!(await confirmDialog(`Free ${formatBytes(m.sizeBytes)} by deleting ${m.file}?`, { title: "Delete model", kind: "warning" }))) return;
                setDeleting(m.file);
                await LocalRuntimeManager.deleteDownloadedModel(m.file);
                setDeleting(null);
                reload();
              }}
            >
              {deleting === m.file ? "Deleting…" : "Delete"}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
