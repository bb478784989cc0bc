// "/multi": three runs of the coding agent in turn — an architect that only
// plans, an executor that carries the plan out, a reviewer that reads the
// result — and one more executor run when the review finds a fault. Every
// run is an ordinary agent run: its edits and commands wait for the user's
// approval exactly as a single agent's do.
import { estimate } from "../providers/tokenOptimizer";

export const ARCHITECT_PROMPT =
  "You are the architect. Read what you need and produce a concise, numbered implementation plan: the files to change and what changes in each. Plan only: write no code and change no files.";
export const EXECUTOR_PROMPT = "You are the executor. Implement the plan you are given with focused edits, verify the result, and report what you changed.";
export const REVIEWER_PROMPT =
  "You are the reviewer. Check the implementation against the task: name any critical or blocking problem, bug or failing check plainly; otherwise say that it is fine. Change no files.";

export const COMPRESS_ABOVE_TOKENS = 6_000;
export const EXECUTOR_TRIES = 3;
const REVIEW_FINDS_FAULT = /\b(critical|blocking|bug|error|fail)/i;

export interface PipelineRun {
  status: string;
  result: string;
}

export type PipelineRole = "architect" | "executor" | "reviewer" | "single";

export const ROLE_PROMPTS: Record<PipelineRole, string | null> = { architect: ARCHITECT_PROMPT, executor: EXECUTOR_PROMPT, reviewer: REVIEWER_PROMPT, single: null };

export interface MultiAgentDeps {
  // One fresh agent run; a role's prompt is added to its instructions.
  run(task: string, role: PipelineRole): Promise<PipelineRun>;
  optimize(text: string): string;
  onLog(message: string): void;
  onMessage(content: string): void;
  aborted(): boolean;
}

const ok = (r: PipelineRun) => r.status === "done" && r.result.trim() !== "";

export class ZemMultiAgent {
  constructor(private readonly deps: MultiAgentDeps) {}

  async run(given: string): Promise<{ status: "done" | "aborted" | "failed"; result: string }> {
    const d = this.deps;
    const task = estimate(given) > COMPRESS_ABOVE_TOKENS ? d.optimize(given) : given;
    d.onLog("Multi-agent architect: running");
    const arch = await d.run(task, "architect");
    if (d.aborted()) return { status: "aborted", result: "" };
    if (!ok(arch)) {
      d.onLog("Multi-agent architect: failed, running as a single agent");
      const single = await d.run(task, "single");
      if (single.result.trim()) d.onMessage(single.result.trim());
      return { status: single.status === "done" ? "done" : single.status === "aborted" ? "aborted" : "failed", result: single.result };
    }
    d.onLog("Multi-agent architect: done");
    d.onMessage(`## Architecture Plan\n\n${arch.result.trim()}`);

    let impl: PipelineRun = { status: "failed", result: "" };
    for (let i = 1; i <= EXECUTOR_TRIES; i++) {
      d.onLog(`Multi-agent executor: attempt ${i}`);
      impl = await d.run(`Implement this plan.\n\n## Task\n${task}\n\n## Plan\n${arch.result}`, "executor");
      if (d.aborted()) return { status: "aborted", result: "" };
      if (ok(impl)) break;
    }
    if (!ok(impl)) {
      d.onLog("Multi-agent executor: failed");
      return { status: "failed", result: impl.result || "The executor did not finish the plan." };
    }
    d.onLog("Multi-agent executor: done");
    d.onMessage(`## Implementation\n\n${impl.result.trim()}`);

    d.onLog("Multi-agent reviewer: running");
    const review = await d.run(`## Task\n${task}\n\n## Implementation\n${impl.result.slice(0, 3_000)}`, "reviewer");
    if (d.aborted()) return { status: "aborted", result: "" };
    if (!ok(review)) {
      d.onLog("Multi-agent reviewer: failed");
      d.onMessage("Multi-agent task complete.");
      return { status: "done", result: impl.result };
    }
    d.onLog("Multi-agent reviewer: done");
    d.onMessage(`## Review\n\n${review.result.trim()}`);
    let final = impl.result;
    if (REVIEW_FINDS_FAULT.test(review.result)) {
      d.onLog("Multi-agent fix: running");
      const fix = await d.run(`Fix the problems this review found.\n\n## Task\n${task}\n\n## Review\n${review.result.slice(0, 2_500)}`, "executor");
      if (d.aborted()) return { status: "aborted", result: "" };
      d.onLog(`Multi-agent fix: ${ok(fix) ? "done" : "failed"}`);
      if (ok(fix)) {
        d.onMessage(`## Fixed\n\n${fix.result.trim()}`);
        final = fix.result;
      }
    }
    d.onMessage("Multi-agent task complete.");
    return { status: "done", result: final };
  }
}
