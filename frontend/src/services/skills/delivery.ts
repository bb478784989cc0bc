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

export function getDeliverySkills(): SkillDefinition[] {
  return [
    {
      name: "delivery-plan",
      category: "plan",
      icon: "🗺️",
      description: "Plan a change from outcome to release without editing",
      allowedTools: TOOLS,
      getPrompt: (a) =>
        `# Delivery plan\nYou are a planner. Inspect the code without editing anything.\nReturn: Outcome, Scope, Approach, Build sequence, Verification, Release notes.\nEnd with "Ready for approval".\n\nChange: ${target(a)}`,
    },
    {
      name: "change-audit",
      category: "code",
      icon: "🔍",
      description: "Audit a change for defects before release",
      allowedTools: TOOLS,
      getPrompt: (a) =>
        `# Change audit\nList findings with severity (blocker, important, follow-up), location, evidence and recommendation, then a release-confidence statement.\n\nChange: ${target(a)}`,
    },
    {
      name: "acceptance-check",
      category: "test",
      icon: "✅",
      description: "Check a change against its acceptance criteria with evidence",
      allowedTools: [...TOOLS, "run_tests"],
      getPrompt: (a) =>
        `# Acceptance check\nGive an acceptance matrix, an evidence table, defects, the commands actually run, and a verdict: pass, conditional pass or fail.\n\nChange: ${target(a)}`,
    },
    {
      name: "release-check",
      category: "deploy",
      icon: "🚦",
      description: "Decide whether a change is ready to release",
      allowedTools: TOOLS,
      getPrompt: (a) =>
        `# Release check\nWrite a readiness report ending in GO, NO-GO or GO WITH CONDITIONS. Do not deploy, push or edit anything.\n\nChange: ${target(a)}`,
    },
  ];
}
