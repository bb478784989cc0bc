// The apps drawer's tiles and the popup's feature board: the catalogue, the
// stored layout, and what a tile does when it is chosen on this desktop.
import { readJson, writeJson } from "../../lib/storage";
import { POPUP_KEYS } from "./layout";

export type TileCategory = "media" | "social" | "workspace" | "system";
export interface PhoneWidget {
  id: string;
  name: string;
  sub: string;
  category: TileCategory;
  brandColor: string;
  launchTarget: string;
  isUrl: boolean;
}

const web = (id: string, name: string, sub: string, category: TileCategory, brandColor: string, url: string): PhoneWidget => ({
  id,
  name,
  sub,
  category,
  brandColor,
  launchTarget: url,
  isUrl: true,
});
const app = (id: string, name: string, sub: string, category: TileCategory, brandColor: string, target = id): PhoneWidget => ({
  id,
  name,
  sub,
  category,
  brandColor,
  launchTarget: target,
  isUrl: false,
});

export const PHONE_WIDGETS: readonly PhoneWidget[] = [
  app("spotify", "Spotify", "Music", "media", "#1db954"),
  app("netflix", "Netflix", "Movies", "media", "#e50914"),
  web("youtube", "YouTube", "Videos", "media", "#ff0000", "https://www.youtube.com"),
  app("whatsapp", "WhatsApp", "Messages", "social", "#25d366"),
  web("instagram", "Instagram", "Photos", "social", "#e1306c", "https://www.instagram.com"),
  web("linkedin", "LinkedIn", "Network", "social", "#0a66c2", "https://www.linkedin.com"),
  app("telegram", "Telegram", "Chats", "social", "#26a5e4"),
  app("discord", "Discord", "Voice & chat", "social", "#5865f2"),
  web("gmail", "Gmail", "Mail", "workspace", "#ea4335", "https://mail.google.com"),
  web("calendar", "Calendar", "Schedule", "workspace", "#4285f4", "https://calendar.google.com"),
  web("docs", "Docs", "Documents", "workspace", "#4285f4", "https://docs.google.com"),
  web("sheets", "Sheets", "Spreadsheets", "workspace", "#0f9d58", "https://sheets.google.com"),
  web("drive", "Drive", "Files", "workspace", "#fbbc04", "https://drive.google.com"),
  app("prompter", "Prompter", "Teleprompter", "workspace", "#a78bfa"),
  app("chrome", "Browser", "Web", "workspace", "#4285f4"),
  app("code", "Code", "Editor", "workspace", "#007acc"),
  app("explorer", "Files", "File manager", "system", "#f2c94c"),
  app("calc", "Calculator", "Maths", "system", "#8e8e93"),
  app("settings", "Settings", "Desktop settings", "system", "#8e8e93"),
  app("taskmgr", "System Monitor", "Processes", "system", "#34c759"),
  app("powershell", "PowerShell", "Shell", "system", "#012456"),
  app("terminal", "Terminal", "Shell", "system", "#2d2d2d", "wt"),
  app("notepad", "Text Editor", "Notes", "system", "#ffd60a"),
  app("paint", "Paint", "Drawing", "system", "#ff9f0a", "mspaint"),
  app("cmd", "Command Line", "Shell", "system", "#1c1c1e"),
  app("control", "Control Center", "Desktop settings", "system", "#636366"),
];

export interface InstalledApp {
  id: string;
  name: string;
}

export function installedTiles(apps: unknown): PhoneWidget[] {
  if (!Array.isArray(apps)) return [];
  const out: PhoneWidget[] = [];
  const seen = new Set<string>();
  for (const a of apps) {
    const id = a && typeof a === "object" ? (a as InstalledApp).id : undefined;
    const name = a && typeof a === "object" ? (a as InstalledApp).name : undefined;
    if (typeof id !== "string" || !id || seen.has(id)) continue;
    seen.add(id);
    out.push({
      id: `installed:${id}`,
      name: typeof name === "string" && name.trim() ? name.trim() : id,
      sub: "Desktop app",
      category: "system",
      brandColor: "#48484a",
      launchTarget: id,
      isUrl: false,
    });
  }
  return out;
}

// What choosing a tile does; the popup carries it out.
export type TileAction =
  | { kind: "music" }
  | { kind: "prompter" }
  | { kind: "installed"; id: string }
  | { kind: "web"; url: string }
  | { kind: "launch"; appIdentifier: string };

export function tileAction(tile: PhoneWidget): TileAction {
  if (tile.id.startsWith("installed:")) return { kind: "installed", id: tile.id.slice("installed:".length) };
  if (tile.id === "spotify" || tile.id === "music") return { kind: "music" };
  if (tile.id === "prompter") return { kind: "prompter" };
  if (tile.isUrl) return { kind: "web", url: tile.launchTarget };
  return { kind: "launch", appIdentifier: tile.launchTarget };
}

// The drawer shows at most five tiles around the selected one.
export function visibleWindow(count: number, selected: number, span = 5): number[] {
  if (count <= 0) return [];
  const n = Math.min(span, count);
  const half = Math.floor(n / 2);
  let start = Math.max(0, selected - half);
  start = Math.min(start, count - n);
  return Array.from({ length: n }, (_, i) => start + i);
}

export function initialSelection(count: number): number {
  return Math.max(0, Math.min(2, count - 1));
}

// Wheel movement adds up until it is worth one tile.
export function createWheelStepper(threshold = 30) {
  let sum = 0;
  return (delta: number): -1 | 0 | 1 => {
    sum += delta;
    if (Math.abs(sum) < threshold) return 0;
    const step = sum > 0 ? 1 : -1;
    sum = 0;
    return step;
  };
}
export const DRAG_PX_PER_TILE = 38;
export const TILE_CLICK_DELAY_MS = 240;

// ---- the feature board ---------------------------------------------------------

export interface Feature {
  id: string;
  title: string;
  tab: string;
  subTab?: string;
  status: "available";
  minWidth: number;
  minHeight: number;
}

const feature = (id: string, title: string, tab: string, subTab?: string): Feature => ({
  id,
  title,
  tab,
  ...(subTab ? { subTab } : {}),
  status: "available",
  minWidth: 320,
  minHeight: 240,
});

export const FEATURES: readonly Feature[] = [
  feature("agents", "Agents & Squad", "overview"),
  feature("chat", "Chat & Docs", "chat"),
  feature("apps", "Open Apps", "widgets", "system"),
  feature("tradedesk", "Trading Desk", "tradedesk"),
  feature("workspace", "Workspace & Git", "workspace"),
  feature("controls", "Desktop Controls", "widgets", "system"),
  feature("flow", "Rudo Scheduler", "widgets", "rudo"),
  feature("terminal", "Terminal", "widgets", "terminal"),
  feature("prompter", "Teleprompter", "prompter"),
  feature("studio", "Studio", "studio"),
];

export interface BoardLayout {
  version: 1;
  order: string[];
  pinned: string[];
}

export function defaultBoardLayout(): BoardLayout {
  const ids = FEATURES.map((f) => f.id);
  return { version: 1, order: [...ids], pinned: [...ids] };
}

export function normaliseBoardLayout(stored: unknown): BoardLayout {
  const known = new Set(FEATURES.map((f) => f.id));
  const s = stored as Partial<BoardLayout> | null;
  if (!s || typeof s !== "object" || s.version !== 1 || !Array.isArray(s.order)) return defaultBoardLayout();
  const order = [...new Set(s.order.filter((id): id is string => typeof id === "string" && known.has(id)))];
  for (const f of FEATURES) if (!order.includes(f.id)) order.push(f.id);
  const pinned = Array.isArray(s.pinned) ? [...new Set(s.pinned.filter((id): id is string => typeof id === "string" && known.has(id)))] : [...order];
  return { version: 1, order, pinned };
}

export function readBoardLayout(): BoardLayout {
  return normaliseBoardLayout(readJson<unknown>(POPUP_KEYS.featureBoard, null));
}
export function saveBoardLayout(layout: BoardLayout): void {
  writeJson(POPUP_KEYS.featureBoard, layout);
}
