// The AI Core view of the agent workspace: a request goes to the rule
// runner, which reads what it needs at once and proposes changes; each
// change waits for the user in the approval prompt and the outcome is shown
// here as plain text.
import { useState } from "react";
import { errorText } from "../../../lib/invoke";
import { defaultAgentRunner, type RunResult } from "../../../services/agents/ruleRunner";
import { defaultAgentRegistry } from "../../../services/agents/agentRegistry";
import { defaultZemAgentGateway } from "../../../services/orchestration/gateway";
import { AGENT_TEMPLATES } from "../../../services/orchestration/catalogues";
import { getActiveWorkspace } from "../../../services/workspace/workspaceState";
import { useShell } from "../../../store/shellStore";
import { CodingAgentPanel } from "./CodingAgentPanel";
import { AiCoreRuns } from "../../orchestration/AiCoreRuns";
import { PluginPanelSlot } from "../../extensions/pluginSurfaces";

interface Settled {
  approvalId: string;
  toolName: string;
  text: string;
}

function describeSettled(envelope: Awaited<ReturnType<typeof defaultAgentRunner.approveToolCall>>): string {
  if (envelope.status === "ok") {
    const r = envelope.result as { path?: string; verified?: boolean; stdout?: string } | null;
    if (r?.path) return `Wrote ${r.path}${r.verified ? " (read back and verified)" : " (could not verify)"}`;
    return r?.stdout ? `Done: ${r.stdout}` : "Done.";
  }
  if (envelope.status === "rejected") return `Not done: ${envelope.reason}`;
  if (envelope.status === "error") return `Failed: ${envelope.error}`;
  return envelope.status;
}

// What a finished call gave back, shown as plain text and kept short.
function callOutcome(envelope: { status: string; error?: string; result?: unknown }): string {
  if (envelope.status === "error") return envelope.error ?? "error";
  if (envelope.status !== "ok") return envelope.status;
  const r = envelope.result as Record<string, unknown> | string | number | null | undefined;
  if (r === null || r === undefined) return "ok";
  if (typeof r === "string" || typeof r === "number") return `ok: ${String(r).slice(0, 200)}`;
  if ("expression" in r && "result" in r) return `ok: ${String(r.expression)} = ${String(r.result)}`;
  const text = JSON.stringify(r);
  return `ok: ${text.length > 200 ? `${text.slice(0, 200)}…` : text}`;
}

// The run goes through the agent gateway like every other workspace's
// request, so it is routed, traced and announced; the gateway drops any
// approval claim from the context, and each change still waits for the
// approval prompt.
export async function runThroughGateway(input: string, agentId: string, file: string, draft: string, templateId = ""): Promise<RunResult> {
  const rootPath = getActiveWorkspace();
  const currentFilePath = file.trim() || undefined;
  const run = await defaultZemAgentGateway.execute(
    { input, source: "agent", capability: "agent.execute", activeFile: currentFilePath ?? "" },
    {
      context: { rootPath, workspaceRoot: rootPath },
      executor: () => defaultAgentRunner.runAgentTask({ agentId: agentId || undefined, input, selectedTemplate: templateId || undefined, context: { rootPath, currentFilePath, draft } }),
    },
  );
  return run.output as RunResult;
}

export function AiCoreView() {
  // A request handed over by the shell (the palette, the companion) fills
  // the box; it runs only when the user presses Run.
  const handed = useShell((s) => s.modeText.agent);
  const [input, setInput] = useState(handed ?? "");
  const [agentId, setAgentId] = useState("");
  const [templateId, setTemplateId] = useState("");
  const [file, setFile] = useState("");
  const [draft, setDraft] = useState("");
  const [busy, setBusy] = useState(false);
  const [run, setRun] = useState<RunResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [settled, setSettled] = useState<Settled[]>([]);

  const start = async () => {
    setBusy(true);
    setError(null);
    setSettled([]);
    try {
      const result = await runThroughGateway(input, agentId, file, draft, templateId);
      setRun(result);
      for (const pending of result.pendingApprovals) {
        defaultAgentRunner
          .approveToolCall(pending.approvalId)
          .then((envelope) => setSettled((s) => [...s, { approvalId: pending.approvalId, toolName: pending.toolName, text: describeSettled(envelope) }]))
          .catch((e) => setSettled((s) => [...s, { approvalId: pending.approvalId, toolName: pending.toolName, text: `Failed: ${errorText(e)}` }]));
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="zem-agent-core" style={{ display: "flex", flexDirection: "column", gap: 12 }}>
      <h2>Agent</h2>
      <PluginPanelSlot placement="dashboard" />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (input.trim() && !busy) void start();
        }}
        style={{ display: "grid", gap: 8, maxWidth: 720 }}
      >
        <label>
          Request
          <input aria-label="Request" value={input} onChange={(e) => setInput(e.target.value)} placeholder="/review this, calculate 2+3*4, update file …" />
        </label>
        <label>
          Agent
          <select aria-label="Agent" value={agentId} onChange={(e) => setAgentId(e.target.value)}>
            <option value="">Chosen by the request</option>
            {defaultAgentRegistry.listAgents().map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          Template
          <select aria-label="Agent template" value={templateId} onChange={(e) => setTemplateId(e.target.value)}>
            <option value="">None</option>
            {AGENT_TEMPLATES.map((t) => (
              <option key={t.id} value={t.id} title={t.description}>
                {t.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          Current file (in the workspace)
          <input aria-label="Current file" value={file} onChange={(e) => setFile(e.target.value)} placeholder="src/main.ts" />
        </label>
        <label>
          Content to write
          <textarea aria-label="Content to write" value={draft} onChange={(e) => setDraft(e.target.value)} rows={4} />
        </label>
        <button type="submit" disabled={busy || !input.trim()}>
          {busy ? "Running…" : "Run"}
        </button>
      </form>
      <AiCoreRuns input={input} root={getActiveWorkspace()} draft={draft} />
      {error && (
        <p role="alert" data-agent-error>
          {error}
        </p>
      )}
      {run && (
        <section data-agent-run={run.status} aria-live="polite">
          <p data-agent-output>{run.output}</p>
          <ol>
            {run.plan.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ol>
          <ul>
            {run.toolCalls.map((c, i) => (
              <li key={i} data-agent-call={c.name} data-agent-call-status={c.envelope.status}>
                {c.name}: {callOutcome(c.envelope)}
              </li>
            ))}
          </ul>
          {run.errors.length > 0 && (
            <ul data-agent-errors>
              {run.errors.map((e) => (
                <li key={e}>{e}</li>
              ))}
            </ul>
          )}
          {run.warnings.map((w) => (
            <p key={w} data-agent-warning>
              {w}
            </p>
          ))}
          {run.pendingApprovals.map((p) => {
            const done = settled.find((s) => s.approvalId === p.approvalId);
            return (
              <p key={p.approvalId} data-agent-approval={p.toolName} data-agent-settled={done ? "yes" : "no"}>
                {done ? done.text : `${p.label}: waiting for your approval. ${p.reason}`}
              </p>
            );
          })}
        </section>
      )}
      <CodingAgentPanel />
    </div>
  );
}
