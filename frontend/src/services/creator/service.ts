// The client of the maker's creator service (projects, episodes, assets,
// tasks, versions, costs) and the narration, drama and product workflows
// on it. The account token goes only to the service's own origin: a media
// path that is a full address elsewhere is fetched without it.
import { apiBase } from "../../lib/config";
import { storedAuthToken } from "../../lib/authToken";
import { NO_API_BASE } from "../../lib/productApi";
import { estimateSeconds } from "./request";
import type { ManagedVideo } from "./cloudVideo";

export interface ServiceDeps {
  base?: string;
  token?: string | null;
  fetcher?: typeof fetch;
}

function env(d: ServiceDeps = {}) {
  const base = (d.base ?? apiBase()).replace(/\/+$/, "");
  if (!base) throw new Error(NO_API_BASE);
  return { base, token: d.token === undefined ? storedAuthToken() : d.token, fetcher: d.fetcher ?? ((u: RequestInfo | URL, i?: RequestInit) => fetch(u, i)) };
}

export async function creatorRequest<T = unknown>(method: string, path: string, body?: unknown, d: ServiceDeps = {}): Promise<T> {
  const { base, token, fetcher } = env(d);
  let p = path;
  let m = method.toUpperCase();
  if (m === "DELETE") (p = `${path}/delete`), (m = "POST");
  else if (m === "PATCH" || m === "PUT") (p = `${path}/update`), (m = "POST");
  const headers: Record<string, string> = {};
  if (body !== undefined) headers["content-type"] = "application/json";
  if (token) headers.authorization = `Bearer ${token}`;
  let res: Response;
  try {
    res = await fetcher(`${base}/api/creator${p}`, { method: m, headers, body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(60_000) });
  } catch (error) {
    throw new Error(`Cannot reach the Creator Studio service. ${error instanceof Error ? error.message : String(error)}`);
  }
  const data = (await res.json().catch(() => null)) as { error?: string } | null;
  if (!res.ok) throw new Error(data && typeof data.error === "string" && data.error ? data.error : `Creator Studio request failed (HTTP ${res.status})`);
  return data as T;
}

const q = (params: Record<string, unknown>) => {
  const s = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "") s.set(k, String(v));
  const t = s.toString();
  return t ? `?${t}` : "";
};

export const creatorService = {
  listProjects: ({ limit }: { limit?: number } = {}, d?: ServiceDeps) => creatorRequest<Array<Record<string, unknown>>>("GET", `/projects${q({ limit })}`, undefined, d),
  createProject: (p: Record<string, unknown>, d?: ServiceDeps) => creatorRequest<Record<string, unknown>>("POST", "/projects", p, d),
  listEpisodes: (projectId: string, d?: ServiceDeps) => creatorRequest<Array<Record<string, unknown>>>("GET", `/projects/${encodeURIComponent(projectId)}/episodes`, undefined, d),
  createEpisode: (projectId: string, e: Record<string, unknown>, d?: ServiceDeps) => creatorRequest<Record<string, unknown>>("POST", `/projects/${encodeURIComponent(projectId)}/episodes`, e, d),
  updateEpisode: (projectId: string, episodeId: string, e: Record<string, unknown>, d?: ServiceDeps) =>
    creatorRequest<Record<string, unknown>>("PATCH", `/projects/${encodeURIComponent(projectId)}/episodes/${encodeURIComponent(episodeId)}`, e, d),
  listAssets: ({ projectId, assetType, limit }: { projectId?: string; assetType?: string; limit?: number } = {}, d?: ServiceDeps) =>
    creatorRequest<Array<Record<string, unknown>>>("GET", `/assets${q({ projectId, assetType, limit })}`, undefined, d),
  createAsset: (a: Record<string, unknown>, d?: ServiceDeps) => creatorRequest<Record<string, unknown>>("POST", "/assets", a, d),
  updateAsset: (id: string, a: Record<string, unknown>, d?: ServiceDeps) => creatorRequest<Record<string, unknown>>("PATCH", `/assets/${encodeURIComponent(id)}`, a, d),
  deleteAsset: (id: string, d?: ServiceDeps) => creatorRequest("DELETE", `/assets/${encodeURIComponent(id)}`, undefined, d),
  createTask: (t: Record<string, unknown>, d?: ServiceDeps) => creatorRequest<Record<string, unknown>>("POST", "/tasks", t, d),
  getTask: (id: string, d?: ServiceDeps) => creatorRequest<Record<string, unknown>>("GET", `/tasks/${encodeURIComponent(id)}`, undefined, d),
  completeTask: (id: string, r: Record<string, unknown>, d?: ServiceDeps) => creatorRequest("POST", `/tasks/${encodeURIComponent(id)}/complete`, r, d),
  failTask: (id: string, r: Record<string, unknown>, d?: ServiceDeps) => creatorRequest("POST", `/tasks/${encodeURIComponent(id)}/fail`, r, d),
  recordVersion: (v: Record<string, unknown>, d?: ServiceDeps) => creatorRequest("POST", "/versions", v, d),
  listVersions: (resourceType: string, resourceId: string, d?: ServiceDeps) => creatorRequest("GET", `/versions${q({ resourceType, resourceId })}`, undefined, d),
  estimateCost: (params: Record<string, unknown>, d?: ServiceDeps) => creatorRequest("POST", "/costs/estimate", params, d),
  getCostRollup: ({ projectId, isEstimate }: { projectId: string; isEstimate?: boolean }, d?: ServiceDeps) => creatorRequest("GET", `/costs/rollup${q({ projectId, isEstimate })}`, undefined, d),
  runNarrationPipeline: (payload: Record<string, unknown>, d?: ServiceDeps) => creatorRequest<Record<string, unknown>>("POST", "/pipeline/narration", payload, d),
};

export async function uploadFiles(files: File[], d: ServiceDeps = {}): Promise<unknown> {
  if (!files?.length) throw new Error("Select at least one product image to upload.");
  const { base, token, fetcher } = env(d);
  const form = new FormData();
  for (const f of files) form.append("files", f);
  const res = await fetcher(`${base}/api/creator/uploads`, { method: "POST", body: form, headers: token ? { authorization: `Bearer ${token}` } : {} });
  if (!res.ok) throw new Error(`Upload failed (HTTP ${res.status})`);
  return res.json();
}

// The service's CapCut draft of one episode, saved as a download. Answers
// the file name once the browser was handed the file.
export async function downloadCapCutDraft(projectId: string, episodeId: string, fileName = "capcut-draft.zip", d: ServiceDeps = {}): Promise<string> {
  const { base, token, fetcher } = env(d);
  let res: Response;
  try {
    res = await fetcher(`${base}/api/creator/export/capcut/${encodeURIComponent(projectId)}/${encodeURIComponent(episodeId)}`, {
      headers: token ? { authorization: `Bearer ${token}` } : {},
      credentials: "omit",
      signal: AbortSignal.timeout(120_000),
    });
  } catch (error) {
    throw new Error(`Cannot reach the Creator Studio service. ${error instanceof Error ? error.message : String(error)}`);
  }
  if (!res.ok) throw new Error(`Export failed (HTTP ${res.status})`);
  const blob = await res.blob();
  const url = URL.createObjectURL(blob.type ? blob : new Blob([blob], { type: "application/zip" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  return fileName;
}

// Where a media path is read from, and whether the token may go with it.
export function mediaRequest(path: string, d: ServiceDeps = {}): { url: string; withToken: boolean } {
  const { base } = env(d);
  if (/^[a-z][a-z0-9+.-]*:/i.test(path) || path.startsWith("//")) {
    let u: URL;
    try {
      u = new URL(path, base);
    } catch {
      return { url: path, withToken: false };
    }
    return { url: u.toString(), withToken: u.origin === new URL(base).origin && /^https?:$/.test(u.protocol) };
  }
  return { url: `${base}/api/creator/media/${path.replace(/^\/+/, "")}`, withToken: true };
}

export async function fetchMediaBlobUrl(path: string, d: ServiceDeps = {}): Promise<string> {
  const { token, fetcher } = env(d);
  const { url, withToken } = mediaRequest(path, d);
  const res = await fetcher(url, { headers: withToken && token ? { authorization: `Bearer ${token}` } : {}, credentials: "omit" });
  if (!res.ok) throw new Error(`Failed to load media (HTTP ${res.status})`);
  return URL.createObjectURL(await res.blob());
}

// The service's video task as the cloud video routes use it, for a
// signed-in user with the service's address set; null otherwise.
export function managedCreatorVideo(d: ServiceDeps = {}): ManagedVideo | null {
  const token = d.token === undefined ? storedAuthToken() : d.token;
  if (!token || !(d.base ?? apiBase())) return null;
  const signedIn = { ...d, token };
  return {
    createTask: (t) => creatorService.createTask(t, signedIn) as Promise<{ id?: unknown }>,
    getTask: (id) => creatorService.getTask(id, signedIn) as ReturnType<ManagedVideo["getTask"]>,
    mediaUrl: (url) => fetchMediaBlobUrl(url, signedIn),
  };
}

// ---- consistency ----

export interface StoryAsset {
  name?: string;
  assetType?: string;
  description?: string;
  definition_json?: unknown;
}

const STOP = new Set(["the", "a", "an", "of", "and", "his", "her", "their", "our", "this", "that"]);
const KIND: Record<string, string> = { character: "Character", prop: "Prop", scene: "Location" };

function lockedLook(a: StoryAsset): string {
  let def: unknown = a.definition_json;
  if (typeof def === "string") {
    try {
      def = JSON.parse(def);
    } catch {
      def = null;
    }
  }
  const d = (def && typeof def === "object" ? def : {}) as { lockedLook?: string; description?: string };
  return String(d.lockedLook || d.description || a.description || "").trim();
}

function escapeRe(s: string) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function namedIn(name: string, text: string): boolean {
  const n = name.trim();
  if (n.length >= 2 && new RegExp(`(?:^|[^\\p{L}\\p{N}])${escapeRe(n)}(?:'s)?(?![\\p{L}\\p{N}])`, "iu").test(text)) return true;
  return n
    .split(/\s+/)
    .filter((w) => w.length > 3 && !STOP.has(w.toLowerCase()))
    .some((w) => new RegExp(`(?:^|[^\\p{L}\\p{N}])${escapeRe(w)}(?![\\p{L}\\p{N}])`, "iu").test(text));
}

export function applyConsistency(prompt: string, { sceneText = "", assets = [], style = "" }: { sceneText?: string; assets?: StoryAsset[]; style?: string }): string {
  const usable = assets.filter((a) => a.name && lockedLook(a));
  let chosen = usable.filter((a) => namedIn(a.name!, sceneText));
  if (!chosen.length) chosen = usable.filter((a) => a.assetType === "character").slice(0, 2);
  const phrases = chosen.map((a) => `${KIND[a.assetType ?? ""] ?? "Product"} "${a.name}": ${lockedLook(a)}`);
  return [prompt, phrases.length ? `Keep these exactly consistent — ${phrases.join(" | ")}` : "", style ? `Style: ${style}. Same style in every scene.` : ""].filter(Boolean).join(" ");
}

// The saved assets a run keeps its pictures consistent with: the creator
// service's list (at most 60) for a signed-in user with the service's
// address set; none otherwise, and none when the list cannot be read.
export async function consistencyAssets(d: ServiceDeps = {}): Promise<StoryAsset[]> {
  const token = d.token === undefined ? storedAuthToken() : d.token;
  if (!token || !(d.base ?? apiBase())) return [];
  try {
    const list = await creatorService.listAssets({ limit: 60 }, { ...d, token });
    return Array.isArray(list) ? (list.slice(0, 60) as StoryAsset[]) : [];
  } catch {
    return [];
  }
}

// ---- drama ----

export interface DramaBeat {
  location?: string;
  charactersPresent?: string[];
  narration: string;
}

export function buildDramaScenes(beats: DramaBeat[], style = "cinematic") {
  return beats.map((b, i) => {
    const narration = String(b.narration ?? "").trim();
    const chars = (b.charactersPresent ?? []).filter(Boolean);
    return {
      order: i + 1,
      narration,
      caption: narration.length > 90 ? `${narration.slice(0, 87)}...` : narration,
      durationSeconds: estimateSeconds(narration),
      visualDirection: `${style} shot at ${b.location || "an unspecified location"}, featuring ${chars.length ? chars.join(", ") : "the scene's characters"}`,
      assetPrompt: `${narration}${b.location ? `, set at ${b.location}` : ""}, ${style} style, no text or captions in the image`,
      imageUrl: null,
      audioUrl: null,
      status: "draft" as const,
      location: b.location,
      charactersPresent: chars,
    };
  });
}

export function planEpisodes<T extends { order: number }>(scenes: T[], episodeCount = 2): T[][] {
  if (!scenes.length) return [];
  const count = Math.min(scenes.length, Math.max(1, Math.round(episodeCount)));
  const per = Math.ceil(scenes.length / count);
  const out: T[][] = [];
  for (let i = 0; i < scenes.length; i += per) out.push(scenes.slice(i, i + per).map((s, k) => ({ ...s, order: k + 1 })));
  return out.filter((c) => c.length);
}

// ---- narration and product ----

export async function ensureNarrationEpisode(d?: ServiceDeps): Promise<{ project: Record<string, unknown>; episode: Record<string, unknown> }> {
  const projects = await creatorService.listProjects({ limit: 200 }, d);
  let project = (projects ?? []).find((p) => p.name === "Narrated Short Videos");
  project ??= await creatorService.createProject({ name: "Narrated Short Videos", content_mode: "narration", generation_mode: "storyboard", style: "cinematic", aspect_ratio: "9:16" }, d);
  const episodes = await creatorService.listEpisodes(String(project.id), d);
  const episode = episodes?.[0] ?? (await creatorService.createEpisode(String(project.id), { episode_number: 1, title: "Episode 1" }, d));
  return { project, episode };
}

export async function buildNarrationStoryboard(
  { project, episode, sourceText, style = "cinematic" }: { project: { id: unknown }; episode: { id: unknown; script_json?: { storyboard?: Array<{ narration?: string; imageUrl?: string | null; audioUrl?: string | null }> } }; sourceText: string; style?: string },
  d?: ServiceDeps,
) {
  if (!sourceText || !sourceText.trim()) throw new Error("Paste some narration text first.");
  const out = (await creatorService.runNarrationPipeline({ projectId: project.id, episodeId: episode.id, sourceText, style }, d)) as { segments?: unknown[]; storyboard?: Array<Record<string, unknown>> };
  const earlier = episode.script_json?.storyboard ?? [];
  // A scene whose words did not change keeps its picture and voice.
  const storyboard = (out.storyboard ?? []).map((s) => {
    const same = earlier.find((e) => e.narration && e.narration === s.narration);
    return same ? { ...s, imageUrl: same.imageUrl ?? s.imageUrl ?? null, audioUrl: same.audioUrl ?? s.audioUrl ?? null } : s;
  });
  const script = { sourceText, segments: out.segments ?? [], storyboard, generatedAt: new Date().toISOString() };
  await creatorService.updateEpisode(String(project.id), String(episode.id), { script_json: script }, d);
  return script;
}

export async function createProductAsset({ name, description = "", referenceImagePath = null }: { name: string; description?: string; referenceImagePath?: string | null }, d?: ServiceDeps) {
  if (!name || !name.trim()) throw new Error("Product name is required.");
  return creatorService.createAsset({ assetType: "product", name: name.trim(), definition_json: { description }, referenceImagePath, source: referenceImagePath ? "uploaded" : "generated" }, d);
}

export const uploadProductImages = uploadFiles;
