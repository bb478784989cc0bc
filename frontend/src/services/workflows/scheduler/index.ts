// The app's schedulers with the app's own parts: the workflow library, the
// executor with the account manager and the approval service, and the agent
// runner in manual approval mode (for the agent's own schedules and for the
// named tasks alike: every change a scheduled run makes waits for the user).
import { apiBase } from "../../../lib/config";
import { ZemraAgentRunner } from "../../agents/loop/ZemraAgentRunner";
import { accountManager } from "../../providers/AccountManager";
import { openWorkflow, readLibrary, writeLibrary, upsertWorkflow, type WorkflowRecord } from "../library";
import { browserMediaExecutor } from "../browserMedia";
import { createRudoExecutor, scheduledApprover } from "../rudoExecutor";
import { startAgentScheduleRunner } from "./agentSchedules";
import { ScheduledTaskManager, startScheduledTaskRunner, taskFolder } from "./scheduledTasks";
import { getActiveWorkspace } from "../../workspace/workspaceState";
import { onlineCheck, startDesktopRudoScheduler } from "./desktopScheduler";

// How long a scheduled run waits for the user to answer a step's approval.
export const SCHEDULED_APPROVAL_MS = 10 * 60_000;

export async function runScheduledWorkflow(workflow: WorkflowRecord, trigger: Record<string, unknown>) {
  const full = await openWorkflow(workflow);
  const approver = scheduledApprover(SCHEDULED_APPROVAL_MS);
  const state = await createRudoExecutor({ rudoName: full.name, nodes: full.nodes, edges: full.edges, accountManager: accountManager(), mediaExecutor: browserMediaExecutor(), approver }).execute({ body: trigger, ...trigger });
  const lib = readLibrary();
  const stored = lib.workflows.find((w) => w.workflowId === workflow.workflowId);
  if (stored) {
    const failed = Object.values(state.nodeStates).find((s) => s.status === "Error");
    writeLibrary(upsertWorkflow(lib, { ...stored, lastRunAt: new Date().toISOString(), lastError: failed?.error ?? null }, false));
  }
  return state;
}

export function startWorkflowSchedulers(): () => void {
  const base = apiBase();
  const flows = startDesktopRudoScheduler({
    loadLibrary: readLibrary,
    runWorkflow: runScheduledWorkflow,
    isOnline: onlineCheck(base ? `${base}/api/health` : null),
  });
  const agents = startAgentScheduleRunner({
    createRunner: (record) => new ZemraAgentRunner({ workspacePath: record.workspacePath, accountManager: accountManager(), approvalMode: "manual", surface: "agent" }),
  });
  const named = startScheduledTaskRunner({
    manager: new ScheduledTaskManager(),
    runTask: (task) => new ZemraAgentRunner({ workspacePath: taskFolder(task.projectPath, getActiveWorkspace()), accountManager: accountManager(), approvalMode: "manual", surface: "agent" }).run(task.prompt),
  });
  return () => {
    flows.stop();
    agents.stop();
    named.stop();
  };
}
