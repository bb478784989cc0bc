// The creator studio's project model: a brief read into lanes and a format,
// scenes with their derived clip, comic, animation and footage plans, quality
// gates, the project library with its storage degradation, and the draft
// render job with its review page. The music service key never rides along
// with a project: it lives in the secure store.
import { readText, removeKey, writeJson, type WriteResult } from "../../lib/storage";
import { secureDel, secureGet, secureSet } from "../secureStore";
import { detectCreatorLanes } from "../orchestration/catalogues";
import { clamp, escapeHtml, keywordsOf, scriptJson, slugify, titleCase } from "./common";
import { splitSeconds } from "./footage";
import { generateCreatorScriptWithAI, type TextModel } from "../creator/script";

export const CREATOR_LIBRARY_KEY = "zemra.theCreator.projects.v1";
export const RENDER_QUEUE_KEY = "zemra.theCreator.renderQueue.v1";
export const SUNO_KEY_NAME = "zemra.theCreator.sunoApiKey";
export const CREATOR_OLDER_KEPT = 8;
export const RENDER_QUEUE_LIMIT = 10;
export const DEFAULT_CREATOR_BRIEF = "Create a Zemra creator pack for ELVY company operating system.";
export const CACHED_PREVIEW = "[cached_media_preview]";

export interface CreatorFormat {
  id: string;
  label: string;
  width: number;
  height: number;
  fps: number;
  seconds: number;
  aspect: string;
}
const fmt = (id: string, label: string, width: number, height: number, fps: number, seconds: number, aspect: string): CreatorFormat => ({ id, label, width, height, fps, seconds, aspect });
export const CREATOR_FORMATS: Record<string, CreatorFormat> = {
  reel_9x16: fmt("reel_9x16", "Reel / Short", 1080, 1920, 30, 35, "9:16"),
  story_9x16: fmt("story_9x16", "Story", 1080, 1920, 30, 20, "9:16"),
  wide_16x9: fmt("wide_16x9", "Wide Video", 1920, 1080, 30, 70, "16:9"),
  square_1x1: fmt("square_1x1", "Square Post", 1080, 1080, 30, 30, "1:1"),
  comic_page: fmt("comic_page", "Comic Page", 1440, 2160, 1, 0, "2:3"),
  animation_board: fmt("animation_board", "Animation Board", 1920, 1080, 24, 55, "16:9"),
  web_responsive: fmt("web_responsive", "3D Website / Landing", 1920, 1080, 60, 0, "16:9"),
};

const PIPELINES: Record<string, string> = {
  "creator-comic": "Comic Episode",
  "creator-animation": "Animation Board",
  "creator-clip": "Clip Scout",
  "creator-all": "Full Creator Pack",
  "creator-reel": "Reel Sprint",
};

const BEATS = [
  { beat: "hook", label: "Hook", weight: 0.13, camera: "fast push-in" },
  { beat: "problem", label: "Problem", weight: 0.16, camera: "wide context" },
  { beat: "turn", label: "Turn", weight: 0.15, camera: "orbit reveal" },
  { beat: "proof", label: "Proof", weight: 0.18, camera: "detail close-up" },
  { beat: "motion", label: "Motion", weight: 0.15, camera: "tracking move" },
  { beat: "payoff", label: "Payoff", weight: 0.14, camera: "hero frame" },
  { beat: "cta", label: "CTA", weight: 0.09, camera: "clean end card" },
];
const ANGLES = ["Close-Up", "Medium Shot", "Wide Shot", "Top-Down", "Low Angle", "Over-the-Shoulder"];
const MOVES = ["Fast Push-In", "Slow Pan Right", "Orbit Reveal", "Tracking Move", "Tilt Up", "Static"];
const TRANSITIONS = ["Cut", "Cross Dissolve", "Luminance Wipe", "Match Cut", "Zoom Blur"];
const FOREGROUND = ["light streaks", "floating UI cards", "soft particles", "product silhouette", "depth haze"];
const APPROVAL_BEATS = new Set(["Hook", "Proof", "CTA"]);

export interface CreatorScene {
  id: string;
  order: number;
  beat: string;
  lane: string;
  durationSeconds: number;
  camera: string;
  cameraAngle: string;
  movement: string;
  transition: string;
  foreground: string;
  narration: string;
  caption: string;
  titleOverlay: { text: string; position: "top"; style: "bold_reel" };
  captionOverlay: { text: string; position: "bottom"; style: "clean_subtitle" };
  visualDirection: { style: string; keywords: string[] };
  assetPrompt: string;
  status: "planned" | string;
  approvalRequired: boolean;
  imageUrl?: string;
  clipUrl?: string;
  clipStored?: boolean;
  [key: string]: unknown;
}

export interface QualityGate {
  id: string;
  label: string;
  status: "ready" | "pending" | "blocked" | "approved";
  needsApproval: boolean;
}

export interface AudioConfig {
  musicType: string;
  sunoPrompt: string;
  sunoApiKey: string;
  musicTrackUrl: string;
  voiceType: string;
  voiceTrackUrl: string;
  musicVolume: number;
  voiceVolume: number;
}

export interface CreatorProject {
  id: string;
  version: "zemra-the-creator-v1";
  title: string;
  brief: string;
  archetypeId: string;
  projectType: string;
  createdAt: string;
  updatedAt: string;
  ownerAgentId: string;
  studio: "ZEZ IVOZERI";
  originPolicy: string;
  lanes: string[];
  laneDetails: Array<{ id: string; label: string }>;
  format: CreatorFormat;
  style: string;
  pipeline: { id: string; label: string };
  productionAssets: Array<{ id: string; kind: string; name: string; look: string }>;
  audioConfig: AudioConfig;
  readiness: number;
  storyboard: CreatorScene[];
  clipCandidates: Array<{ sceneId: string; start: number; duration: number; score: number; framing: string }>;
  comicPanels: Array<{ sceneId: string; panel: number; frame: string; caption: string; continuity: string; quality: string }>;
  animationPlan: { fps: 24; layers: Array<{ id: string; sceneIds: string[] }> };
  illustrationPrompts: Array<{ sceneId: string; prompt: string }>;
  footageManifest: { rightsReview: boolean; assets: Array<{ sceneId: string; kind: string; note: string }> };
  qualityGates: QualityGate[];
  approvals: QualityGate[];
  exportTargets: Array<{ id: string; enabled: boolean; approvalGated: boolean }>;
  scriptSource: "template" | "ai";
}

const LANE_LABELS: Record<string, string> = { reels: "Reels / Shorts", clips: "Clip Finder", animation: "Animation Board", comics: "Comic Studio", illustration: "Illustration", footage: "Footage Plan" };

const CREATOR_WORDS = /\b(?:open|create|make|generate|plan|build|creator|studio|pack|the creator|zez ivozeri)\b/gi;

export function creatorTitle(brief: string): string {
  const cleaned = String(brief ?? "").replace(/^\s*\/core\b/i, " ").replace(CREATOR_WORDS, " ").replace(/[^\p{L}\p{N}\s'-]/gu, " ").replace(/\s+/g, " ").trim();
  return titleCase(cleaned, 8) || "Zemra Creator Project";
}

export function choosePipeline(lanes: string[]): { id: string; label: string } {
  const id = lanes.includes("comics") ? "creator-comic"
    : lanes.includes("animation") ? "creator-animation"
    : lanes.includes("clips") && !lanes.includes("footage") ? "creator-clip"
    : lanes.length >= 4 ? "creator-all"
    : "creator-reel";
  return { id, label: PIPELINES[id] };
}

export const PROJECT_TYPES = ["reel", "product", "film", "comic", "web"] as const;
export type ProjectType = (typeof PROJECT_TYPES)[number];

// A project's type; an older project without one takes it from its format
// and lanes.
export function creatorProjectType(p: Pick<CreatorProject, "projectType" | "format" | "lanes"> | null | undefined): ProjectType {
  if (!p) return "reel";
  if ((PROJECT_TYPES as readonly string[]).includes(p.projectType)) return p.projectType as ProjectType;
  return projectTypeOf(p.format?.id ?? "", Array.isArray(p.lanes) ? p.lanes : []) as ProjectType;
}

function projectTypeOf(format: string, lanes: string[]): string {
  if (format === "comic_page" || lanes.includes("comics")) return "comic";
  if (format === "web_responsive") return "web";
  if (format === "wide_16x9") return "film";
  return "reel";
}

export interface CreatorInput {
  brief?: string;
  lanes?: string[];
  format?: string;
  style?: string;
  pipeline?: string;
  title?: string;
  archetypeId?: string;
}

export function createCreatorProject(input: string | CreatorInput = "", options: { now?: Date } = {}): CreatorProject {
  const now = options.now ?? new Date();
  const o: CreatorInput = typeof input === "string" ? { brief: input } : input;
  const brief = String(o.brief ?? "").trim() || DEFAULT_CREATOR_BRIEF;
  const detected = detectCreatorLanes(brief);
  const lanes = o.lanes?.length ? o.lanes : detected.lanes;
  const format = CREATOR_FORMATS[o.format ?? ""] ?? CREATOR_FORMATS[detected.format] ?? CREATOR_FORMATS.reel_9x16;
  const style = o.style?.trim() || "cinematic neon product";
  const pipeline = o.pipeline && PIPELINES[o.pipeline] ? { id: o.pipeline, label: PIPELINES[o.pipeline] } : choosePipeline(lanes);
  const title = o.title?.trim() || creatorTitle(brief);
  const keywords = keywordsOf(brief, 8);
  const count = format.id === "comic_page" ? 6 : format.id === "story_9x16" ? 4 : lanes.includes("animation") ? 7 : clamp(Math.round(format.seconds / 7), 4, 8);
  const beats = BEATS.slice(0, Math.min(count, BEATS.length));
  while (beats.length < count) beats.push(BEATS[beats.length % BEATS.length]);
  const secs = format.seconds > 0 ? splitSeconds(format.seconds, beats.map((b) => b.weight)) : beats.map(() => 0);
  const storyboard: CreatorScene[] = beats.map((b, i) => {
    const window = keywords.length ? Array.from({ length: Math.min(4, keywords.length) }, (_, k) => keywords[(i + k) % keywords.length]) : [];
    const caption = `${b.label}: ${title}`;
    return {
      id: `scene_${String(i + 1).padStart(2, "0")}`,
      order: i + 1,
      beat: b.label,
      lane: lanes[i % lanes.length],
      durationSeconds: secs[i],
      camera: b.camera,
      cameraAngle: ANGLES[i % ANGLES.length],
      movement: MOVES[i % MOVES.length],
      transition: TRANSITIONS[i % TRANSITIONS.length],
      foreground: FOREGROUND[i % FOREGROUND.length],
      narration: `${b.label} — ${title}${window[0] ? `, ${window[0]}` : ""}.`,
      caption,
      titleOverlay: { text: b.label.toUpperCase(), position: "top", style: "bold_reel" },
      captionOverlay: { text: caption, position: "bottom", style: "clean_subtitle" },
      visualDirection: { style, keywords: window },
      assetPrompt: `${style}, ${b.camera}, ${window.join(", ") || title}`,
      status: "planned",
      approvalRequired: APPROVAL_BEATS.has(b.label),
    };
  });
  const t = brief.toLowerCase();
  const productionAssets = [
    { id: "asset_host", kind: "Character", name: "Host", look: "" },
    { id: "asset_set", kind: "Location", name: "Studio set", look: "" },
    { id: "asset_logo", kind: "Prop", name: "Brand logo", look: "" },
    { id: "asset_palette", kind: "Prop", name: "Colour palette", look: "" },
    ...(/\b(?:car|vehicle|bike|truck)\b/.test(t) ? [{ id: "asset_vehicle", kind: "Prop", name: "Vehicle", look: "" }] : []),
    ...(/\b(?:phone|smartphone|mobile)\b/.test(t) ? [{ id: "asset_phone", kind: "Prop", name: "Smartphone", look: "" }] : []),
    ...(/\b(?:product|box|package|packaging)\b/.test(t) ? [{ id: "asset_box", kind: "Product", name: "Product box", look: "" }] : []),
  ];
  const gates: QualityGate[] = [
    { id: "brief_lock", label: "Brief locked", status: "ready", needsApproval: false },
    { id: "rights_check", label: "Rights check", status: "pending", needsApproval: true },
    { id: "script_review", label: "Script review", status: "pending", needsApproval: true },
    { id: "asset_review", label: "Asset review", status: "pending", needsApproval: true },
    { id: "render_publish", label: "Render / publish", status: "blocked", needsApproval: true },
  ];
  return derive({
    id: `creator_${slugify(title, 40).replace(/-/g, "_")}_${now.getTime()}`,
    version: "zemra-the-creator-v1",
    title,
    brief,
    archetypeId: o.archetypeId || "reel",
    projectType: projectTypeOf(format.id, lanes),
    createdAt: now.toISOString(),
    updatedAt: now.toISOString(),
    ownerAgentId: "creator_director",
    studio: "ZEZ IVOZERI",
    originPolicy: detected.risk,
    lanes,
    laneDetails: lanes.map((id) => ({ id, label: LANE_LABELS[id] ?? id })),
    format,
    style,
    pipeline,
    productionAssets,
    audioConfig: { musicType: "suno", sunoPrompt: "", sunoApiKey: "", musicTrackUrl: "", voiceType: "phonara", voiceTrackUrl: "", musicVolume: 40, voiceVolume: 100 },
    readiness: 0,
    storyboard,
    clipCandidates: [],
    comicPanels: [],
    animationPlan: { fps: 24, layers: [] },
    illustrationPrompts: [],
    footageManifest: { rightsReview: false, assets: [] },
    qualityGates: gates,
    approvals: [],
    exportTargets: [
      { id: "creator_manifest", enabled: true, approvalGated: false },
      { id: "rudo_handoff", enabled: true, approvalGated: false },
      { id: "draft_render", enabled: false, approvalGated: true },
      { id: "external_publish", enabled: false, approvalGated: true },
    ],
    scriptSource: "template",
  });
}

// The plans that follow from the scenes, recomputed after every edit.
function derive(p: CreatorProject): CreatorProject {
  const sb = p.storyboard;
  let start = 0;
  const clipCandidates = sb.slice(0, 5).map((s, i) => {
    const c = { sceneId: s.id, start, duration: Math.max(5, s.durationSeconds), score: clamp(92 - 6 * i + (s.approvalRequired ? 2 : 0), 62, 96), framing: p.format.aspect === "9:16" ? "native vertical" : "needs crop-safe framing" };
    start += s.durationSeconds;
    return c;
  });
  const frames = ["wide", "medium", "close"];
  const comicPanels = sb.slice(0, 6).map((s, i) => ({ sceneId: s.id, panel: i + 1, frame: frames[i % 3], caption: s.caption, continuity: `Keep ${p.productionAssets[0]?.name ?? "the host"} consistent with panel ${Math.max(1, i)}.`, quality: "Clean line art, readable lettering." }));
  const layers = ["camera", "foreground", "subject", "type", "transition"].map((id, k) => ({ id, sceneIds: sb.filter((_, i) => i % 5 === k).map((s) => s.id) }));
  const illustrationPrompts = sb.slice(0, 6).map((s) => ({ sceneId: s.id, prompt: `${s.assetPrompt}. ${s.visualDirection.style}.` }));
  const footageManifest = {
    rightsReview: p.lanes.includes("clips") || p.lanes.includes("footage"),
    assets: sb.flatMap((s, i) => [
      { sceneId: s.id, kind: "visual", note: s.assetPrompt },
      { sceneId: s.id, kind: "caption", note: s.caption },
      ...(i === 0 ? [{ sceneId: s.id, kind: "audio_timing", note: "Voice-over timing for the whole piece" }] : []),
    ]),
  };
  const done = p.qualityGates.filter((g) => g.status === "ready" || g.status === "approved").length;
  return {
    ...p,
    clipCandidates,
    comicPanels,
    animationPlan: { fps: 24, layers },
    illustrationPrompts,
    footageManifest,
    readiness: p.qualityGates.length ? Math.round((100 * done) / p.qualityGates.length) : 0,
    approvals: p.qualityGates.filter((g) => g.needsApproval),
  };
}

const SCENE_FIELDS = new Set(["caption", "narration", "imageUrl", "clipUrl", "clipStored"]);

export function updateCreatorScene(p: CreatorProject, sceneId: string, patch: Partial<CreatorScene>): CreatorProject {
  const storyboard = p.storyboard.map((s) => {
    if (s.id !== sceneId) return s;
    const next = { ...s };
    for (const [k, v] of Object.entries(patch)) if (SCENE_FIELDS.has(k)) next[k] = v;
    if (patch.durationSeconds !== undefined) next.durationSeconds = clamp(Math.round(Number(patch.durationSeconds) || 1), 1, 600);
    if (patch.caption !== undefined) next.captionOverlay = { ...s.captionOverlay, text: String(patch.caption) };
    return next;
  });
  return derive({ ...p, storyboard, updatedAt: new Date().toISOString() });
}

export function applyCreatorAIScript(p: CreatorProject, scenes: Array<{ narration?: string; camera?: string; caption?: string; visualDirection?: string }>): CreatorProject {
  const storyboard = p.storyboard.map((s, i) => {
    const a = scenes[i];
    if (!a) return s;
    return {
      ...s,
      narration: a.narration ?? s.narration,
      camera: a.camera ?? s.camera,
      caption: a.caption ?? s.caption,
      captionOverlay: { ...s.captionOverlay, text: a.caption ?? s.caption },
      visualDirection: a.visualDirection ? { ...s.visualDirection, style: a.visualDirection } : s.visualDirection,
    };
  });
  return derive({ ...p, storyboard, scriptSource: "ai", updatedAt: new Date().toISOString() });
}

// Asks the connected model for finished copy for every scene, in the
// project's own beat order, and applies it; the writer's validator refuses
// an answer that repeats its instructions, and nothing changes then.
export async function writeCreatorScriptWithAI(p: CreatorProject, manager: TextModel | null, signal?: AbortSignal): Promise<CreatorProject> {
  const scenes = await generateCreatorScriptWithAI({
    brief: p.brief || p.title,
    formatLabel: p.format.label,
    formatAspect: p.format.aspect,
    durationSeconds: p.storyboard.reduce((sum, s) => sum + s.durationSeconds, 0),
    style: p.style,
    beats: p.storyboard.map((s) => s.beat),
    manager,
    preferConnected: true,
    signal,
  });
  return applyCreatorAIScript(
    p,
    scenes.map((s) => ({ narration: s.narration, caption: s.caption, camera: s.cameraAngle || undefined, visualDirection: s.visualDirection || undefined })),
  );
}

export function reorderCreatorScene(p: CreatorProject, sceneId: string, direction: -1 | 1 | "up" | "down"): CreatorProject {
  const d = direction === "up" ? -1 : direction === "down" ? 1 : direction;
  const i = p.storyboard.findIndex((s) => s.id === sceneId);
  const j = i + d;
  if (i < 0 || j < 0 || j >= p.storyboard.length) return p;
  const list = [...p.storyboard];
  [list[i], list[j]] = [list[j], list[i]];
  return derive({ ...p, storyboard: list.map((s, k) => ({ ...s, order: k + 1 })), updatedAt: new Date().toISOString() });
}

export function approveCreatorGate(p: CreatorProject, gateId: string): CreatorProject {
  return derive({ ...p, qualityGates: p.qualityGates.map((g) => (g.id === gateId && g.needsApproval ? { ...g, status: "approved" } : g)), updatedAt: new Date().toISOString() });
}

// Never a key: whatever a project's audio settings hold, what leaves the
// studio (storage, exports, jobs) carries an empty key.
export function withoutSecrets(p: CreatorProject): CreatorProject {
  return { ...p, audioConfig: { ...p.audioConfig, sunoApiKey: "" } };
}

export function createCreatorExportManifest(p: CreatorProject) {
  const safe = withoutSecrets(p);
  return {
    version: "zemra-the-creator-v1",
    studio: "ZEZ IVOZERI",
    project: { id: safe.id, title: safe.title, brief: safe.brief, format: safe.format, style: safe.style, pipeline: safe.pipeline, lanes: safe.lanes, scriptSource: safe.scriptSource },
    audioConfig: safe.audioConfig,
    storyboard: safe.storyboard,
    clipCandidates: safe.clipCandidates,
    comicPanels: safe.comicPanels,
    animationPlan: safe.animationPlan,
    illustrationPrompts: safe.illustrationPrompts,
    footageManifest: safe.footageManifest,
    qualityGates: safe.qualityGates,
    exportTargets: safe.exportTargets,
    safety: { liveRender: false, publishing: false, pendingApprovals: safe.approvals.filter((g) => g.status !== "approved").map((g) => g.id) },
  };
}

// ---- the music key ---------------------------------------------------------------------------------

export async function setCreatorSunoKey(key: string): Promise<void> {
  const k = String(key ?? "").trim();
  if (k) await secureSet(SUNO_KEY_NAME, k);
  else await secureDel(SUNO_KEY_NAME);
}

export function getCreatorSunoKey(): Promise<string | null> {
  return secureGet(SUNO_KEY_NAME);
}

// A key found in a project (typed into an older build) moves to the secure
// store before the project is written anywhere.
function moveKeyToSecureStore(p: CreatorProject): CreatorProject {
  const key = p?.audioConfig?.sunoApiKey;
  if (typeof key === "string" && key.trim()) {
    void setCreatorSunoKey(key).catch((e) => console.warn("Couldn't keep the music service key in the secure store:", e));
  }
  return p?.audioConfig ? withoutSecrets(p) : p;
}

// ---- the library ---------------------------------------------------------------------------------

export type SaveResult = "saved" | "reduced" | "failed" | "memory";
export const SAVE_LABELS: Record<SaveResult | "dirty" | "saving", string> = {
  saved: "Saved on this device",
  reduced: "Saved without large media",
  failed: "Couldn't save",
  memory: "Not saved (no storage)",
  dirty: "Unsaved changes",
  saving: "Saving…",
};

export interface CreatorLibrary {
  activeProjectId: string | null;
  projects: CreatorProject[];
}

function replaceMedia(value: unknown, limit: number, replacement: string): unknown {
  if (typeof value === "string") return value.startsWith("data:") && value.length > limit ? replacement : value;
  if (Array.isArray(value)) return value.map((v) => replaceMedia(v, limit, replacement));
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = replaceMedia(v, limit, replacement);
    return out;
  }
  return value;
}

// Scene clips kept in the clip store are not written inline as well.
function dropStoredClips(p: CreatorProject): CreatorProject {
  return { ...p, storyboard: (p.storyboard ?? []).map((s) => (s.clipStored && typeof s.clipUrl === "string" && s.clipUrl.startsWith("data:") ? { ...s, clipUrl: "" } : s)) };
}

export function compactForStorage(p: CreatorProject, current: boolean): CreatorProject {
  return replaceMedia(dropStoredClips(withoutSecrets(p)), current ? 65_536 : 1_024, CACHED_PREVIEW) as CreatorProject;
}

function bare(p: CreatorProject): CreatorProject {
  return { ...p, clipCandidates: [], comicPanels: [], illustrationPrompts: [], footageManifest: { rightsReview: p.footageManifest?.rightsReview ?? false, assets: [] }, storyboard: replaceMedia(p.storyboard, 0, "[cached]") as CreatorScene[] };
}

function storageAvailable(): boolean {
  try {
    return typeof localStorage !== "undefined" && localStorage !== null;
  } catch {
    return false;
  }
}

export function loadCreatorProjectLibrary(): CreatorLibrary {
  const empty = { activeProjectId: null, projects: [] };
  const text = readText(CREATOR_LIBRARY_KEY);
  if (!text) return empty;
  let lib: CreatorLibrary;
  try {
    const v = JSON.parse(text) as CreatorLibrary;
    if (!v || !Array.isArray(v.projects)) throw new Error("not a library");
    lib = { activeProjectId: v.activeProjectId ?? null, projects: v.projects };
  } catch {
    removeKey(CREATOR_LIBRARY_KEY);
    return empty;
  }
  const hadKey = lib.projects.some((p) => p?.audioConfig?.sunoApiKey);
  lib.projects = lib.projects.map(moveKeyToSecureStore);
  if (text.length > 150_000 || /data:(?:image|video)\//.test(text)) {
    lib = { activeProjectId: lib.activeProjectId, projects: lib.projects.slice(0, 5).map((p) => replaceMedia(p, 0, "[cached]") as CreatorProject) };
    writeJson(CREATOR_LIBRARY_KEY, lib);
  } else if (hadKey) writeJson(CREATOR_LIBRARY_KEY, lib);
  return lib;
}

export function saveCreatorProject(project: CreatorProject): CreatorLibrary & { saveResult: SaveResult } {
  const p = moveKeyToSecureStore(project);
  const lib = storageAvailable() ? loadCreatorProjectLibrary() : { activeProjectId: null, projects: [] };
  const older = lib.projects.filter((x) => x.id !== p.id);
  const library: CreatorLibrary = { activeProjectId: p.id, projects: [p, ...older.slice(0, CREATOR_OLDER_KEPT)] };
  if (!storageAvailable()) return announced({ ...library, saveResult: "memory" });
  const attempts: Array<[CreatorLibrary, SaveResult]> = [
    [{ activeProjectId: p.id, projects: [compactForStorage(p, true), ...older.slice(0, CREATOR_OLDER_KEPT).map((x) => compactForStorage(x, false))] }, "saved"],
    [{ activeProjectId: p.id, projects: [p, ...older.slice(0, 3)].map((x) => replaceMedia(withoutSecrets(x), 0, "[cached]") as CreatorProject) }, "reduced"],
    [{ activeProjectId: p.id, projects: [bare(withoutSecrets(p))] }, "reduced"],
  ];
  let last: WriteResult | null = null;
  for (const [attempt, result] of attempts) {
    last = writeJson(CREATOR_LIBRARY_KEY, attempt);
    if (last.ok) return announced({ ...library, saveResult: result });
    if (last.reason === "blocked") return announced({ ...library, saveResult: "memory" });
  }
  console.warn("The creator project could not be saved; it stays in memory.", last && !last.ok ? last.error : "");
  return announced({ ...library, saveResult: "failed" });
}

// Every save is told to the page, so the studio's header shows how the
// active project was last kept.
export const CREATOR_SAVED_EVENT = "zemra:creator-project-saved";
function announced<T extends CreatorLibrary & { saveResult: SaveResult }>(lib: T): T {
  if (typeof window !== "undefined" && typeof CustomEvent === "function") {
    window.dispatchEvent(new CustomEvent(CREATOR_SAVED_EVENT, { detail: { projectId: lib.activeProjectId, saveResult: lib.saveResult } }));
  }
  return lib;
}

// A result for a project that is no longer on screen lands in its stored
// copy without making it the active one.
export function updateStoredCreatorProject(projectId: string, updater: (p: CreatorProject) => CreatorProject): WriteResult | null {
  const lib = loadCreatorProjectLibrary();
  const i = lib.projects.findIndex((p) => p.id === projectId);
  if (i < 0) return null;
  const projects = [...lib.projects];
  projects[i] = compactForStorage(updater(projects[i]), projects[i].id === lib.activeProjectId);
  return writeJson(CREATOR_LIBRARY_KEY, { activeProjectId: lib.activeProjectId, projects });
}

export function getActiveCreatorProject(): CreatorProject | null {
  const lib = loadCreatorProjectLibrary();
  return lib.projects.find((p) => p.id === lib.activeProjectId) ?? lib.projects[0] ?? null;
}

// ---- render jobs ---------------------------------------------------------------------------------

export interface CreatorRenderJob {
  id: string;
  type: "creator_draft_render_job";
  status: "queued" | string;
  createdAt: string;
  projectId: string;
  renderTarget: string;
  safety: { liveRender: false; publishing: false; pendingApprovals: string[] };
  inputs: { scenes: number; clipCandidates: number; comicPanels: number; illustrationPrompts: number; footageAssets: number };
  timeline: { fps: number; width: number; height: number; seconds: number; scenes: Array<{ sceneId: string; start: number; duration: number }> };
  checklist: Array<{ id: string; label: string; status: string }>;
  expectedOutputs: string[];
  manifest: ReturnType<typeof createCreatorExportManifest>;
}

export function createCreatorRenderJob(p: CreatorProject, { renderTarget = "local_review_package", now = new Date() }: { renderTarget?: string; now?: Date } = {}): CreatorRenderJob {
  const manifest = createCreatorExportManifest(p);
  let at = 0;
  const scenes = p.storyboard.map((s) => {
    const item = { sceneId: s.id, start: at, duration: s.durationSeconds };
    at += s.durationSeconds;
    return item;
  });
  const gate = (id: string) => p.qualityGates.find((g) => g.id === id)?.status ?? "pending";
  return {
    id: `creator_render_${slugify(p.title, 40).replace(/-/g, "_")}_${now.getTime()}`,
    type: "creator_draft_render_job",
    status: "queued",
    createdAt: now.toISOString(),
    projectId: p.id,
    renderTarget,
    safety: { liveRender: false, publishing: false, pendingApprovals: manifest.safety.pendingApprovals },
    inputs: { scenes: p.storyboard.length, clipCandidates: p.clipCandidates.length, comicPanels: p.comicPanels.length, illustrationPrompts: p.illustrationPrompts.length, footageAssets: p.footageManifest.assets.length },
    timeline: { fps: p.format.fps, width: p.format.width, height: p.format.height, seconds: at, scenes },
    checklist: [
      { id: "storyboard", label: "Storyboard", status: p.storyboard.length ? "ready" : "missing" },
      { id: "asset_manifest", label: "Asset manifest", status: p.footageManifest.assets.length ? "ready" : "missing" },
      { id: "rights_review", label: "Rights review", status: gate("rights_check") },
      { id: "script_review", label: "Script review", status: gate("script_review") },
      { id: "live_render_publish", label: "Live render / publish", status: "blocked_until_owner_approval" },
    ],
    expectedOutputs: ["creator-pack.json", "storyboard.md", "clip-cut-list.md", "animation-board.md", "comic-board.md", "illustration-prompts.md", "footage-manifest.md", "render-job.json", "preview.html"],
    manifest,
  };
}

export interface RenderQueue {
  activeJobId: string | null;
  jobs: CreatorRenderJob[];
}

export function loadCreatorRenderQueue(): RenderQueue {
  const text = readText(RENDER_QUEUE_KEY);
  try {
    const v = text ? (JSON.parse(text) as RenderQueue) : null;
    return v && Array.isArray(v.jobs) ? { activeJobId: v.activeJobId ?? null, jobs: v.jobs } : { activeJobId: null, jobs: [] };
  } catch {
    return { activeJobId: null, jobs: [] };
  }
}

export function saveCreatorRenderJob(job: CreatorRenderJob): RenderQueue & { result: WriteResult } {
  const q = loadCreatorRenderQueue();
  const queue = { activeJobId: job.id, jobs: [job, ...q.jobs.filter((j) => j.id !== job.id)].slice(0, RENDER_QUEUE_LIMIT) };
  let result = writeJson(RENDER_QUEUE_KEY, queue);
  if (!result.ok) {
    const alone = { activeJobId: job.id, jobs: [job] };
    result = writeJson(RENDER_QUEUE_KEY, alone);
    return { ...alone, result };
  }
  return { ...queue, result };
}

// A self-contained review page. Its scene list is plain escaped markup, so
// it reads even where the page's script may not run; the script only adds
// playback and keys, and its data cannot close the script element.
export function createCreatorPreviewHtml(p: CreatorProject): string {
  const scenes = p.storyboard.map((s) => ({ id: s.id, beat: s.beat, caption: s.caption, narration: s.narration, seconds: s.durationSeconds || 3 }));
  const items = p.storyboard
    .map((s, i) => `<li data-i="${i}"><b>${escapeHtml(s.beat)}</b> <span>${escapeHtml(s.caption)}</span><small>${escapeHtml(s.narration)}</small></li>`)
    .join("");
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>${escapeHtml(p.title)} — preview</title>
<style>
body{margin:0;background:#0b0c0f;color:#e8e9ec;font:15px/1.45 system-ui,sans-serif;display:grid;grid-template-columns:minmax(0,1fr) 320px;min-height:100vh}
main{display:flex;flex-direction:column;align-items:center;justify-content:center;padding:24px}
.stage{width:min(360px,90%);aspect-ratio:${p.format.width}/${p.format.height};background:linear-gradient(160deg,#1b1e27,#0f1117);border-radius:16px;display:flex;flex-direction:column;justify-content:space-between;padding:20px;box-sizing:border-box}
.beat{font-weight:800;letter-spacing:.08em;text-transform:uppercase}.cap{font-size:18px}
.bar{width:min(360px,90%);height:4px;background:#262a33;margin-top:12px;border-radius:2px}.bar i{display:block;height:100%;width:0;background:#7c9cff;border-radius:2px}
ol{margin:0;padding:16px 16px 16px 36px;border-left:1px solid #222631;overflow:auto}li{margin-bottom:10px;cursor:pointer}li.on b{color:#7c9cff}small{display:block;color:#9aa0ab}
p.keys{color:#9aa0ab;font-size:12px}
</style></head>
<body><main><h1>${escapeHtml(p.title)}</h1><div class="stage"><div class="beat" id="beat">${escapeHtml(p.storyboard[0]?.beat ?? "")}</div><div class="cap" id="cap">${escapeHtml(p.storyboard[0]?.caption ?? "")}</div></div>
<div class="bar"><i id="bar"></i></div><p class="keys">Space plays or pauses · ← → step through scenes</p></main>
<ol id="list">${items}</ol>
<script type="application/json" id="scenes">${scriptJson(scenes)}</script>
<script>
(function(){var s=JSON.parse(document.getElementById("scenes").textContent),i=0,playing=false,t=null;
var li=document.querySelectorAll("#list li");
function show(n){i=(n+s.length)%s.length;document.getElementById("beat").textContent=s[i].beat;document.getElementById("cap").textContent=s[i].caption;
document.getElementById("bar").style.width=((i+1)/s.length*100)+"%";li.forEach(function(e,k){e.className=k===i?"on":""});}
function tick(){if(!playing)return;t=setTimeout(function(){show(i+1);tick()},s[i].seconds*1000)}
document.addEventListener("keydown",function(e){if(e.key===" "){e.preventDefault();playing=!playing;clearTimeout(t);tick()}else if(e.key==="ArrowRight")show(i+1);else if(e.key==="ArrowLeft")show(i-1)});
li.forEach(function(e,k){e.addEventListener("click",function(){show(k)})});show(0);})();
</script></body></html>`;
}

// ---- shot routing --------------------------------------------------------------------------------

const SPEECH = /\b(?:says|speaks|talking|explains|tells|asks|replies|narrates|to camera|piece to camera|cheptunnadu|cheptundi|matladutunnadu|matladutundi|antunnadu|antundi)\b|["“][^"”]{4,}["”]/i;
const CLOSE = /\b(?:close-up|close up|talking head|portrait|face|selfie)\b/i;

export function classifyShot(scene: { narration?: string; dialogue?: string; caption?: string; camera?: string; cameraAngle?: string; assetPrompt?: string }): "dialogue" | "action" {
  const spoken = String(scene.dialogue ?? scene.narration ?? "").trim();
  if (!spoken) return "action";
  const text = [scene.dialogue, scene.narration, scene.caption, scene.camera, scene.cameraAngle, scene.assetPrompt].filter(Boolean).join(" ");
  return SPEECH.test(text) || CLOSE.test(text) ? "dialogue" : "action";
}

export function routeForShot(scene: Parameters<typeof classifyShot>[0], { hasLipSync = false }: { hasLipSync?: boolean } = {}): { route: "lipsync" | "motion" | "image-to-video"; note: string } {
  if (classifyShot(scene) === "dialogue") {
    return hasLipSync ? { route: "lipsync", note: "Character image + voice-over, lips synced." } : { route: "motion", note: "Motion video; the lips are not synced (no lip-sync account connected)." };
  }
  return { route: "image-to-video", note: "Image animated into a shot." };
}
