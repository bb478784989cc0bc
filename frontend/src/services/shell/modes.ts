// The workspace modes, their two suites, and the mode in the page fragment.
export type ModeId =
  | "code" | "engineer" | "rudo" | "agent" | "core" | "creator" | "illustration" | "montage"
  | "website" | "phonara" | "telecaller" | "apis" | "guard" | "memory" | "vault" | "jobs";
export type ScreenId = ModeId | "ads";
export type Suite = "developer" | "core";

export interface ModeInfo {
  id: ModeId;
  label: string;
  shortLabel: string;
  logo?: string;
}

// In the switcher's order.
export const MODES: readonly ModeInfo[] = [
  { id: "code", label: "Zemora Code", shortLabel: "Code", logo: "/workspace-code-logo.svg" },
  { id: "engineer", label: "Zemora Engineer", shortLabel: "Engineer", logo: "/workspace-engineer-logo.svg" },
  { id: "rudo", label: "Zemora Rudo", shortLabel: "Zemora Rudo", logo: "/workspace-flow-logo.svg" },
  { id: "agent", label: "Zemora Agent", shortLabel: "Agent", logo: "/workspace-agent-logo.svg" },
  { id: "core", label: "Zemora Core", shortLabel: "Core", logo: "/workspace-core-logo.svg" },
  { id: "creator", label: "ZEZ IVOZERI", shortLabel: "Creator" },
  { id: "illustration", label: "Zemora Illustration", shortLabel: "Illustration" },
  { id: "montage", label: "ELVY Footage Studio", shortLabel: "Footage" },
  { id: "website", label: "ELVY Website Studio", shortLabel: "Website" },
  { id: "phonara", label: "ELVY Phonara", shortLabel: "Phonara" },
  { id: "telecaller", label: "Zemora Telecaller", shortLabel: "Telecaller" },
  { id: "apis", label: "ELVY APIs", shortLabel: "APIs" },
  { id: "guard", label: "Zemora Guard Desk", shortLabel: "Guard" },
  { id: "memory", label: "ELVY Code Memory", shortLabel: "Memory" },
  { id: "vault", label: "ELVY Vault", shortLabel: "Vault" },
  { id: "jobs", label: "Zemora Job Engine", shortLabel: "Job Engine" },
];

export const MODE_IDS: readonly ModeId[] = MODES.map((m) => m.id);
export const DESK_MODES: readonly ModeId[] = ["phonara", "telecaller", "apis", "guard", "memory", "vault", "jobs"];
export const SUITE_TABS: Readonly<Record<Suite, readonly ModeId[]>> = {
  developer: ["code", "engineer", "rudo", "agent"],
  core: ["core", "creator", "illustration", "phonara"],
};
export const SUITE_DEFAULT: Readonly<Record<Suite, ModeId>> = { developer: "code", core: "core" };
export const SUITE_LABEL: Readonly<Record<Suite, string>> = { developer: "Developer", core: "Core" };
export const WORKBENCH_MODES: readonly ScreenId[] = ["code", "engineer", "rudo"];
// The production studios the core suite's "Studios" tab opens; it is shown
// active in each of them, and they belong to the core suite.
export const STUDIO_MODES: ReadonlyArray<{ id: ScreenId; label: string }> = [
  { id: "montage", label: "Footage Studio" },
  { id: "ads", label: "Ads Studio" },
];
export const isStudioMode = (id: ScreenId): boolean => STUDIO_MODES.some((m) => m.id === id);

// Only these ids are read from the page fragment.
const FRAGMENT_IDS: readonly ScreenId[] = ["code", "engineer", "rudo", "agent", "core", "ads", "phonara", "illustration", "montage", "website"];

export function modeInfo(id: ScreenId): ModeInfo | undefined {
  return MODES.find((m) => m.id === id);
}

export function suiteOf(id: ScreenId): Suite {
  return SUITE_TABS.core.includes(id as ModeId) || DESK_MODES.includes(id as ModeId) || isStudioMode(id) ? "core" : "developer";
}

export function otherSuite(suite: Suite): Suite {
  return suite === "core" ? "developer" : "core";
}

export function modeFromHash(hash: string): ScreenId {
  const id = String(hash ?? "").replace(/^#/, "").replace(/^\//, "").toLowerCase();
  if (id.startsWith("creator")) return "creator";
  return (FRAGMENT_IDS as readonly string[]).includes(id) ? (id as ScreenId) : "code";
}

// An id that is not a mode (or the address-only "ads") becomes "code".
export function knownScreen(id: string): ScreenId {
  return id === "ads" || (MODE_IDS as readonly string[]).includes(id) ? (id as ScreenId) : "code";
}

export function isFullBleed(id: ScreenId): boolean {
  return !WORKBENCH_MODES.includes(id);
}

// The switcher's neighbour of `current`, wrapping at both ends.
export function cycleMode(current: ScreenId, step: 1 | -1): ModeId {
  const i = MODE_IDS.indexOf(current as ModeId);
  const n = MODE_IDS.length;
  return MODE_IDS[(((i < 0 ? 0 : i) + step) % n + n) % n];
}
