// The guided onboarding: eleven steps that record preferences. Everything
// here is a preference: the permission checklist and the approval-gate box
// are remembered for the user's own reference and are never read by the
// permission policy, full control or media permissions.
import { isDesktop } from "../../lib/runMode";
import { readText, removeKey, writeJson, type WriteResult } from "../../lib/storage";

export const ONBOARDING_KEY = "zemra:onboarding:v2";
export const ONBOARDING_V1_KEY = "zemra:onboarding:v1";
export const PERMISSIONS_KEY = "zemra:beta:permissions:v1";
export const ONBOARDING_RESET_EVENT = "zemra:onboarding-reset";

export type Role = "solo_developer" | "team_lead" | "founder" | "student";
export type WorkspaceMode = "web" | "desktop" | "team";
export type Persona = "default_elvy" | "jarvis_style" | "senior_architect" | "strict_reviewer" | "product_builder";
export type ModelProviderChoice = "auto" | "local" | "cloud";
export type MemoryMode = "project" | "team" | "off";

export const PERMISSION_ITEMS = ["microphone", "filesystem", "shellSafety", "modelProvider", "backendMode"] as const;
export type PermissionItem = (typeof PERMISSION_ITEMS)[number];
export type PermissionChecklist = Record<PermissionItem, boolean>;

export interface OnboardingPrefs {
  role: Role;
  workspaceMode: WorkspaceMode;
  elvyPersona: Persona;
  modelProvider: ModelProviderChoice;
  memoryMode: MemoryMode;
  voiceEnabled: boolean;
  permissions: PermissionChecklist;
  safetyAccepted: boolean;
}

export interface OnboardingRecord extends Partial<OnboardingPrefs> {
  completedAt?: string;
  skipped?: boolean;
}

export const EMPTY_CHECKLIST: PermissionChecklist = {
  microphone: false,
  filesystem: false,
  shellSafety: false,
  modelProvider: false,
  backendMode: false,
};

export const DEFAULT_PREFS: OnboardingPrefs = {
  role: "solo_developer",
  workspaceMode: "web",
  elvyPersona: "default_elvy",
  modelProvider: "auto",
  memoryMode: "project",
  voiceEnabled: false,
  permissions: EMPTY_CHECKLIST,
  safetyAccepted: false,
};

export interface Option<T extends string> {
  id: T;
  label: string;
  description?: string;
}

export const ROLE_OPTIONS: ReadonlyArray<Option<Role>> = [
  { id: "solo_developer", label: "Solo Developer", description: "Fast local coding with ELVY and approval-safe agents." },
  { id: "team_lead", label: "Team Lead", description: "Coordinate reviews, team memory, and shared agent findings." },
  { id: "founder", label: "Founder", description: "Plan, build, review, and ship product ideas quickly." },
  { id: "student", label: "Student", description: "Learn code, ask ELVY questions, and keep changes safe." },
];

export const WORKSPACE_OPTIONS: ReadonlyArray<Option<WorkspaceMode>> = [
  { id: "web", label: "Web", description: "Use Zemora in the browser with safe local fallbacks." },
  { id: "desktop", label: "Desktop", description: "Use native workspace files and terminal adapters." },
  { id: "team", label: "Team", description: "Enable collaboration, shared memory, and review workflows." },
];

export const PERSONA_OPTIONS: ReadonlyArray<Option<Persona>> = [
  { id: "default_elvy", label: "Default ELVY" },
  { id: "jarvis_style", label: "Jarvis Style" },
  { id: "senior_architect", label: "Architect" },
  { id: "strict_reviewer", label: "Reviewer" },
  { id: "product_builder", label: "Product Builder" },
];

export const MODEL_OPTIONS: ReadonlyArray<Option<ModelProviderChoice>> = [
  { id: "auto", label: "Auto Router" },
  { id: "local", label: "Local First" },
  { id: "cloud", label: "Cloud Providers" },
];

export const MEMORY_OPTIONS: ReadonlyArray<Option<MemoryMode>> = [
  { id: "project", label: "Project Memory" },
  { id: "team", label: "Team Memory" },
  { id: "off", label: "Off" },
];

export const PERMISSION_LABELS: Readonly<Record<PermissionItem, string>> = {
  microphone: "Microphone",
  filesystem: "File system",
  shellSafety: "Shell safety",
  modelProvider: "Model provider",
  backendMode: "Backend mode",
};

export type StepId =
  | "welcome" | "role" | "workspace" | "elvy" | "models" | "local-scan" | "memory" | "voice" | "permissions" | "safety" | "finish";

export const STEPS: ReadonlyArray<{ id: StepId; title: string }> = [
  { id: "welcome", title: "Welcome to Zemora" },
  { id: "role", title: "Choose your role" },
  { id: "workspace", title: "Choose workspace mode" },
  { id: "elvy", title: "Configure ELVY persona" },
  { id: "models", title: "Configure model provider" },
  { id: "local-scan", title: "Set up a local model (optional)" },
  { id: "memory", title: "Configure memory mode" },
  { id: "voice", title: "Enable voice" },
  { id: "permissions", title: "Review first-run permissions" },
  { id: "safety", title: "Understand safety approvals" },
  { id: "finish", title: "Open dashboard" },
];

export const WELCOME_TEXT = "Set up ELVY, agents, memory, voice, and safety defaults before opening your workspace dashboard.";
export const SAFETY_TEXT =
  "Safety approval is always required for file writes, shell commands, plugin permissions, and destructive actions.";
export const SAFETY_BOX = "I understand approval gates.";
export const VOICE_BOX = "Enable ELVY voice mode and push-to-talk controls.";
export const FINISH_TEXT =
  "You are ready. The dashboard will show health, memory, agents, voice, backend status, plugins, and team activity.";

// Step `index` (from 0) as a share of the eleven, rounded.
export function progressPercent(index: number): number {
  const step = Math.min(STEPS.length, Math.max(1, Math.floor(index) + 1));
  return Math.round((step / STEPS.length) * 100);
}

export function canContinue(step: StepId, prefs: Pick<OnboardingPrefs, "safetyAccepted">): boolean {
  return step !== "safety" || prefs.safetyAccepted === true;
}

function parse(text: string | null): OnboardingRecord | null {
  if (text == null) return null;
  try {
    const value = JSON.parse(text) as unknown;
    return value && typeof value === "object" && !Array.isArray(value) ? (value as OnboardingRecord) : null;
  } catch {
    return null;
  }
}

// The v2 record, else the one an earlier version wrote.
export function readOnboardingRecord(): OnboardingRecord | null {
  const v2 = readText(ONBOARDING_KEY);
  if (v2 != null) return parse(v2);
  return parse(readText(ONBOARDING_V1_KEY));
}

export function isOnboardingDue(): boolean {
  const record = readOnboardingRecord();
  return !(record && typeof record.completedAt === "string" && record.completedAt.length > 0);
}

// Set once the user has picked a suite at the end of the main window's
// first run.
export const SUITE_ONBOARDED_KEY = "zemra_suite_onboarded";

// The main window's first run (the onboarding flow, then the suite gate) is
// still ahead of the user. The companion holds its own set-up guide until
// it is done, so a new user meets one first-run flow at a time.
export function isMainFirstRunPending(): boolean {
  return isOnboardingDue() || readText(SUITE_ONBOARDED_KEY) !== "1";
}

export const FIRST_RUN_KEYS: readonly string[] = [ONBOARDING_KEY, ONBOARDING_V1_KEY, SUITE_ONBOARDED_KEY];

const PICKS: { [K in keyof OnboardingPrefs]?: readonly string[] } = {
  role: ROLE_OPTIONS.map((o) => o.id),
  workspaceMode: WORKSPACE_OPTIONS.map((o) => o.id),
  elvyPersona: PERSONA_OPTIONS.map((o) => o.id),
  modelProvider: MODEL_OPTIONS.map((o) => o.id),
  memoryMode: MEMORY_OPTIONS.map((o) => o.id),
};

// The stored preferences over the defaults; a value outside its options is
// the default again.
export function storedPrefs(record: OnboardingRecord | null = readOnboardingRecord()): OnboardingPrefs {
  // Inside the desktop app its own runtime is the natural first choice.
  const out: OnboardingPrefs = { ...DEFAULT_PREFS, workspaceMode: isDesktop ? "desktop" : DEFAULT_PREFS.workspaceMode, permissions: { ...readChecklist() } };
  if (!record) return out;
  for (const [key, allowed] of Object.entries(PICKS) as Array<[keyof OnboardingPrefs, readonly string[]]>) {
    const v = record[key];
    if (typeof v === "string" && allowed.includes(v)) (out as unknown as Record<string, unknown>)[key] = v;
  }
  if (typeof record.voiceEnabled === "boolean") out.voiceEnabled = record.voiceEnabled;
  if (typeof record.safetyAccepted === "boolean") out.safetyAccepted = record.safetyAccepted;
  return out;
}

export function readChecklist(): PermissionChecklist {
  const stored = parse(readText(PERMISSIONS_KEY)) as Partial<Record<string, unknown>> | null;
  const out = { ...EMPTY_CHECKLIST };
  for (const item of PERMISSION_ITEMS) out[item] = stored?.[item] === true;
  return out;
}

export function writeChecklist(list: PermissionChecklist): WriteResult {
  const out = { ...EMPTY_CHECKLIST };
  for (const item of PERMISSION_ITEMS) out[item] = list[item] === true;
  return writeJson(PERMISSIONS_KEY, out);
}

export function completeOnboarding(prefs: OnboardingPrefs, options: { skipped?: boolean; now?: Date } = {}): WriteResult {
  writeChecklist(prefs.permissions);
  const record: OnboardingRecord = { ...prefs, completedAt: (options.now ?? new Date()).toISOString() };
  if (options.skipped) record.skipped = true;
  return writeJson(ONBOARDING_KEY, record);
}

export function resetOnboarding(): void {
  removeKey(ONBOARDING_KEY);
  removeKey(ONBOARDING_V1_KEY);
  if (typeof window !== "undefined") window.dispatchEvent(new Event(ONBOARDING_RESET_EVENT));
}
