// The delivery loop: a small state machine from a shaped outcome to a
// release decision, one run per workspace, kept across reloads.
import { readJson, removeKey, writeJson, type WriteResult } from "../../lib/storage";
import type { SkillDefinition } from "./builtIns";

export const DELIVERY_STAGES = [
  { id: "shape", label: "Shape", goal: "Define the user outcome, constraints, and non-goals." },
  { id: "design", label: "Design", goal: "Choose the smallest safe technical approach." },
  { id: "build", label: "Build", goal: "Implement the approved change with focused edits." },
  { id: "verify", label: "Verify", goal: "Collect automated and hands-on evidence that the change works." },
  { id: "release", label: "Release", goal: "Make a go/no-go decision with known risks visible." },
  { id: "learn", label: "Learn", goal: "Record only durable follow-ups that improve the next delivery." },
] as const;
export type DeliveryStageId = (typeof DELIVERY_STAGES)[number]["id"];

export interface DeliveryRun {
  id: string;
  workspaceId: string;
  title: string;
  currentStageId: DeliveryStageId;
  completedStageIds: DeliveryStageId[];
  createdAt: string;
  updatedAt: string;
  history: Array<{ at: string; type: "created" | "completed"; stageId: DeliveryStageId }>;
}

const key = (workspaceId: string) => `zemra.delivery-run.v1:${String(workspaceId ?? "").toLowerCase()}`;
const isStage = (id: unknown): id is DeliveryStageId => DELIVERY_STAGES.some((s) => s.id === id);

export function createDeliveryRun({ workspaceId, title }: { workspaceId: string; title?: string }): DeliveryRun {
  const at = new Date().toISOString();
  return {
    id: `delivery-${Date.now().toString(36)}`,
    workspaceId,
    title: String(title || "Current workspace change"),
    currentStageId: "shape",
    completedStageIds: [],
    createdAt: at,
    updatedAt: at,
    history: [{ at, type: "created", stageId: "shape" }],
  };
}

export function completeDeliveryStage(run: DeliveryRun, stageId: string = run.currentStageId): DeliveryRun {
  if (stageId !== run.currentStageId) return run;
  const index = DELIVERY_STAGES.findIndex((s) => s.id === stageId);
  const next = DELIVERY_STAGES[Math.min(index + 1, DELIVERY_STAGES.length - 1)].id;
  const at = new Date().toISOString();
  return {
    ...run,
    completedStageIds: run.completedStageIds.includes(run.currentStageId) ? run.completedStageIds : [...run.completedStageIds, run.currentStageId],
    currentStageId: next,
    updatedAt: at,
    history: [...run.history, { at, type: "completed", stageId: run.currentStageId }],
  };
}

export function commandForDeliveryStage(stageId: string, title: string): string {
  switch (stageId) {
    case "design":
      return `/delivery-plan Refine the technical approach for: ${title}`;
    case "build":
      return `Implement the approved delivery plan for: ${title}. Make only scoped changes and verify each edit.`;
    case "verify":
      return `/acceptance-check ${title}`;
    case "release":
      return `/release-check ${title}`;
    case "learn":
      return `/dream Record durable delivery learnings for: ${title}`;
    default:
      return `/delivery-plan ${title}`;
  }
}

export function loadDeliveryRun(workspaceId: string): DeliveryRun | null {
  const run = readJson<DeliveryRun | null>(key(workspaceId), null);
  if (!run || typeof run !== "object" || !run.id || !isStage(run.currentStageId)) return null;
  return run;
}

export function saveDeliveryRun(run: DeliveryRun): WriteResult {
  return writeJson(key(run.workspaceId), run);
}

export function clearDeliveryRun(workspaceId: string): void {
  removeKey(key(workspaceId));
}

const TOOLS = ["read_file", "search_files", "run_bash"];
const target = (args: string) => args.trim() || "the current workspace change";

// A delivery brief: what the agent is, what it returns, and the rules of
// the stage; the change it works on comes last.
function deliveryBrief(title: string, role: string, returns: string[], rules: string[]) {
  return (args: string) =>
    [`# ${title}`, "", role, "", "## Return", ...returns.map((r) => `- ${r}`), "", "## Rules", ...rules.map((r) => `- ${r}`), "", `Change: ${target(args)}`].join("\n");
}

const NO_EDITS = "Do not edit, create or delete files; you have read, search and command tools only.";

export function getDeliverySkills(): SkillDefinition[] {
  return [
    {
      name: "delivery-plan",
      category: "plan",
      icon: "🗺️",
      description: "Plan a change from outcome to release without editing",
      allowedTools: TOOLS,
      getPrompt: deliveryBrief(
        "Delivery plan",
        "You are a planner. Inspect the code without editing anything.",
        ["Outcome", "Scope", "Approach", "Build sequence", "Verification", "Release notes"],
        [NO_EDITS, "Name the files each build step touches.", 'End with "Ready for approval".'],
      ),
    },
    {
      name: "change-audit",
      category: "code",
      icon: "🔍",
      description: "Audit a change for defects before release",
      allowedTools: TOOLS,
      getPrompt: deliveryBrief(
        "Change audit",
        "You audit a change before it is released.",
        ["Findings, each with its severity (blocker, important or follow-up), location, evidence and recommendation", "A release-confidence statement"],
        [NO_EDITS, "Evidence is a file and line, or a command and its output."],
      ),
    },
    {
      name: "acceptance-check",
      category: "test",
      icon: "✅",
      description: "Check a change against its acceptance criteria with evidence",
      allowedTools: [...TOOLS, "run_tests"],
      getPrompt: deliveryBrief(
        "Acceptance check",
        "You check a change against its acceptance criteria.",
        ["An acceptance matrix", "An evidence table", "Defects", "The commands actually run", "A verdict: pass, conditional pass or fail"],
        [NO_EDITS, "List only commands you really ran, with their results."],
      ),
    },
    {
      name: "release-check",
      category: "deploy",
      icon: "🚦",
      description: "Decide whether a change is ready to release",
      allowedTools: TOOLS,
      getPrompt: deliveryBrief(
        "Release check",
        "You decide whether a change is ready to release.",
        ["A readiness report", "The decision: GO, NO-GO or GO WITH CONDITIONS"],
        ["Do not deploy, push or edit anything.", NO_EDITS, "Name the known risks and what each condition requires."],
      ),
    },
  ];
}
