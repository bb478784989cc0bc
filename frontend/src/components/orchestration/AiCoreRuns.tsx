// The AI Core's "Orchestrate" and "Swarm": the request of the AI Core view
// goes through the agent gateway to the five-step orchestrator or to a
// swarm of specialists. Steps that change files or run commands wait in the
// approval prompt like every other agent call.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { defaultZemAgentGateway } from "../../services/orchestration/gateway";
import { defaultOrchestrator, summarizeRun, type OrchestrationState } from "../../services/orchestration/orchestrator";
import type { ZemAgentWorkPacket } from "../../services/orchestration/packets";
import { defaultSwarmManager, type SwarmState } from "../../services/orchestration/swarm";
import { PacketArtifacts } from "./PacketArtifacts";

export const RUN_FAILED = "Agent run failed.";

export interface AiCoreRunsDeps {
  gateway: Pick<typeof defaultZemAgentGateway, "execute">;
  orchestrator: Pick<typeof defaultOrchestrator, "runOrchestrationTask" | "subscribe" | "getState">;
  swarm: Pick<ReturnType<typeof defaultSwarmManager>, "runSwarmTask" | "subscribe" | "getState">;
}

const stepOutputs = (s: OrchestrationState) =>
  s.results
    .map((r) => (r.result as { output?: unknown } | undefined)?.output)
    .filter((o): o is string => typeof o === "string" && o.length > 0)
    .join("\n\n");

const defaults = (): AiCoreRunsDeps => ({ gateway: defaultZemAgentGateway, orchestrator: defaultOrchestrator, swarm: defaultSwarmManager() });

export function AiCoreRuns({ input, root, draft = "", deps }: { input: string; root: string; draft?: string; deps?: AiCoreRunsDeps }) {
  const [d] = useState(() => deps ?? defaults());
  const [busy, setBusy] = useState<"orchestrate" | "swarm" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [orchestration, setOrchestration] = useState<OrchestrationState | null>(() => d.orchestrator.getState());
  const [swarm, setSwarm] = useState<SwarmState | null>(() => d.swarm.getState());
  const [shown, setShown] = useState<"orchestrate" | "swarm" | null>(null);
  const [packet, setPacket] = useState<ZemAgentWorkPacket | null>(null);
  useEffect(() => d.orchestrator.subscribe(setOrchestration), [d]);
  useEffect(() => {
    const stop = d.swarm.subscribe(setSwarm);
    return () => void stop();
  }, [d]);

  const text = input.replace(/^\/(orchestrate|swarm)\b\s*/i, "").trim();
  const go = async (kind: "orchestrate" | "swarm") => {
    setError(null);
    if (!text) return setError("Type the request first.");
    if (!root) return setError("Open a workspace folder first.");
    setBusy(kind);
    setShown(kind);
    setPacket(null);
    const context = { rootPath: root, workspaceRoot: root, draft };
    try {
      const run = await d.gateway.execute(
        { source: "agent", capability: kind === "orchestrate" ? "orchestrate.cross_workspace" : "agent.swarm", input: text, context },
        {
          context,
          executor: async () => {
            // A request the orchestrator hands to a swarm comes back as one.
            const s = kind === "orchestrate" ? await d.orchestrator.runOrchestrationTask({ input: text, context }) : await d.swarm.runSwarmTask({ input: text, context });
            // The agents' answers are the packet's text: its artifacts and
            // sources come from them.
            if ("orchestrationId" in s) return { status: s.status, summary: summarizeRun(s), text: stepOutputs(s) };
            setShown("swarm");
            return { status: s.status, summary: `Swarm ${s.mode}: ${s.findings.length} finding(s)`, text: s.findings.map((f) => f.summary).join("\n\n") };
          },
        },
      );
      setPacket(run.result?.packet ?? null);
    } catch (e) {
      setError(`${RUN_FAILED} ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  };

  return (
    <section aria-label="Orchestrate and swarm" style={{ display: "grid", gap: 6 }}>
      <div style={{ display: "flex", gap: 6 }}>
        <button type="button" disabled={!!busy || !text} onClick={() => void go("orchestrate")} title="Plan, implement, review, test and summarise in five steps">
          {busy === "orchestrate" ? "Orchestrating…" : "Orchestrate"}
        </button>
        <button type="button" disabled={!!busy || !text} onClick={() => void go("swarm")} title="Several specialists work on the request and agree on the result">
          {busy === "swarm" ? "Swarm running…" : "Swarm"}
        </button>
      </div>
      {error && (
        <p role="alert" data-ai-core-run-error>
          {error}
        </p>
      )}
      {shown === "orchestrate" && orchestration && (
        <div data-ai-core-orchestration={orchestration.status}>
          <p>{summarizeRun(orchestration)}</p>
          <ol>
            {orchestration.steps.map((s, i) => (
              <li key={s.id} data-step-status={s.status} aria-current={i === orchestration.currentStepIndex && orchestration.status !== "completed" ? "step" : undefined}>
                {s.title} — {s.status}
              </li>
            ))}
          </ol>
          {orchestration.status === "paused" && <p className="zem-muted">Waiting for your answer in the approval prompt.</p>}
        </div>
      )}
      {shown && packet && <PacketArtifacts packet={packet} root={root} />}
      {shown === "swarm" && swarm && (
        <div data-ai-core-swarm={swarm.status}>
          <p>
            Swarm ({swarm.mode}, {swarm.assignments.length} agents): {swarm.status}, {Math.round(swarm.progress)}%
          </p>
          <ul>
            {swarm.findings.slice(0, 20).map((f, i) => (
              <li key={i} data-finding-position={f.position}>
                {f.agentId}: {f.summary}
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
