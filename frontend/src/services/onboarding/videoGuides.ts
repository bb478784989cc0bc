// The video-guide catalogue the welcome screen and the Help menu open.
export interface VideoGuide {
  group: "Zemora" | "Vavu Zu & Voice";
  title: string;
  file: string;
  sourceName: string;
}

const ZEMORA = [
  "AGENT APPROVALS", "CODE WORKSPACE", "DIAGNOSTICS", "ENGINEER BUILD", "GIT AND DIFFS", "LOCAL SERVER SETTINGS",
  "RUDO FLOWS", "TERMINAL TABS", "ZEMORA AGENT",
];
const VOICE = [
  "DICTATION", "HOLD IT", "HOLD IT WITHOUT MARK", "LIVE VOICE", "MARK THE SCREEN", "PUSH TO TALK", "SCREEN EYE",
  "TEACHING BOARD", "VISUAL EXPLAINERS", "VOICE NAVIGATION", "VOICE SETTINGS", "WAKE WORD", "WHITEBOARD LESSONS",
];

export function guideFile(title: string): string {
  return `${title.toLowerCase().split(/\s+/).filter(Boolean).join("-")}.mp4`;
}

function entry(group: VideoGuide["group"], title: string): VideoGuide {
  return { group, title, file: guideFile(title), sourceName: `${title}.mp4` };
}

const byCodePoint = (a: VideoGuide, b: VideoGuide) => (a.sourceName < b.sourceName ? -1 : a.sourceName > b.sourceName ? 1 : 0);

export const VIDEO_GUIDES: readonly VideoGuide[] = [
  ...ZEMORA.map((t) => entry("Zemora", t)),
  ...VOICE.map((t) => entry("Vavu Zu & Voice", t)),
].sort(byCodePoint);

export function guideAddress(guide: Pick<VideoGuide, "file">): string {
  return `./promotion-videos/${guide.file}`;
}
