// Decisions of the companion's action table that need no window: which
// studio a "core:open" command names and what a chat action asks.
export type CoreTarget = "ads" | "creator" | "website" | "footage" | "core";

function escape(word: string): string {
  return word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "\\s+");
}

function anyWord(words: readonly string[]): RegExp {
  return new RegExp(`\\b(?:${words.map(escape).join("|")})\\b`, "i");
}

function laterWord(first: readonly string[], second: readonly string[]): RegExp {
  return new RegExp(`\\b(?:${first.map(escape).join("|")})\\b.*\\b(?:${second.map(escape).join("|")})\\b`, "i");
}

const ADS = [
  anyWord([
    "ads studio", "paid media", "paid social", "ppc", "google ads", "meta ads", "youtube ads", "linkedin ads",
    "tiktok ads", "amazon ads", "campaign plan", "campaign audit", "campaign monitor", "ad campaign", "ad budget",
  ]),
  laterWord(["open", "show", "launch"], ["ad", "ads", "campaign"]),
  laterWord(["create", "plan", "audit", "monitor", "optimise", "optimize"], ["ad", "ads", "ad campaign", "campaign", "paid media"]),
];
const CREATOR = anyWord([
  "the creator", "creator", "reel", "short", "shorts", "clip", "clipping", "highlight", "comic", "panel", "episode",
  "animation", "animate", "storyboard", "footage", "montage", "media", "video", "illustration", "image", "visual asset",
]);
const WEBSITE = anyWord([
  "website", "web site", "webpage", "landing", "homepage", "portfolio", "front end", "frontend", "magic ui",
  "ui builder", "site builder", "website studio",
]);
const FOOTAGE = anyWord([
  "footage", "montage", "media", "video", "storyboard", "render", "reel", "short", "youtube", "screen demo",
  "talking head", "production plan",
]);

// Tested in this order: advertising, creator, website, footage, else core.
export function coreTarget(command: string): CoreTarget {
  const text = String(command ?? "");
  // A studio named by its own name is that studio, whatever else its name says.
  if (/\b(?:footage|montage|video)\s+studio\b/i.test(text)) return "footage";
  if (ADS.some((re) => re.test(text))) return "ads";
  if (CREATOR.test(text)) return "creator";
  if (WEBSITE.test(text)) return "website";
  if (FOOTAGE.test(text)) return "footage";
  return "core";
}

export interface ChatActionData {
  command?: string;
  prompt?: string;
  route?: { destination?: string };
}

export function chatPrompt(data: ChatActionData = {}): string {
  if (data.route?.destination === "orchestrator") {
    return `/orchestrate ${data.command || data.prompt || "Coordinate the current task."}`;
  }
  return data.command || data.prompt || "Explain the active file.";
}

// The Job Engine's views, and the companion commands that open one of them.
export type JobEngineView = "bots" | "orchestrator" | "swarm" | "jobs" | "skills" | "delivery" | "findings" | "health";

const JOB_COMMANDS: ReadonlyArray<[RegExp, JobEngineView]> = [
  [/^\/swarm(?:\s|$)/i, "swarm"],
  [/^\/health(?:\s|$)/i, "health"],
  [/^\/fix(?:\s|$)/i, "health"],
];

// The view a companion command opens, or null when it is not one of them.
export function jobEngineView(command: string): JobEngineView | null {
  const text = String(command ?? "").trim();
  for (const [re, view] of JOB_COMMANDS) if (re.test(text)) return view;
  return null;
}

// A chat action whose command is a Job Engine command goes there instead,
// with the command as the view's text.
export function companionRoute(data: ChatActionData = {}): { screen: "jobs"; text: string } | { screen: "chat"; text: string } {
  const text = String(data.command || data.prompt || "").trim();
  if (jobEngineView(text)) return { screen: "jobs", text };
  return { screen: "chat", text: chatPrompt(data) };
}
