// The footage studio: a storyboarded footage project with its timeline,
// asset manifest and approval gates, and the draft workflow it hands to the
// canvas. Nothing here renders or publishes; the workflow's live steps ask
// the approval service first.
import { allGatesApprovedCondition, clamp, keywordsOf, slugify, titleCase, type ApprovalGate, projectLibrary, type ProjectLibrary } from "./common";
import { makeHandoff, sendToCanvas, type WorkflowHandoff } from "./handoff";

export const MONTAGE_LIBRARY_KEY = "zemra.core.montage.projects.v1";
export const MONTAGE_LIBRARY_LIMIT = 24;
export const UNSAVED_PROJECT = "A saved ELVY Footage project is required to create a Rudo workflow.";
export const DEFAULT_BRIEF = "Create polished product footage for Zemora.";

export interface Platform {
  id: string;
  label: string;
  width: number;
  height: number;
  fps: number;
  seconds: number;
  aspect: string;
}

const platform = (id: string, label: string, width: number, height: number, seconds: number, aspect: string): Platform => ({ id, label, width, height, fps: 30, seconds, aspect });
export const PLATFORMS: Record<string, Platform> = {
  short: platform("short", "Short/Reel", 1080, 1920, 35, "9:16"),
  reel: platform("reel", "Short/Reel", 1080, 1920, 35, "9:16"),
  story: platform("story", "Story", 1080, 1920, 20, "9:16"),
  youtube: platform("youtube", "YouTube", 1920, 1080, 75, "16:9"),
  demo: platform("demo", "Screen Demo", 1920, 1080, 45, "16:9"),
  square: platform("square", "Square Post", 1080, 1080, 30, "1:1"),
};

export const PIPELINES: Record<string, { label: string; seconds: number; safeMode: string }> = {
  "hybrid-montage": { label: "Hybrid Footage", seconds: 45, safeMode: "draft_only" },
  "animated-explainer": { label: "Animated Explainer", seconds: 60, safeMode: "draft_only" },
  "screen-demo": { label: "Screen Demo", seconds: 45, safeMode: "local_capture_approval" },
  "documentary-montage": { label: "Documentary Footage", seconds: 75, safeMode: "source_review_required" },
  "avatar-spokesperson": { label: "Avatar Spokesperson", seconds: 40, safeMode: "provider_approval_required" },
  "cinematic-ad": { label: "Cinematic Ad", seconds: 30, safeMode: "provider_approval_required" },
};

const has = (text: string, words: string[]) => words.some((w) => new RegExp(`(?:^|[^a-z0-9])${w.replace(/ /g, "\\s+")}(?![a-z0-9])`).test(text));

const COMMAND_WORDS = [
  "media production plan", "footage production plan", "open footage studio", "open montage studio", "open media studio",
  "create", "make", "plan", "generate", "video", "footage", "montage", "reel", "short", "storyboard", "about", "for",
];

export interface MontageIntent {
  referenceUrl: string;
  brief: string;
  title: string;
  platform: string;
  pipeline: string;
  style: string;
  durationSeconds: number;
}

export function parseMontageIntent(input: string): MontageIntent {
  const raw = String(input ?? "");
  const url = /https?:\/\/[^\s<>"']+/i.exec(raw)?.[0]?.replace(/[.,;:!?)\]}'"]+$/, "") ?? "";
  let brief = raw.replace(url, " ").replace(/^\s*\/core\b/i, " ");
  for (const w of COMMAND_WORDS) brief = brief.replace(new RegExp(`(?:^|\\b)${w.replace(/ /g, "\\s+")}\\b`, "gi"), " ");
  brief = brief.replace(/\s+/g, " ").replace(/^[\s,.:;-]+|[\s,:;-]+$/g, "").trim() || DEFAULT_BRIEF;
  const text = raw.toLowerCase();
  const platformId = has(text, ["story", "status"]) ? "story"
    : has(text, ["reel", "short", "shorts", "tiktok", "instagram"]) ? "short"
    : has(text, ["screen", "demo", "tutorial", "walkthrough"]) ? "demo"
    : has(text, ["square", "post", "linkedin"]) ? "square"
    : has(text, ["youtube", "documentary", "cinematic", "film", "trailer"]) ? "youtube"
    : "short";
  const pipeline = has(text, ["screen", "demo", "tutorial", "walkthrough", "app flow"]) ? "screen-demo"
    : has(text, ["documentary", "real footage", "archive", "stock footage", "news", "history", "city", "rain"]) ? "documentary-montage"
    : has(text, ["avatar", "talking head", "spokesperson", "presenter"]) ? "avatar-spokesperson"
    : has(text, ["animated", "explainer", "teach", "education"]) || /\bhow\b.*\bworks\b/.test(text) ? "animated-explainer"
    : has(text, ["cinematic", "trailer", "film", "luxury", "ad"]) ? "cinematic-ad"
    : "hybrid-montage";
  const style = has(text, ["cinematic", "trailer", "dramatic"]) || pipeline === "cinematic-ad" ? "cinematic"
    : has(text, ["minimal", "clean", "saas", "product"]) ? "clean product"
    : has(text, ["anime", "ghibli", "cartoon", "illustration"]) ? "animated"
    : has(text, ["documentary", "real", "archive"]) ? "documentary"
    : pipeline === "screen-demo" ? "crisp product demo" : "modern neon product";
  const secs = /\b(\d{2,3})\s*(?:secs?|seconds?|s)\b/i.exec(raw);
  const durationSeconds = secs ? clamp(Number(secs[1]), 10, 180) : PLATFORMS[platformId].seconds;
  const title = brief === DEFAULT_BRIEF ? "ELVY Footage" : titleCase(brief, 9) || "ELVY Footage";
  return { referenceUrl: url, brief, title, platform: platformId, pipeline, style, durationSeconds };
}

// ---- the project ------------------------------------------------------------------------

const BEATS: Array<{ beat: string; label: string; weight: number; sceneType: string; caption: string; line: (title: string, kw: string) => string }> = [
  { beat: "hook", label: "Hook", weight: 0.12, sceneType: "hero_title", caption: "Stop scrolling: here is the promise.", line: (t) => `${t}: the one thing you need to see today.` },
  { beat: "problem", label: "Problem", weight: 0.16, sceneType: "callout", caption: "The old way wastes your time.", line: (_t, k) => `Most teams still lose hours on ${k} every week.` },
  { beat: "shift", label: "Shift", weight: 0.15, sceneType: "comparison", caption: "Here is what changes.", line: (t) => `${t} turns that around.` },
  { beat: "proof", label: "Proof", weight: 0.18, sceneType: "screenshot_scene", caption: "See it working.", line: (_t, k) => `Watch ${k} happen in a few clicks.` },
  { beat: "motion", label: "Motion", weight: 0.16, sceneType: "anime_scene", caption: "Fast, smooth, done.", line: () => "Every step flows into the next." },
  { beat: "value", label: "Value", weight: 0.14, sceneType: "kpi_grid", caption: "The numbers that matter.", line: () => "Less busywork, more results." },
  { beat: "cta", label: "CTA", weight: 0.09, sceneType: "hero_title", caption: "Try it today.", line: (t) => `Start with ${t} today.` },
];

const ASSETS_BY_TYPE: Record<string, string[]> = {
  screenshot_scene: ["screen_capture_or_mock", "cursor_path", "callout_overlay"],
  kpi_grid: ["metric_copy", "chart_tokens", "background_loop"],
};
const LICENSED = new Set(["visual_clip_or_image", "screen_capture_or_mock", "background_loop"]);
const APPROVAL_BEATS = new Set(["Proof", "Motion", "CTA"]);

export interface MontageScene {
  id: string;
  order: number;
  beat: string;
  durationSeconds: number;
  sceneType: string;
  visualDirection: string;
  narration: string;
  caption: string;
  assetPrompt: string;
  requiredAssets: string[];
  approvalRequired: boolean;
  status: "planned";
}

export interface MontageProject {
  id: string;
  version: "zem-montage-project-v1";
  agentId: string;
  studioAgent: "ELVY Footage Producer";
  createdAt: string;
  title: string;
  brief: string;
  referenceUrl: string;
  pipeline: string;
  platform: Platform;
  style: string;
  durationSeconds: number;
  autonomy: string;
  stages: Array<{ id: string; label: string; gate: boolean; status: "ready" | "waiting" }>;
  storyboard: MontageScene[];
  timeline: { fps: number; width: number; height: number; tracks: Array<{ id: string; label: string; items: Array<Record<string, unknown>> }> };
  assetManifest: { mode: string; assets: Array<{ id: string; sceneId: string; kind: string; licenseRequired: boolean; status: "needed" }> };
  approvals: ApprovalGate[];
  renderQa: Array<{ id: string; label: string; status: "pass" | "warn" | "fail" }>;
}

export function splitSeconds(total: number, weights: number[]): number[] {
  const sum = weights.reduce((a, b) => a + b, 0) || 1;
  const out = weights.map((w) => Math.max(3, Math.round((total * w) / sum)));
  const rest = out.slice(0, -1).reduce((a, b) => a + b, 0);
  if (out.length) out[out.length - 1] = total - rest;
  return out;
}

function renderQaOf(p: Pick<MontageProject, "storyboard" | "durationSeconds" | "approvals" | "assetManifest">): MontageProject["renderQa"] {
  const total = p.storyboard.reduce((s, sc) => s + sc.durationSeconds, 0);
  return [
    { id: "duration", label: "Duration matches the brief", status: total === p.durationSeconds ? "pass" : "warn" },
    { id: "captions", label: "Captions on every scene", status: p.storyboard.every((s) => s.caption.trim()) ? "pass" : "fail" },
    { id: "approval_gates", label: "At least 4 approval gates", status: p.approvals.length >= 4 ? "pass" : "fail" },
    { id: "license", label: "Licence review", status: p.assetManifest.assets.some((a) => a.licenseRequired) ? "warn" : "pass" },
    { id: "no_live", label: "No live spend or publish", status: "pass" },
  ];
}

export function createMontageProject(input: string | (Partial<MontageIntent> & { text?: string }), now = new Date()): MontageProject {
  const parsed = parseMontageIntent(typeof input === "string" ? input : input.text ?? input.brief ?? "");
  const o = typeof input === "string" ? {} : input;
  const intent: MontageIntent = {
    ...parsed,
    ...Object.fromEntries(Object.entries(o).filter(([k, v]) => k !== "text" && v !== undefined && v !== "")),
  } as MontageIntent;
  intent.durationSeconds = clamp(Math.round(Number(intent.durationSeconds) || parsed.durationSeconds), 10, 180);
  const plat = PLATFORMS[intent.platform] ?? PLATFORMS.short;
  const pipeline = PIPELINES[intent.pipeline] ? intent.pipeline : "hybrid-montage";
  const keywords = keywordsOf(intent.brief, 8);
  const kw = keywords[0] ?? "the work";
  const count = clamp(Math.round(intent.durationSeconds / 7), 4, 8);
  const beats = BEATS.slice(0, count);
  const secs = splitSeconds(intent.durationSeconds, beats.map((b) => b.weight));
  const storyboard: MontageScene[] = beats.map((b, i) => {
    const visualDirection = `${intent.style} ${b.label.toLowerCase()} shot, ${plat.aspect}, ${keywords.slice(i % Math.max(1, keywords.length), (i % Math.max(1, keywords.length)) + 3).join(", ") || kw}`;
    return {
      id: `scene_${String(i + 1).padStart(2, "0")}`,
      order: i + 1,
      beat: b.label,
      durationSeconds: secs[i],
      sceneType: b.sceneType,
      visualDirection,
      narration: b.line(intent.title, kw),
      caption: b.caption,
      assetPrompt: `${intent.title} — ${b.label}: ${visualDirection}`,
      requiredAssets: ASSETS_BY_TYPE[b.sceneType] ?? ["visual_clip_or_image", "caption_overlay"],
      approvalRequired: APPROVAL_BEATS.has(b.label),
      status: "planned",
    };
  });
  let at = 0;
  const cuts = storyboard.map((s) => {
    const item = { sceneId: s.id, start: at, duration: s.durationSeconds };
    at += s.durationSeconds;
    return item;
  });
  const timeline = {
    fps: plat.fps,
    width: plat.width,
    height: plat.height,
    tracks: [
      { id: "video", label: "Visual cuts", items: cuts.map((c, i) => ({ ...c, prompt: storyboard[i].assetPrompt })) },
      { id: "voice", label: "Voiceover", items: cuts.map((c, i) => ({ ...c, text: storyboard[i].narration })) },
      { id: "captions", label: "Captions", items: cuts.map((c, i) => ({ ...c, text: storyboard[i].caption })) },
      { id: "music", label: "Music bed", items: [{ start: 0, duration: intent.durationSeconds, mood: "confident, modern, non-distracting" }] },
    ],
  };
  const documentary = pipeline === "documentary-montage";
  const assetManifest = {
    mode: documentary ? "source_with_license_review" : "draft_placeholders_until_approval",
    assets: storyboard.flatMap((s) => s.requiredAssets.map((kind) => ({ id: `${s.id}_${kind}`, sceneId: s.id, kind, licenseRequired: LICENSED.has(kind), status: "needed" as const }))),
  };
  const gate = (id: string, label: string): ApprovalGate => ({ id, label, status: "pending", approvedAt: null });
  const approvals = [gate("script_gate", "Script approval"), gate("storyboard_gate", "Storyboard approval"), gate("asset_gate", "Asset/license approval"), gate("publish_gate", "Publish approval")];
  if (documentary) approvals.splice(2, 0, gate("license_gate", "Footage license review"));
  if (intent.referenceUrl) approvals.unshift(gate("reference_gate", "Reference review"));
  const stageIds: Array<[string, string]> = [["brief", "Brief"], ["script", "Script"], ["storyboard", "Storyboard"], ["assets", "Assets"], ["timeline", "Timeline"], ["render_qa", "Render QA"], ["publish", "Publish"]];
  const stages = stageIds.map(([id, label], i) => ({ id, label, gate: id !== "brief" && id !== "timeline", status: (i < 3 ? "ready" : "waiting") as "ready" | "waiting" }));
  const base = { storyboard, durationSeconds: intent.durationSeconds, approvals, assetManifest };
  return {
    id: `montage_${slugify(intent.title, 40).replace(/-/g, "_")}_${now.getTime().toString(36)}`,
    version: "zem-montage-project-v1",
    agentId: "elvy_footage_producer",
    studioAgent: "ELVY Footage Producer",
    createdAt: now.toISOString(),
    title: intent.title,
    brief: intent.brief,
    referenceUrl: intent.referenceUrl,
    pipeline,
    platform: plat,
    style: intent.style,
    durationSeconds: intent.durationSeconds,
    autonomy: PIPELINES[pipeline].safeMode,
    stages,
    storyboard,
    timeline,
    assetManifest,
    approvals,
    renderQa: renderQaOf(base),
  };
}

export function approveMontageGate(project: MontageProject, gateId: string, now = new Date()): MontageProject {
  const approvals = project.approvals.map((g) => (g.id === gateId && g.status !== "approved" ? { ...g, status: "approved" as const, approvedAt: now.toISOString() } : g));
  return { ...project, approvals, renderQa: renderQaOf({ ...project, approvals }) };
}

export function summarizeMontageProject(p: MontageProject): string {
  const pending = p.approvals.filter((g) => g.status !== "approved").length;
  return `${p.title}: ${PIPELINES[p.pipeline]?.label ?? p.pipeline}, ${p.storyboard.length} scenes, ${p.durationSeconds}s ${p.platform.aspect}, ${pending} approvals pending.`;
}

export function createMontageExportManifest(p: MontageProject) {
  const pending = p.approvals.filter((g) => g.status !== "approved").map((g) => g.id);
  return {
    format: "zem-montage-export-v1",
    project: { id: p.id, title: p.title, brief: p.brief, referenceUrl: p.referenceUrl, createdAt: p.createdAt },
    pipeline: p.pipeline,
    platform: p.platform,
    seconds: p.durationSeconds,
    safety: { autonomy: p.autonomy, pendingApprovals: pending, liveProviderExecution: false, publishing: false },
    artifacts: {
      brief: p.brief,
      script: p.storyboard.map((s) => ({ sceneId: s.id, beat: s.beat, narration: s.narration, caption: s.caption })),
      scene_plan: p.storyboard,
      asset_manifest: p.assetManifest,
      edit_decisions: p.timeline,
      render_report: p.renderQa,
    },
    summary: summarizeMontageProject(p),
  };
}

// ---- library ----------------------------------------------------------------------------------

export type MontageLibrary = ProjectLibrary<MontageProject>;
const projects = projectLibrary<MontageProject>(MONTAGE_LIBRARY_KEY, MONTAGE_LIBRARY_LIMIT);
export const loadMontageProjectLibrary = projects.load;
export const saveMontageProject = projects.save;
export const getActiveMontageProject = projects.active;

// ---- the workflow -----------------------------------------------------------------------------

export function createMontageRudoWorkflow(p: MontageProject) {
  if (!loadMontageProjectLibrary().projects.some((x) => x.id === p.id)) throw new Error(UNSAVED_PROJECT);
  const frames = p.durationSeconds * p.platform.fps;
  const pending = p.approvals.filter((g) => g.status !== "approved").map((g) => g.label);
  const aspect = p.platform.aspect;
  const publishType = p.platform.id === "youtube" || aspect === "16:9" ? "social-youtube-upload" : p.platform.id === "story" || aspect === "9:16" ? "social-instagram-reel" : "social-instagram-post";
  const n = (id: string, typeId: string, label: string, x: number, y: number, config: Record<string, unknown> = {}) => ({ id, typeId, type: typeId, label, x, y, config });
  const prompts = p.storyboard.map((s) => `Scene ${s.order}: ${s.beat}\nVisual: ${s.visualDirection}\nNarration: ${s.narration}\nCaption: ${s.caption}`).join("\n\n");
  const nodes = [
    n("n1", "trigger-manual", "Start montage run", 40, 150),
    n("n2", "ai-write-content", "Script + caption finalizer", 260, 150, { topic: p.brief, type: "footage script and captions", approvalRequired: true }),
    n("n3", "media-prompt", "Scene prompt pack", 480, 150, { prompt: prompts }),
    n("n4", "media-video", "Draft video assembly", 700, 150, { prompt: p.brief, frames, fps: p.platform.fps, width: p.platform.width, height: p.platform.height, provider: "local-preview", liveProvider: false, approvalRequired: true, manifest: createMontageExportManifest(p).artifacts.scene_plan.map((s) => s.id) }),
    n("n5", "media-audio", "Voice + music bed", 920, 80, { prompt: p.storyboard.map((s) => s.narration).join(" ") }),
    n("n6", "media-frame-interpolate", "Motion polish", 920, 240, { multiplier: 2, approvalRequired: true }),
    n("n7", "media-compare", "Render QA select", 1140, 150),
    n("n8", "logic-if-else", "Approvals cleared?", 1360, 150, { condition: allGatesApprovedCondition(p.approvals), trueLabel: "Cleared", falseLabel: "Waiting on approvals", pendingApprovals: pending }),
    n("n9", "dev-code-run", "Write export manifest", 1580, 80, { code: "return input;", approvalRequired: true }),
    n("n10", publishType, publishType === "social-youtube-upload" ? "YouTube upload" : publishType === "social-instagram-reel" ? "Instagram Reel" : "Instagram Post", 1800, 80, { approvalRequired: true, publishAllowed: false }),
    n("n11", "ai-agent", "Create approval queue note", 1580, 260, { prompt: `List what still needs approval before "${p.title}" can render or publish: ${pending.join(", ") || "nothing"}.` }),
  ];
  const edges = [
    { from: "n1", to: "n2" }, { from: "n2", to: "n3" }, { from: "n3", to: "n4" }, { from: "n4", to: "n5" }, { from: "n4", to: "n6" },
    { from: "n5", to: "n7" }, { from: "n6", to: "n7" }, { from: "n7", to: "n8" },
    { from: "n8", to: "n9", branch: "true" }, { from: "n9", to: "n10" }, { from: "n8", to: "n11", branch: "false" },
  ];
  return {
    workflowId: `montage-${slugify(p.id, 80)}`,
    name: `Footage: ${p.title}`,
    group: "ELVY Footage Safe Autopilot",
    lifecycle: "draft",
    runtime: { target: "app-only", background: false, autoStart: false, runMissedOnResume: true },
    nodes,
    edges,
  };
}

export function createMontageRudoHandoff(p: MontageProject, now = new Date()): WorkflowHandoff {
  return makeHandoff("montage_handoff", "elvy-montage-studio", createMontageRudoWorkflow(p), now);
}


export function sendMontageToRudo(p: MontageProject): WorkflowHandoff {
  const h = createMontageRudoHandoff(p);
  sendToCanvas(h, "elvy-footage-studio");
  return h;
}
