// What the companion popup keeps between runs and how big its window is for
// each surface. Everything here is plain data and arithmetic so the window
// sizes, stored bounds and click regions can be checked without a window.
import { readJson, readText, writeJson, writeText, type WriteResult } from "../../lib/storage";

export const POPUP_KEYS = {
  activeAgentIndex: "zem.companion.activeAgentIndex",
  dockPosition: "zem.notch.dock_position",
  dockCoords: "zem.notch.dock_coords",
  drawerHeight: "zem.drawer.customHeight",
  notchHidden: "zem.notch.hidden",
  customSize: "zem.companion.customSize",
  widgetSizes: "zem.widgets.sizes",
  arcWidgetSizes: "zem.arc.widget_sizes",
  cubeFloated: "zem.cube.floated",
  dismissedSuggestions: "zem.companion.dismissedSuggestions",
  featureBoard: "zem.companion.widgets.v1",
  notificationPreview: "zem.notch.notificationPreview",
  onboardingSeen: "zem.holdit.windows-onboarding.seen",
  prompterPreset: "zem.prompter.preset",
  prompterCustomW: "zem.prompter.custom_w",
  prompterCustomH: "zem.prompter.custom_h",
} as const;

export type DockPosition = "top" | "free";
export type TileSize = "1x1" | "2x1" | "2x2";
export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function readActiveAgentIndex(rosterLength: number): number {
  const n = Number(readText(POPUP_KEYS.activeAgentIndex));
  if (!Number.isInteger(n) || rosterLength <= 0) return 0;
  return ((n % rosterLength) + rosterLength) % rosterLength;
}

export function keepActiveAgentIndex(index: number): void {
  writeText(POPUP_KEYS.activeAgentIndex, String(index));
}

export function readDockPosition(): DockPosition {
  return readText(POPUP_KEYS.dockPosition) === "free" ? "free" : "top";
}

export function defaultDockCoords(viewportWidth: number): Point {
  return { x: Math.max(10, Math.round((viewportWidth - 480) / 2)), y: 0 };
}

export function readDockCoords(viewportWidth: number): Point {
  const v = readJson<Partial<Point> | null>(POPUP_KEYS.dockCoords, null);
  if (v && finite(v.x) && finite(v.y)) return { x: v.x, y: v.y };
  return defaultDockCoords(viewportWidth);
}

export function keepDock(dock: { position: DockPosition; coords: Point }): void {
  writeText(POPUP_KEYS.dockPosition, dock.position);
  writeJson(POPUP_KEYS.dockCoords, dock.coords);
}

export const DRAWER_DEFAULT_HEIGHT = 320;
export const DRAWER_MIN_HEIGHT = 180;
export const DRAWER_MAX_HEIGHT = 600;

// A stored height outside the drawer's range (an older build allowed more)
// is not used.
export function readDrawerHeight(): number {
  const n = Number(readText(POPUP_KEYS.drawerHeight));
  return Number.isFinite(n) && n >= DRAWER_MIN_HEIGHT && n <= DRAWER_MAX_HEIGHT ? n : DRAWER_DEFAULT_HEIGHT;
}

export function readNotchHidden(): boolean {
  return readText(POPUP_KEYS.notchHidden) === "true";
}

export function keepNotchHidden(hidden: boolean): void {
  writeText(POPUP_KEYS.notchHidden, hidden ? "true" : "false");
}

// The set-up guide is shown once per computer.
export function guideSeen(): boolean {
  return readText(POPUP_KEYS.onboardingSeen) != null;
}

export function keepGuideSeen(): void {
  writeText(POPUP_KEYS.onboardingSeen, "1");
}

export const DEFAULT_CUSTOM_SIZE: Size = { width: 820, height: 520 };
export const SIZE_BOUNDS = { minWidth: 480, maxWidth: 1400, minHeight: 340, maxHeight: 960 };

export function readCustomSize(): Size {
  const v = readJson<Partial<Size> | null>(POPUP_KEYS.customSize, null);
  if (v && finite(v.width) && finite(v.height)) {
    return {
      width: clamp(v.width, SIZE_BOUNDS.minWidth, SIZE_BOUNDS.maxWidth),
      height: clamp(v.height, SIZE_BOUNDS.minHeight, SIZE_BOUNDS.maxHeight),
    };
  }
  return { ...DEFAULT_CUSTOM_SIZE };
}

export function keepCustomSize(size: Size): void {
  writeJson(POPUP_KEYS.customSize, size);
}

export const DEFAULT_WIDGET_SIZES: Readonly<Record<string, TileSize>> = {
  spotify: "2x1",
  whatsapp: "1x1",
  chrome: "1x1",
  gmail: "2x1",
  code: "2x1",
  youtube: "1x1",
  netflix: "1x1",
  instagram: "1x1",
  calc: "1x1",
  settings: "1x1",
};

const TILE_SIZES: readonly TileSize[] = ["1x1", "2x1", "2x2"];
export const isTileSize = (v: unknown): v is TileSize => TILE_SIZES.includes(v as TileSize);
export function nextTileSize(size: TileSize): TileSize {
  return TILE_SIZES[(TILE_SIZES.indexOf(size) + 1) % TILE_SIZES.length];
}

export function readTileSizes(key: string, defaults: Readonly<Record<string, TileSize>>): Record<string, TileSize> {
  const stored = readJson<Record<string, unknown> | null>(key, null);
  const out: Record<string, TileSize> = { ...defaults };
  if (stored && typeof stored === "object" && !Array.isArray(stored)) {
    for (const [id, size] of Object.entries(stored)) if (isTileSize(size)) out[id] = size;
  }
  return out;
}

export function readDismissed(): string[] {
  const v = readJson<unknown>(POPUP_KEYS.dismissedSuggestions, []);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

// Adds one suggestion to the dismissed list; the answer says whether the
// list was stored (a refused write holds for this run only).
export function keepDismissed(id: string): { dismissed: string[]; result: WriteResult } {
  const dismissed = [...new Set([...readDismissed(), id])];
  return { dismissed, result: writeJson(POPUP_KEYS.dismissedSuggestions, dismissed) };
}

// ---- the floating agent cube -----------------------------------------------------

export function readCubeFloated(): boolean {
  return readText(POPUP_KEYS.cubeFloated) === "true";
}

export function keepCubeFloated(floated: boolean): WriteResult {
  return writeText(POPUP_KEYS.cubeFloated, floated ? "true" : "false");
}

type FloatAction = "float" | "unfloat" | "hide";
export interface FloatRequest {
  action: FloatAction;
  id: string | null;
}

// A "zemra:agent-float-toggle" request as it arrives on the bus; anything
// else than the three actions is not one.
export function readFloatRequest(detail: unknown): FloatRequest | null {
  if (!detail || typeof detail !== "object") return null;
  const { action, id } = detail as { action?: unknown; id?: unknown };
  if (action !== "float" && action !== "unfloat" && action !== "hide") return null;
  return { action, id: typeof id === "string" && id.trim() ? id.trim() : null };
}

// ---- notices in the notch --------------------------------------------------------

// Off unless the user turned it on: a notice shows its title only, so a
// message's text does not appear on screen for everyone to read.
export function readNotificationPreview(): boolean {
  return readText(POPUP_KEYS.notificationPreview) === "true";
}

export function keepNotificationPreview(on: boolean): WriteResult {
  return writeText(POPUP_KEYS.notificationPreview, on ? "true" : "false");
}
export function saveJson(key: string, value: unknown): void {
  writeJson(key, value);
}

export function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n));
}

// ---- the teleprompter notch ----------------------------------------------------

export type PrompterPreset = "S" | "M" | "L" | "XL" | "custom";
export const PROMPTER_PRESETS: Readonly<Record<Exclude<PrompterPreset, "custom">, Size>> = {
  S: { width: 580, height: 240 },
  M: { width: 760, height: 320 },
  L: { width: 980, height: 420 },
  XL: { width: 1140, height: 540 },
};

export interface PrompterSizeChoice {
  preset: PrompterPreset;
  customW: number;
  customH: number;
}

export function readPrompterSize(): PrompterSizeChoice {
  const p = readText(POPUP_KEYS.prompterPreset);
  const preset: PrompterPreset = p === "S" || p === "L" || p === "XL" || p === "custom" || p === "M" ? p : "M";
  const w = Number(readText(POPUP_KEYS.prompterCustomW));
  const h = Number(readText(POPUP_KEYS.prompterCustomH));
  return { preset, customW: Number.isFinite(w) && w > 0 ? w : 760, customH: Number.isFinite(h) && h > 0 ? h : 300 };
}

export function prompterNotchSize(choice: PrompterSizeChoice): Size {
  const base =
    choice.preset === "custom"
      ? { width: Math.max(500, choice.customW), height: Math.max(220, choice.customH) }
      : PROMPTER_PRESETS[choice.preset];
  return { width: base.width + 20, height: base.height + 20 };
}

// ---- the popup window's size ---------------------------------------------------

export interface PopupSurfaces {
  hidden: boolean;
  autoHidden: boolean;
  expanded: boolean;
  tab: string;
  prompterNotch: boolean;
  noticeShowing: boolean;
  settingsOpen: boolean;
  dashboardOpen: boolean;
  permissionsOpen: boolean;
  studioOpen: boolean;
  musicOpen: boolean;
  featureEnlarged: boolean;
  drawerOpen: boolean;
  hudOpen: boolean;
  customSize: Size;
  prompter: PrompterSizeChoice;
}

export const COLLAPSED_SURFACES: PopupSurfaces = {
  hidden: false,
  autoHidden: false,
  expanded: false,
  tab: "overview",
  prompterNotch: false,
  noticeShowing: false,
  settingsOpen: false,
  dashboardOpen: false,
  permissionsOpen: false,
  studioOpen: false,
  musicOpen: false,
  featureEnlarged: false,
  drawerOpen: false,
  hudOpen: false,
  customSize: DEFAULT_CUSTOM_SIZE,
  prompter: { preset: "M", customW: 760, customH: 300 },
};

// The first matching row wins.
export function popupWindowSize(s: PopupSurfaces): Size {
  if (s.hidden || s.autoHidden) return { width: 140, height: 32 };
  if (!s.expanded && !s.prompterNotch && s.noticeShowing) return { width: 540, height: 560 };
  if (s.settingsOpen) return { width: 980, height: 720 };
  if (s.dashboardOpen || s.permissionsOpen || s.studioOpen) return { width: 880, height: 620 };
  if (s.musicOpen) return { width: 520, height: 560 };
  if (s.expanded && s.tab === "prompter") return { width: 680, height: 420 };
  if (s.expanded && s.featureEnlarged) return { width: 880, height: 640 };
  if (s.expanded) return { ...s.customSize };
  if (s.drawerOpen) return { width: 760, height: 520 };
  if (s.hudOpen) return { width: 860, height: 420 };
  if (s.prompterNotch) return prompterNotchSize(s.prompter);
  return { width: 480, height: 52 };
}

export function showNotchSize(s: { musicOpen: boolean; noticeShowing: boolean }): Size {
  if (s.musicOpen) return { width: 500, height: 480 };
  if (s.noticeShowing) return { width: 540, height: 560 };
  return { width: 380, height: 52 };
}

export type DrawerBand = "S" | "M" | "L";
export function drawerBand(height: number): DrawerBand {
  return height < 280 ? "S" : height < 440 ? "M" : "L";
}

// The size after collapsing, once the closing animation is over.
export function collapsedSize(s: {
  musicOpen: boolean;
  noticeShowing: boolean;
  dashboardOpen: boolean;
  prompterNotch: boolean;
  drawerOpen: boolean;
  drawerHeight: number;
}): Size {
  if (s.musicOpen) return { width: 500, height: 480 };
  if (s.noticeShowing) return { width: 540, height: 560 };
  const width = s.dashboardOpen ? 860 : s.prompterNotch ? 520 : 440;
  const height = s.drawerOpen
    ? { S: 220, M: 320, L: 440 }[drawerBand(s.drawerHeight)]
    : s.dashboardOpen
      ? 420
      : s.prompterNotch
        ? 180
        : 52;
  return { width, height };
}
export const COLLAPSE_DELAY_MS = 260;

// ---- resizing and dragging -----------------------------------------------------

const ASPECT = 520 / 820;

export type ResizeEdge = "bottom" | "bottom-right" | "bottom-left";
export function resizeCompanion(start: Size, edge: ResizeEdge, dx: number, dy: number): Size {
  const b = SIZE_BOUNDS;
  if (edge === "bottom") {
    const height = clamp(start.height + dy, b.minHeight, b.maxHeight);
    return { width: clamp(Math.round(height / ASPECT), b.minWidth, b.maxWidth), height };
  }
  const delta = edge === "bottom-left" ? -dx : dx;
  const width = clamp(start.width + 2 * delta, b.minWidth, b.maxWidth);
  return { width, height: clamp(Math.round(width * ASPECT), b.minHeight, b.maxHeight) };
}

export function dragNotch(x: number, y: number, viewport: Size): { position: DockPosition; coords: Point } {
  const cx = clamp(x, 10, Math.max(10, viewport.width - 490));
  const cy = clamp(y, 0, Math.max(0, viewport.height - 48));
  if (cy <= 40) return { position: "top", coords: { x: cx, y: 0 } };
  return { position: "free", coords: { x: cx, y: cy } };
}

// ---- toggling ------------------------------------------------------------------

export const TOGGLE_GAP_MS = 450;

// A toggle arriving within the gap of the previous accepted one is ignored,
// so a gesture heard by two windows does not open and close at once.
export function createToggleGate(now: () => number = Date.now, gapMs = TOGGLE_GAP_MS) {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < gapMs) return false;
    last = t;
    return true;
  };
}

// ---- input regions ---------------------------------------------------------------
// A companion window lets the pointer through to the desktop except over
// the rectangles it takes input over.

export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The parts of the popup window that take the pointer while the drawer is
// open: the collapsed notch and every drawer button; elsewhere the desktop
// underneath gets the clicks. Null gives the whole window back.
export function drawerInputRegions(open: boolean, rects: ReadonlyArray<{ left: number; top: number; width: number; height: number }>): Region[] | null {
  if (!open) return null;
  return rects
    .filter((r) => r.width > 0 && r.height > 0)
    .map((r) => ({ x: Math.round(r.left), y: Math.round(r.top), width: Math.ceil(r.width), height: Math.ceil(r.height) }));
}

export const MAX_INPUT_REGIONS = 128;

// The lesson overlay takes input over its own controls only: each one's
// rectangle grown by 4 pixels on every side, at least 8 × 8, and at most
// MAX_INPUT_REGIONS of them.
export function controlInputRegions(rects: ReadonlyArray<{ left: number; top: number; width: number; height: number }>): Region[] {
  const out: Region[] = [];
  for (const r of rects) {
    if (r.width <= 0 && r.height <= 0) continue;
    out.push({ x: Math.round(r.left - 4), y: Math.round(r.top - 4), width: Math.max(8, Math.round(r.width + 8)), height: Math.max(8, Math.round(r.height + 8)) });
    if (out.length === MAX_INPUT_REGIONS) break;
  }
  return out;
}

export function sameRegions(a: Region[] | null, b: Region[] | null): boolean {
  if (a === null || b === null) return a === b;
  return a.length === b.length && a.every((r, i) => r.x === b[i].x && r.y === b[i].y && r.width === b[i].width && r.height === b[i].height);
}

// ---- auto-hide -----------------------------------------------------------------

export const AUTO_HIDE_MS = 5000;
export function mayAutoHide(s: {
  expanded: boolean;
  prompterNotch: boolean;
  drawerOpen: boolean;
  hiddenByUser: boolean;
  mediaPlaying: boolean;
  noticeShowing: boolean;
  pointerInside: boolean;
  surfaceOpen: boolean;
}): boolean {
  return !(s.expanded || s.prompterNotch || s.drawerOpen || s.hiddenByUser || s.mediaPlaying || s.noticeShowing || s.pointerInside || s.surfaceOpen);
}
