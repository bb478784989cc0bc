// Where "open X" goes: the product itself, one of its own views, or an
// application or site on the desktop.

export type OpenStep =
  | { kind: "self" }
  | { kind: "app"; action: string; data: Record<string, unknown> }
  | { kind: "desktop"; action: "system:openApp"; data: { app: string } };

const SELF = new Set(["this", "this app", "current", "current app", "zemora", "zemra", "elvy", "commandcenter", "command center"]);

const INTERNAL: ReadonlyArray<[RegExp, (t: string) => OpenStep]> = [
  [/^(core|brain)$/, () => ({ kind: "app", action: "core:open", data: { command: "open core" } })],
  [/^(zemra\s*)?business$/, () => ({ kind: "app", action: "core:open", data: { command: "open business" } })],
  [/^(trade\s*desk|investment)$/, () => ({ kind: "app", action: "core:open", data: { command: "open tradedesk" } })],
  [/^(footage|media|montage|video)(\s+studio)?$/, (t) => ({ kind: "app", action: "core:open", data: { command: `open ${t.split(/\s+/)[0]} studio` } })],
  [/^agents?$/, () => ({ kind: "app", action: "workspace:switch", data: { mode: "agent" } })],
  [/^engineer$/, () => ({ kind: "app", action: "workspace:switch", data: { mode: "engineer", newProject: true } })],
  [/^(flow|rudo|workflows?)$/, () => ({ kind: "app", action: "workspace:switch", data: { mode: "rudo" } })],
  [/^(code|editor|code editor)$/, () => ({ kind: "app", action: "workspace:switch", data: { mode: "code" } })],
  [/^terminal$/, () => ({ kind: "app", action: "terminal:open", data: {} })],
  [/^(creator|reel)(\s+studio)?$/, () => ({ kind: "app", action: "core:open", data: { command: "open creator studio" } })],
  [/^website(\s+studio)?$/, () => ({ kind: "app", action: "core:open", data: { command: "open website studio" } })],
  [/^(elvy\s+)?(vault|memory|guard|jobs)$/, (t) => ({ kind: "app", action: "workspace:switch", data: { mode: t.replace(/^elvy\s+/, "") } })],
];

const ALIASES: Readonly<Record<string, string>> = {
  chrome: "browser",
  "google chrome": "browser",
  browser: "browser",
  edge: "microsoft-edge:",
  calculator: "calc",
  calc: "calc",
  notepad: "notepad",
  files: "explorer",
  explorer: "explorer",
  "file explorer": "explorer",
  "file manager": "explorer",
  settings: "ms-settings:",
  spotify: "https://open.spotify.com",
  youtube: "https://www.youtube.com",
  google: "https://www.google.com",
  "whatsapp web": "https://web.whatsapp.com",
  figma: "https://www.figma.com",
  telegram: "https://web.telegram.org",
  whatsapp: "whatsapp:",
  blender: "blender",
  photoshop: "photoshop",
  discord: "discord",
  slack: "slack",
  zoom: "zoom",
  teams: "msteams:",
  // The office names as the desktop's own table knows them: it starts
  // LibreOffice's Writer, Calc or Impress, or names what to install.
  word: "word",
  "microsoft word": "word",
  excel: "excel",
  "microsoft excel": "excel",
  powerpoint: "powerpoint",
  "microsoft powerpoint": "powerpoint",
  cmd: "cmd",
  powershell: "powershell",
};

export function planOpen(rawTarget: string): OpenStep {
  let t = String(rawTarget ?? "")
    .toLowerCase()
    .replace(/[.!?]+$/, "")
    .replace(/^(the|my)\s+/, "")
    .trim();
  if (SELF.has(t)) return { kind: "self" };
  t = t.replace(/\s+(app|application)$/, "");
  for (const [re, step] of INTERNAL) if (re.test(t)) return step(t);
  return { kind: "desktop", action: "system:openApp", data: { app: ALIASES[t] ?? t } };
}
