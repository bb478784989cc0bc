// Ads exchanged with Corvanta's project service, and a rendered take read
// back from this computer.
import { readFileBase64 } from "./nativeRead";

export interface TransferDeps {
  fetchImpl: typeof fetch;
  base: () => string;
  token: () => string | null;
  createObjectURL: (b: Blob) => string;
}

const s = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

export function corvantaTransferClient(deps: TransferDeps) {
  const root = () => `${deps.base().replace(/\/+$/, "")}/api/corvanta/ugc`;
  const cache = new Map<string, string>();
  const call = async (path: string, init: RequestInit = {}) => {
    const token = deps.token();
    if (!token) throw new Error("Sign in to Zemora first.");
    const res = await deps.fetchImpl(`${root()}${path}`, { ...init, cache: "no-store", credentials: "omit", headers: { ...(init.headers ?? {}), Authorization: `Bearer ${token}` } });
    if (!res.ok) {
      let text = "";
      try {
        text = s(((await res.json()) as { error?: unknown }).error);
      } catch {
        text = "";
      }
      throw new Error(text || `Corvanta request failed (${res.status})`);
    }
    return res;
  };
  const seg = (v: unknown) => encodeURIComponent(s(v));
  const mediaUrl = async (ref: { projectId: string; assetId: string }) => {
    const key = `${ref.projectId}/${ref.assetId}`;
    const hit = cache.get(key);
    if (hit) return hit;
    const url = deps.createObjectURL(await (await call(`/projects/${seg(ref.projectId)}/assets/${seg(ref.assetId)}/file`)).blob());
    cache.set(key, url);
    return url;
  };
  return {
    async listTransfers() {
      return ((await (await call("/transfers")).json()) as { transfers?: unknown[] }).transfers ?? [];
    },
    async getTransfer(ref: string) {
      return ((await (await call(`/transfers/${seg(ref)}`)).json()) as { transfer?: unknown }).transfer ?? null;
    },
    mediaUrl,
    // Each scene's Corvanta frame and clip as local addresses. A scene the
    // user gave an image or clip of their own is theirs and left alone; an
    // asset that cannot be fetched leaves its address empty and says why on
    // the scene.
    async resolveSceneMedia<T extends MediaScene>(scenes: T[]): Promise<(T & { mediaError?: string })[]> {
      const produced = new Set(cache.values());
      const own = (v: unknown) => typeof v === "string" && v.trim() !== "" && !produced.has(v);
      const out: (T & { mediaError?: string })[] = [];
      for (const scene of scenes ?? []) {
        if (own(scene.imageUrl) || own(scene.videoUrl)) {
          out.push({ ...scene });
          continue;
        }
        const next: T & { mediaError?: string } = { ...scene };
        const errors: string[] = [];
        for (const [kind, field] of [["image", "imageUrl"], ["video", "videoUrl"]] as const) {
          const ref = scene.media?.[kind];
          if (!ref || ref.kind !== "corvanta-ugc" || !ref.projectId || !ref.assetId) continue;
          try {
            (next as MediaScene)[field] = await mediaUrl({ projectId: ref.projectId, assetId: ref.assetId });
          } catch (e) {
            (next as MediaScene)[field] = "";
            errors.push(e instanceof Error ? e.message : String(e));
          }
        }
        if (errors.length) next.mediaError = errors.join("; ");
        out.push(next);
      }
      return out;
    },
    async returnTake({ source, video, desktopProjectId, caption, idempotencyKey }: { source: Record<string, unknown>; video: Blob; desktopProjectId: string; caption: string; idempotencyKey: string }) {
      const form = new FormData();
      form.set("idempotencyKey", idempotencyKey);
      form.set("sourceVersion", s(source.sourceVersion));
      form.set("planVersion", s(source.planVersion));
      form.set("transferRef", s(source.transferRef));
      form.set("desktopProjectId", desktopProjectId);
      form.set("caption", caption);
      form.set("video", video, "zemora-take.mp4");
      return ((await (await call(`/projects/${seg(source.projectId)}/returns`, { method: "POST", body: form })).json()) as { export?: unknown }).export ?? null;
    },
  };
}

interface MediaRef {
  kind?: string;
  projectId?: string;
  assetId?: string;
}

export interface MediaScene {
  imageUrl?: string;
  videoUrl?: string;
  media?: { image?: MediaRef | null; video?: MediaRef | null };
}

interface ImportedProject {
  source?: { corvanta?: { projectId?: unknown; planVersion?: unknown; sourceVersion?: unknown; copy?: unknown } | null } | null;
}

const version = (v: unknown) => (v == null ? "" : String(v));

// The project an earlier import of the same Corvanta plan made, so a repeat
// import reopens it instead of piling up duplicates. A copy the user asked
// for is their own and never answers.
export function findImportedDraft<P extends ImportedProject>(projects: P[], snapshot: { sourceProjectId?: unknown; planVersion?: unknown; sourceVersion?: unknown }): P | null {
  const id = version(snapshot?.sourceProjectId);
  if (!id) return null;
  return (
    (projects ?? []).find((p) => {
      const c = p?.source?.corvanta;
      return !!c && c.copy !== true && version(c.projectId) === id && version(c.planVersion) === version(snapshot.planVersion) && version(c.sourceVersion) === version(snapshot.sourceVersion);
    }) ?? null
  );
}

interface SnapshotScene {
  sceneId: string;
  order?: number;
  caption?: string;
  narration?: string;
  shot?: string;
  seconds?: number;
  trimIn?: number;
  trimOut?: number;
  assets?: { frame?: string; clip?: string };
  ownVoice?: boolean;
}

export function snapshotToProject(snapshot: { title?: string; sourceProjectId?: string; sourceVersion?: unknown; planVersion?: unknown; language?: string; audioMode?: string; scenes?: SnapshotScene[] }, { transferRef = "", copy = false, now = new Date() } = {}) {
  const scenes = [...(snapshot.scenes ?? [])].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  const projectId = s(snapshot.sourceProjectId);
  return {
    title: `${s(snapshot.title) || "Corvanta ad"}${copy ? " (copy)" : ""}`,
    projectType: "reel",
    formatId: "reel_9x16",
    storyboard: scenes.map((sc, i) => ({
      id: `cx_${sc.sceneId}`,
      index: i + 1,
      title: `Scene ${i + 1}`,
      caption: s(sc.caption),
      narration: s(sc.narration),
      script: s(sc.narration),
      visualPrompt: s(sc.shot),
      duration: Number.isFinite(sc.trimIn) && Number.isFinite(sc.trimOut) ? Math.max(0.5, Number(sc.trimOut) - Number(sc.trimIn)) : Number(sc.seconds) || 0,
      imageUrl: "",
      videoUrl: "",
      media: {
        image: sc.assets?.frame ? { kind: "corvanta-ugc", projectId, assetId: sc.assets.frame } : null,
        video: sc.assets?.clip ? { kind: "corvanta-ugc", projectId, assetId: sc.assets.clip } : null,
      },
      ownVoice: !!sc.ownVoice,
      captionPosition: "bottom",
    })),
    source: {
      corvanta: { projectId, sourceVersion: snapshot.sourceVersion ?? null, planVersion: snapshot.planVersion ?? null, transferRef, language: s(snapshot.language), audioMode: s(snapshot.audioMode), importedAt: now.toISOString(), copy },
    },
  };
}

export const MAX_TAKE_BYTES = 50 * 1024 * 1024;
export const RENDER_REFUSED = "Only an .mp4 in your saved videos folder can be sent back to Corvanta.";

// A rendered take: only an .mp4 inside the saved-videos folder, whatever
// path a job or a page names.
export async function readRenderedFile(path: string, videosFolder: string, read = readFileBase64): Promise<Blob> {
  const p = String(path ?? "");
  const root = String(videosFolder ?? "").replace(/\/+$/, "");
  const parts = p.split("/");
  if (!root.startsWith("/") || !p.startsWith(`${root}/`) || !/\.mp4$/i.test(p) || parts.some((x) => x === ".." || x === ".") || p.includes("\0")) throw new Error(RENDER_REFUSED);
  const b64 = await read(p);
  if ((b64.length * 3) / 4 > MAX_TAKE_BYTES) throw new Error("The rendered take is larger than 50 MiB.");
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: "video/mp4" });
}
