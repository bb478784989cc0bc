// The project builder view: one request becomes requirements, a plan and
// file proposals shown as diffs. Nothing is written until the user picks
// "Write approved files" and approves each file in the approval prompt.
import { useMemo, useState } from "react";
import { workspaceContext } from "../../lib/workspaceContext";
import { applyApprovedProposals, type ApplyOutcome } from "../../services/builder/applyProposals";
import { pdfBytes } from "../../services/builder/pdf";
import { ProgressTracker, ProjectBuilder, type BuildResult } from "../../services/builder/projectBuilder";
import { ProjectMemory } from "../../services/memory/projectMemory";

function download(name: string, mime: string, content: string) {
  const data = mime === "application/pdf" ? pdfBytes(content) : new TextEncoder().encode(content);
  const url = URL.createObjectURL(new Blob([data as BlobPart], { type: mime }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function ProjectBuilderPanel() {
  const [prompt, setPrompt] = useState("Build a CRM for a sales team");
  const [useModel, setUseModel] = useState(false);
  const [result, setResult] = useState<BuildResult | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState<string | null>(null);
  const [applied, setApplied] = useState<ApplyOutcome[]>([]);
  const builder = useMemo(() => new ProjectBuilder({ memory: new ProjectMemory({ projectId: "project-builder" }) }), []);

  const build = async () => {
    setBusy(true);
    setError("");
    setApplied([]);
    try {
      const r = await builder.build({ prompt, options: { useModel } });
      setResult(r);
      setOpen(r.proposals[0]?.id ?? null);
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const write = async () => {
    if (!result) return;
    setError("");
    try {
      const outcomes = await applyApprovedProposals(result.proposals, workspaceContext().activePath());
      setApplied(outcomes);
      ProgressTracker.resume(result.buildId)?.recordWritten(outcomes.filter((o) => o.status === "written").map((o) => o.path));
    } catch (e) {
      setError((e as Error).message);
    }
  };

  return (
    <section aria-label="Project builder" data-project-builder style={{ display: "grid", gap: 10 }}>
      <label>
        Project request{" "}
        <textarea
          rows={2}
          value={prompt}
          onChange={(e) => setPrompt(e.target.value)}
          onKeyDown={(e) => (e.ctrlKey || e.metaKey) && e.key === "Enter" && (e.preventDefault(), void build())}
          style={{ width: "100%" }}
        />
      </label>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <button type="button" disabled={busy} onClick={() => void build()}>
          Build proposal
        </button>
        <label>
          <input type="checkbox" checked={useModel} onChange={(e) => setUseModel(e.target.checked)} /> Ask a model for the main file
        </label>
      </div>
      {error && <p role="alert">{error}</p>}
      {result && (
        <div data-build-status={result.status} style={{ display: "grid", gap: 8 }}>
          <p>
            <strong>{result.requirements.template}</strong> · {result.requirements.title} · {result.status} · {result.proposals.length} proposals · {result.generationMetadata.modelSource}
            {result.generationMetadata.modelError ? ` (model: ${result.generationMetadata.modelError})` : ""}
          </p>
          <p>Features: {result.requirements.features.join(", ")}</p>
          <ol>
            {result.plan.tasks.map((t) => (
              <li key={t.id}>
                {t.status === "completed" ? "✓" : "○"} {t.stage}: {t.title} ({t.agentId})
              </li>
            ))}
          </ol>
          <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
            {Object.values(result.exports).map((x) => (
              <button type="button" key={x.name} onClick={() => download(x.name, x.mime, x.content)}>
                Export {x.name}
              </button>
            ))}
          </div>
          <ul data-proposals>
            {result.proposals.map((p) => (
              <li key={p.id} data-proposal={p.path} data-proposal-status={p.status}>
                <button type="button" aria-expanded={open === p.id} onClick={() => setOpen(open === p.id ? null : p.id)}>
                  {p.path}
                </button>{" "}
                <small>
                  {p.riskLevel} · {p.preview.summary}
                  {p.modelGenerated ? " · model" : ""}
                </small>
                {open === p.id && <pre style={{ whiteSpace: "pre-wrap", maxHeight: 320, overflow: "auto" }}>{p.preview.diff}</pre>}
              </li>
            ))}
          </ul>
          <button type="button" onClick={() => void write()}>
            Write approved files
          </button>
          {applied.length > 0 && (
            <ul>
              {applied.map((a) => (
                <li key={a.path}>
                  {a.status}: {a.path} {a.status !== "written" ? `— ${a.message}` : ""}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
