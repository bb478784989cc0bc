// The companion's job store and the executor behind it: answer jobs are one
// model call; action jobs run the coding agent in the chosen workspace with
// manual approval and only the tools the profile's access allows. Every
// permission the agent asks for waits for the approval service, and the job
// shows that it is waiting.
import { cancelApproval, requestApproval } from "../approvals";
import { callAgentModel } from "../providers/agentModel";
import { ZemraAgentRunner } from "../agents/loop/ZemraAgentRunner";
import { AgentJobStore, MESSAGES, type AgentAccess, type Evidence, type ExecuteContext, type ExecuteResult, type JobExecutor } from "./jobs";

export const TOOLS_BY_ACCESS: Readonly<Record<Exclude<AgentAccess, "answer">, readonly string[]>> = {
  read: ["Read", "Glob", "Grep"],
  write: ["Read", "Glob", "Grep", "Write", "Edit"],
  shell: ["Read", "Glob", "Grep", "Write", "Edit", "Bash", "PowerShell"],
};

function previous(ctx: ExecuteContext): string {
  return ctx.dependencyOutputs.length ? `\n\nResults of the squad so far:\n${ctx.dependencyOutputs.map((d) => `- ${d.agent}: ${d.output}`).join("\n")}` : "";
}

export interface ActionRunner {
  run(ctx: ExecuteContext, tools: readonly string[]): Promise<{ result: string; status: string }>;
}

// The coding agent as the executor drives it.
export const agentActionRunner: ActionRunner = {
  async run(ctx, tools) {
    const runner = new ZemraAgentRunner({
      workspacePath: ctx.job.workspace,
      approvalMode: "manual",
      afterRun: false,
      surface: "companion-jobs",
      askPermission: async (req, signal) => {
        if (signal?.aborted || ctx.signal.aborted) return false;
        const outcome = requestApproval({
          surface: "companion",
          tool: req.tool,
          action: req.action,
          path: req.path,
          command: req.command,
          preview: req.preview,
          reason: req.reason,
          ask: true,
        });
        if (outcome.status === "allowed") return true;
        if (outcome.status === "denied") return false;
        const waiting = ctx.requestPermission(req.preview || req.reason || MESSAGES.defaultPermission, outcome.id);
        void outcome.answer.then((a) => companionJobs.answerPermission(outcome.id, a.approved));
        const ok = await waiting;
        if (!ok) cancelApproval(outcome.id, "Denied.");
        return ok;
      },
      onToolUse: (u) => {
        if (u.status === "done") ctx.update({ evidence: { type: "tool", verified: true, summary: `${u.tool}: ${u.result ?? ""}` } });
        else if (u.status === "error" || u.status === "blocked") ctx.update({ evidence: { type: "tool_error", verified: false, summary: `${u.tool}: ${u.error ?? u.status}` } });
      },
      onLog: (e) => ctx.update({ log: e.message }),
    });
    ctx.signal.addEventListener("abort", () => runner.abort());
    const prompt = `${ctx.agent.instructions}\n\nGoal: ${ctx.job.prompt}${previous(ctx)}`;
    const r = await runner.run(prompt, { allowedTools: [...tools] });
    return { result: r.result, status: r.status };
  },
};

export function companionExecutor(deps: { ask?: typeof callAgentModel; action?: ActionRunner } = {}): JobExecutor {
  const ask = deps.ask ?? callAgentModel;
  const action = deps.action ?? agentActionRunner;
  return async (ctx): Promise<ExecuteResult> => {
    if (ctx.job.kind === "answer") {
      const r = await ask(ctx.job.prompt, [
        { role: "system", content: `You are ${ctx.agent.name}. ${ctx.agent.instructions}` },
        { role: "user", content: `${ctx.job.prompt}${previous(ctx)}` },
      ], { maxTokens: 2400, signal: ctx.signal });
      const evidence: Evidence = { type: "model", verified: false, summary: `Model answer (${r.model}); no external action claimed` };
      return { output: r.text, evidence: [evidence], model: r.model };
    }
    if (ctx.agent.access === "answer") return { output: "", blocked: MESSAGES.answerOnly };
    if (!ctx.job.workspace) return { output: "", blocked: MESSAGES.noWorkspace };
    const r = await action.run(ctx, TOOLS_BY_ACCESS[ctx.agent.access]);
    if (r.status === "aborted" || r.status === "stopped") throw new DOMException("aborted", "AbortError");
    return { output: r.result };
  };
}

export const companionJobs = new AgentJobStore({ execute: companionExecutor(), key: "zem.companion.jobs.v1" });
