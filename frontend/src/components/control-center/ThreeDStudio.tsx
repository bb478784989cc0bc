// The 3D studio: one photo into a GLB model on this PC's local 3D runtime,
// its output lines as the job's progress, Cancel that stops the GPU process,
// and every model checked as GLB before it is offered. A GLB made elsewhere
// can be checked the same way.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/invoke";
import { isDesktop } from "../../lib/runMode";
import { creative3DJobs, generate3DModel, runBlenderExport, runLocalImageTo3D, validateGlbBuffer, type Job3D } from "../../services/creative/engine3d";
import { Local3DStatusLine, useLocal3DStatus } from "./Local3DSetup";
import { ErrorBox, Field, PHOTO_TYPES, photoDataUrl } from "./studioParts";

function JobRow({ job }: { job: Job3D }) {
  return (
    <li data-job-3d={job.id} data-status={job.status}>
      {job.engine} · {job.status}
      {job.status === "completed" && job.outputGlbPath ? ` · ${job.outputGlbPath}` : ""}
      {job.error ? ` · ${job.error}` : ""}
    </li>
  );
}

// A starter scene for Blender: the subject and the export path reach the
// script only as string literals; Blender opens as the user's own window.
function BlenderExport() {
  const [subject, setSubject] = useState("Model");
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [said, setSaid] = useState("");
  const [error, setError] = useState("");
  const run = async () => {
    setBusy(true);
    setSaid("");
    setError("");
    try {
      const r = (await runBlenderExport(subject.trim() || "Model", path.trim())) as { status?: unknown; blender?: unknown } | null;
      if (r?.status !== "started") throw new Error("Blender did not start.");
      setSaid(`Blender started (${String(r.blender ?? "blender")}); its script writes ${path.trim()} when it has built the scene.`);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <details>
      <summary>Starter scene in Blender</summary>
      <div className="zem-cc-grid">
        <Field label="Subject name">
          <input aria-label="Subject name" value={subject} onChange={(e) => setSubject(e.target.value)} />
        </Field>
        <Field label="Export path (.glb)">
          <input aria-label="Export path (.glb)" value={path} onChange={(e) => setPath(e.target.value)} placeholder="/home/you/models/model.glb" />
        </Field>
      </div>
      <div className="zem-cc-row">
        <button type="button" disabled={busy || !path.trim()} onClick={() => void run()}>
          {busy ? "Starting Blender…" : "Open in Blender"}
        </button>
        {said && <span role="status">{said}</span>}
      </div>
      <ErrorBox text={error} />
    </details>
  );
}

export function ThreeDStudio({ onOpenSetup, onOpenImage }: { onOpenSetup: () => void; onOpenImage: () => void }) {
  const [mode, setMode] = useState<"photo" | "text">("photo");
  const [prompt, setPrompt] = useState("");
  const [textError, setTextError] = useState("");
  const [status, refresh] = useLocal3DStatus();
  const [photo, setPhoto] = useState("");
  const [busy, setBusy] = useState(false);
  const [stage, setStage] = useState("");
  const [error, setError] = useState("");
  const [model, setModel] = useState<{ url: string; path: string; size: number } | null>(null);
  const [check, setCheck] = useState("");
  const [jobs, setJobs] = useState<Job3D[]>(() => creative3DJobs.listJobs());
  const running = useRef<AbortController | null>(null);
  useEffect(() => creative3DJobs.subscribe(() => setJobs(creative3DJobs.listJobs())), []);
  useEffect(() => () => running.current?.abort(), []);
  useEffect(() => () => void (model && URL.revokeObjectURL(model.url)), [model]);

  const pick = async (file: File | undefined) => {
    setError("");
    if (!file) return;
    try {
      setPhoto(await photoDataUrl(file));
    } catch (e) {
      setPhoto("");
      setError(errorText(e));
    }
  };

  const generate = async () => {
    if (busy || !photo) return;
    const controller = new AbortController();
    running.current = controller;
    setBusy(true);
    setError("");
    setModel(null);
    setStage("Starting the local 3D runtime…");
    const { job, bytes } = await runLocalImageTo3D(photo, {
      signal: controller.signal,
      onStage: (line) => setStage(line),
    });
    running.current = null;
    setBusy(false);
    setStage("");
    if (job.status === "completed" && bytes) {
      const url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: "model/gltf-binary" }));
      setModel({ url, path: job.outputGlbPath ?? "", size: bytes.length });
    } else {
      setError(job.error || "Local 3D failed.");
      void refresh();
    }
  };

  const checkFile = async (file: File | undefined) => {
    setCheck("");
    if (!file) return;
    const r = validateGlbBuffer(new Uint8Array(await file.arrayBuffer()));
    setCheck(r.valid ? `${file.name}: a valid glTF ${r.version}.0 binary of ${r.byteLength} bytes.` : `GLB validation error: ${r.error}`);
  };

  const fromText = async () => {
    setTextError("");
    if (!prompt.trim()) {
      setTextError("Text-to-3D generation requires a descriptive prompt.");
      return;
    }
    const r = await generate3DModel();
    setTextError(r.error);
  };

  const ready = status?.configured === true;
  const progress = jobs.find((j) => j.status === "running")?.progress ?? 0;
  return (
    <section className="zem-cc-studio" aria-label="3D Studio (GLB)">
      <div className="zem-cc-row" role="group" aria-label="3D source">
        <button type="button" aria-pressed={mode === "photo"} onClick={() => setMode("photo")}>
          Photo to 3D
        </button>
        <button type="button" aria-pressed={mode === "text"} onClick={() => setMode("text")}>
          Text to 3D
        </button>
      </div>
      {mode === "text" && (
        <div data-text-to-3d>
          <Field label="3D prompt">
            <textarea aria-label="3D prompt" rows={2} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
          </Field>
          <div className="zem-cc-row">
            <button type="button" className="zem-primary-btn" onClick={() => void fromText()}>
              Make 3D model from text
            </button>
          </div>
          <ErrorBox text={textError} />
          {textError && (
            <div className="zem-cc-row">
              <span>Instead: make a picture of it in the Image Studio, then use it as the reference photo here.</span>
              <button type="button" onClick={onOpenImage}>
                Open Image Studio
              </button>
            </div>
          )}
        </div>
      )}
      {mode === "photo" && (
        <>
          <Local3DStatusLine status={status} />
          {status && !ready && isDesktop && (
            <div className="zem-cc-row">
              <span className="zem-cc-detail">Name the installed TripoSR runtime in Settings &amp; Quality → Local 3D setup.</span>
              <button type="button" onClick={onOpenSetup}>
                Open the local 3D setup
              </button>
            </div>
          )}
          <Field label="Reference photo">
            <input type="file" accept={PHOTO_TYPES} aria-label="Reference photo" onChange={(e) => void pick(e.target.files?.[0])} />
          </Field>
          {photo && <img className="zem-cc-thumb" src={photo} alt="Reference photo" />}
          <div className="zem-cc-row">
            <button type="button" className="zem-primary-btn" disabled={busy || !photo} onClick={() => void generate()}>
              {busy ? "Reconstructing…" : "Make 3D model"}
            </button>
            {busy && (
              <button type="button" onClick={() => running.current?.abort()}>
                Cancel local 3D
              </button>
            )}
          </div>
          {busy && (
            <div data-local3d-progress>
              <progress aria-label="Local 3D progress" max={100} value={progress || undefined} />
              <p role="status">{stage}</p>
            </div>
          )}
          <ErrorBox text={error} />
          {model && (
            <div className="zem-cc-result" data-glb-result>
              <p role="status">
                Model saved: {model.path} ({model.size} bytes)
              </p>
              <a href={model.url} download="model.glb">
                Download model.glb
              </a>
            </div>
          )}
          <Field label="Check a GLB file">
            <input type="file" accept=".glb,model/gltf-binary" aria-label="Check a GLB file" onChange={(e) => void checkFile(e.target.files?.[0])} />
          </Field>
          {check && <p data-glb-check>{check}</p>}
          {isDesktop && <BlenderExport />}
        </>
      )}
      {jobs.length > 0 && (
        <details open>
          <summary>3D jobs</summary>
          <ul className="zem-cc-jobs">
            {jobs.map((j) => (
              <JobRow key={j.id} job={j} />
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}
