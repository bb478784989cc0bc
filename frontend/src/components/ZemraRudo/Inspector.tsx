import { redactValue } from "../../lib/redact";
import { refusedOriginIn } from "../../services/connectors/pagePolicy";
import { AllowOriginAction } from "../core/AllowOriginAction";
import type { ExecutionState } from "../../services/workflows/executor";
import { guideForNode, guideForWorkflow } from "../../services/workflows/guide";
import { CONNECTED_SERVICES_PLACE, credentialDefinition, credentialServiceForNode, openConnectedServices } from "../../services/vault";
import type { WorkflowRecord } from "../../services/workflows/library";
import { getNodeDefinition } from "../../services/workflows/registry";
import type { CanvasNode } from "../../services/workflows/rudoExecutor";
import { testNodeSetup } from "../../services/workflows/validate";

const TABS = ["Configure", "Guide", "Input", "Output", "Schema", "Credentials", "Execution", "Artifacts", "Notes"];

function show(value: unknown): string {
  if (value === undefined) return "No output yet. Run the flow to see this node's result.";
  return JSON.stringify(redactValue(value), null, 2);
}

function serviceLabel(typeId: string): string {
  const service = credentialServiceForNode(typeId);
  return service ? (credentialDefinition(service)?.label ?? service) : "";
}

function FlowGuide({ workflow }: { workflow: WorkflowRecord }) {
  const g = guideForWorkflow(workflow, { credentialServiceFor: serviceLabel, runtimeTarget: workflow.runtime.target });
  return (
    <div className="rudo-flow-guide" aria-label="Workflow guide">
      <h4>{g.title}</h4>
      <p>{g.summary}</p>
      <ol>{g.checklist.map((c) => <li key={c}>{c}</li>)}</ol>
      {g.nodes.map((n) => (
        <section key={n.nodeId}>
          <strong>
            {n.number}. {n.title}
          </strong>
          <p>{n.summary}</p>
          <ol>{n.steps.map((s) => <li key={s}>{s}</li>)}</ol>
        </section>
      ))}
    </div>
  );
}

export function Inspector({
  node,
  workflow,
  exec,
  tab,
  onTab,
  onPatch,
  onLog,
}: {
  node: CanvasNode | null;
  workflow: WorkflowRecord;
  exec: ExecutionState | null;
  tab: string;
  onTab: (t: string) => void;
  onPatch: (id: string, patch: Partial<CanvasNode>) => void;
  onLog: (...lines: string[]) => void;
}) {
  if (!node)
    return (
      <aside className="rudo-inspector" aria-label="Inspector">
        <p className="rudo-muted">Select a node to configure it.</p>
        {workflow.nodes.length > 0 && <FlowGuide workflow={workflow} />}
      </aside>
    );
  const def = getNodeDefinition(node.typeId);
  const state = exec?.nodeStates[node.id];
  const setField = (key: string, value: unknown) => onPatch(node.id, { config: { ...node.config, [key]: value } });
  const testSetup = () => testNodeSetup(node, (line) => onLog(line));
  const guide = guideForNode(node, { credentialService: serviceLabel(node.typeId) || undefined, runtimeTarget: workflow.runtime.target });
  return (
    <aside className="rudo-inspector" aria-label="Inspector">
      <input aria-label="Node label" className="rudo-name" value={node.label} onChange={(e) => onPatch(node.id, { label: e.target.value })} />
      <div className="rudo-muted">{def?.name ?? node.typeId} · {node.id}</div>
      <div className="rudo-tabs" role="tablist">
        {TABS.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} onClick={() => onTab(t)}>
            {t}
          </button>
        ))}
      </div>
      {tab === "Configure" && (
        <form className="rudo-form" onSubmit={(e) => e.preventDefault()}>
          {(def?.config ?? []).map((f) => {
            const value = node.config[f.key] ?? "";
            const id = `rudo-${node.id}-${f.key}`;
            return (
              <label key={f.key} htmlFor={id}>
                <span>{f.label}</span>
                {f.type === "textarea" ? (
                  <textarea id={id} aria-label={f.label} value={String(value)} onChange={(e) => setField(f.key, e.target.value)} rows={3} />
                ) : f.type === "select" ? (
                  <select id={id} aria-label={f.label} value={String(value)} onChange={(e) => setField(f.key, e.target.value)}>
                    {!f.options?.includes(String(value)) && <option value={String(value)}>{String(value)}</option>}
                    {f.options?.map((o) => <option key={o}>{o}</option>)}
                  </select>
                ) : f.type === "boolean" ? (
                  <input id={id} type="checkbox" checked={value === true} onChange={(e) => setField(f.key, e.target.checked)} />
                ) : (
                  <input
                    id={id}
                    aria-label={f.label}
                    type={f.type === "password" ? "password" : f.type === "number" ? "number" : "text"}
                    autoComplete="off"
                    value={String(value)}
                    onChange={(e) => setField(f.key, f.type === "number" && e.target.value !== "" ? Number(e.target.value) : e.target.value)}
                  />
                )}
              </label>
            );
          })}
          <label>
            <input type="checkbox" checked={node.config.approvalRequired === true} onChange={(e) => setField("approvalRequired", e.target.checked)} /> Ask me before this step acts
          </label>
          <button type="button" onClick={testSetup}>Test Setup</button>
          <button type="button" onClick={() => onPatch(node.id, { status: "done" })}>Mark verified</button>
        </form>
      )}
      {tab === "Guide" && (
        <div className="rudo-guide">
          <h4>{guide.title}</h4>
          <p>{guide.summary}</p>
          <ol>{guide.steps.map((s) => <li key={s}>{s}</li>)}</ol>
          {guide.fields.map((f) => (
            <div key={f.key}>
              <strong>{f.label}</strong> — {f.help} <em>e.g. {f.example}</em>
            </div>
          ))}
          <ul>{guide.tips.map((t) => <li key={t}>{t}</li>)}</ul>
          <details>
            <summary>Guide to the whole flow</summary>
            <FlowGuide workflow={workflow} />
          </details>
        </div>
      )}
      {tab === "Input" && <pre className="rudo-pre">{show(exec ? exec.trigger : undefined)}</pre>}
      {tab === "Output" && (
        <div>
          {state?.error && <div className="rudo-error" role="alert">{state.error}</div>}
          {refusedOriginIn(state?.error) && <AllowOriginAction origin={refusedOriginIn(state?.error)!} />}
          <pre className="rudo-pre" aria-label="Node output">{show(state?.output)}</pre>
        </div>
      )}
      {tab === "Schema" && <pre className="rudo-pre" aria-label="Node schema">{JSON.stringify({ type: node.typeId, inputs: def?.inputs ?? [], outputs: def?.outputs ?? [], fields: def?.config ?? [] }, null, 2)}</pre>}
      {tab === "Credentials" && (
        <div className="rudo-form">
          <label htmlFor={`rudo-${node.id}-cred`}>
            <span>Saved credential ID</span>
            <input id={`rudo-${node.id}-cred`} value={String(node.config.credentialId ?? "")} onChange={(e) => setField("credentialId", e.target.value)} />
          </label>
          <p className="rudo-muted">Secrets should be saved in {CONNECTED_SERVICES_PLACE}, not typed into prompts or exported JSON. A secret typed into a field is kept in this computer's secure store, never in the workflow.</p>
          <button type="button" onClick={openConnectedServices}>
            Open Connected Services Directory
          </button>
        </div>
      )}
      {tab === "Artifacts" && (
        <ul>
          {Object.entries((state?.output && typeof state.output === "object" ? state.output : {}) as Record<string, unknown>)
            .filter(([k, v]) => typeof v === "string" && (k === "url" || k === "filename" || k === "path"))
            .map(([k, v]) => (
              <li key={k}>
                {k}: {String(v).startsWith("data:image/") ? <img src={String(v)} alt={node.label} width={160} /> : String(v)}
              </li>
            ))}
        </ul>
      )}
      {tab === "Execution" && (
        <ol className="rudo-timeline">
          {Object.entries(exec?.nodeStates ?? {})
            .filter(([, s]) => s.startedAt)
            .sort((a, b) => String(a[1].startedAt).localeCompare(String(b[1].startedAt)))
            .map(([id, s]) => (
              <li key={id}>
                {id}: {s.status} {s.startedAt} → {s.finishedAt ?? "…"} ({Math.max(0, Date.parse(s.finishedAt ?? s.startedAt!) - Date.parse(s.startedAt!))} ms)
              </li>
            ))}
        </ol>
      )}
      {tab === "Notes" && <textarea aria-label="Notes" rows={6} value={node.feedback ?? ""} onChange={(e) => onPatch(node.id, { feedback: e.target.value })} />}
    </aside>
  );
}
