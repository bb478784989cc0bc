// The flow server's part of the editor's toolbar: the flows it holds loaded
// into the library, and a background run of the open flow queued there, its
// status polled every second while it is queued, running or retrying, with
// Cancel and Retry. Without the server's address each button says so.
import { useEffect, useRef, useState } from "react";
import type { createPersistenceClient } from "../../services/workflows/persistence";
import { errorText } from "../../lib/invoke";
import { normaliseWorkflow, type WorkflowRecord } from "../../services/workflows/library";

type FlowServer = ReturnType<typeof createPersistenceClient>;
interface ServerRun {
  runId: string;
  status: string;
}

export const NEEDS_ADDRESS = "The flow server's address is the setting flowServerBase, and none is set.";
const LIVE = new Set(["queued", "running", "retrying"]);
const POLL_MS = 1000;

// The list answer as a list of flow ids: a bare array or {flows: [...]}, each
// a flow (workflowId or id) or an id.
export function listedFlowIds(answer: unknown): string[] {
  const items = Array.isArray(answer) ? answer : Array.isArray((answer as { flows?: unknown })?.flows) ? (answer as { flows: unknown[] }).flows : [];
  const ids = items.map((it) => (typeof it === "string" ? it : String((it as { workflowId?: unknown; id?: unknown })?.workflowId ?? (it as { id?: unknown })?.id ?? "")));
  return [...new Set(ids.filter(Boolean))];
}

export function FlowServerBar({
  server,
  workflow,
  library,
  log,
  onLoaded,
}: {
  server: FlowServer;
  workflow: WorkflowRecord;
  library: WorkflowRecord[];
  log: (...lines: string[]) => void;
  onLoaded: (records: WorkflowRecord[]) => void;
}) {
  const [run, setRun] = useState<ServerRun | null>(null);
  const [busy, setBusy] = useState(false);
  const poll = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Polls while the run is live; a failed poll is shown and polling stops
  // (the status shown is the last one the server gave).
  useEffect(() => {
    if (!run || !LIVE.has(run.status)) return;
    poll.current = setTimeout(() => {
      server.getRun(run.runId).then(
        (answer) => setRun({ runId: run.runId, status: String(answer?.status ?? "unknown") }),
        (e) => {
          log(`Error: ${errorText(e)}`);
          setRun({ runId: run.runId, status: "unknown" });
        },
      );
    }, POLL_MS);
    return () => {
      if (poll.current) clearTimeout(poll.current);
    };
  }, [run, server, log]);
  // Another flow opened: its runs are not this one's.
  useEffect(() => setRun(null), [workflow.workflowId]);

  const needsServer = (what: string) => {
    log(what, NEEDS_ADDRESS);
  };

  const load = async () => {
    if (!server.configured) return needsServer("Loading flows requires the Rudo persistence server.");
    setBusy(true);
    try {
      const ids = listedFlowIds(await server.list());
      const here = new Set(library.map((w) => w.workflowId));
      const fresh: WorkflowRecord[] = [];
      const kept: string[] = [];
      for (const id of ids) {
        // A flow already here keeps its local copy: it holds this
        // computer's secret references, which the server never gets.
        if (here.has(id)) {
          kept.push(id);
          continue;
        }
        const answer = (await server.load(id)) as Record<string, unknown> | null;
        const raw = (answer && typeof answer === "object" && answer.flow && typeof answer.flow === "object" ? answer.flow : answer) as Record<string, unknown> | null;
        if (!raw || typeof raw !== "object") throw new Error(`The flow server sent no flow for ${id}`);
        fresh.push(normaliseWorkflow({ ...raw, workflowId: id } as never));
      }
      if (fresh.length) onLoaded(fresh);
      log(
        ids.length === 0 ? "The flow server holds no flows." : `Loaded ${fresh.length} flow${fresh.length === 1 ? "" : "s"} from the flow server.`,
        ...(kept.length ? [`Kept the copy on this computer of ${kept.join(", ")}.`] : []),
      );
    } catch (e) {
      log(`Error: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const queue = async () => {
    if (!server.configured) return needsServer("Background queue requires the Rudo persistence server.");
    try {
      const answer = await server.run(workflow.workflowId);
      if (!answer?.runId) throw new Error("The flow server queued no run (its answer has no runId)");
      setRun({ runId: String(answer.runId), status: String(answer.status ?? "queued") });
      log(`Queued background run ${answer.runId}.`);
    } catch (e) {
      log(`Error: ${errorText(e)}`);
    }
  };

  const cancel = async () => {
    if (!run) return;
    try {
      await server.cancelRun(run.runId);
      const answer = await server.getRun(run.runId);
      const status = String(answer?.status ?? "unknown");
      setRun({ runId: run.runId, status });
      log(status === "cancelled" || status === "canceled" ? `Run ${run.runId} cancelled.` : `Cancel sent; run ${run.runId} is ${status}.`);
    } catch (e) {
      log(`Error: ${errorText(e)}`);
    }
  };

  const retry = async () => {
    if (!run) return;
    try {
      const answer = await server.retryRun(run.runId);
      if (!answer?.runId) throw new Error("The flow server queued no retry (its answer has no runId)");
      setRun({ runId: String(answer.runId), status: "retrying" });
      log(`Retry queued as ${answer.runId}.`);
    } catch (e) {
      log(`Error: ${errorText(e)}`);
    }
  };

  return (
    <span role="group" aria-label="Flow server" className="rudo-server-bar">
      <button type="button" disabled={busy} onClick={() => void load()}>
        Load from server
      </button>
      <button type="button" onClick={() => void queue()}>
        Queue on server
      </button>
      {run && (
        <>
          <span className="rudo-badge" aria-label="Server run" data-run-status={run.status}>
            {run.runId} · {run.status}
          </span>
          <button type="button" disabled={!LIVE.has(run.status)} onClick={() => void cancel()}>
            Cancel run
          </button>
          <button type="button" disabled={LIVE.has(run.status)} onClick={() => void retry()}>
            Retry run
          </button>
        </>
      )}
    </span>
  );
}
