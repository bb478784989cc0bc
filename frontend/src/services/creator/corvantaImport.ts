// Ads handed over from Corvanta become creator drafts: a repeat import of
// the same plan reopens the draft it made, and each scene's Corvanta frame
// and clip become local addresses the renderer can read.
import { apiBase } from "../../lib/config";
import { storedAuthToken } from "../../lib/authToken";
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { corvantaTransferClient, findImportedDraft, readRenderedFile, snapshotToProject } from "../corvanta/transfer";

export const CORVANTA_IMPORTS_KEY = "zemra_creator_corvanta_imports_v1";
const KEPT = 20;

export type ImportedDraft = ReturnType<typeof snapshotToProject> & { id: string; transferRef: string };
export type TransferClient = ReturnType<typeof corvantaTransferClient>;

export function creatorTransferClient(): TransferClient {
  return corvantaTransferClient({ fetchImpl: (u, i) => fetch(u, i), base: apiBase, token: () => storedAuthToken(), createObjectURL: (b) => URL.createObjectURL(b) });
}

export function loadImportedDrafts(): ImportedDraft[] {
  const list = readJson<unknown>(CORVANTA_IMPORTS_KEY, []);
  return Array.isArray(list) ? (list.filter((d) => d && typeof d === "object" && typeof (d as ImportedDraft).id === "string") as ImportedDraft[]) : [];
}

export interface TransferSummary {
  ref: string;
  title: string;
}

// The transfers the service lists, as references and titles only.
export async function listCorvantaTransfers(client: TransferClient = creatorTransferClient()): Promise<TransferSummary[]> {
  const out: TransferSummary[] = [];
  for (const t of await client.listTransfers()) {
    const r = (t ?? {}) as Record<string, unknown>;
    const ref = typeof r.transferRef === "string" ? r.transferRef : typeof r.ref === "string" ? r.ref : typeof r.id === "string" ? r.id : "";
    if (!ref) continue;
    const snap = (r.snapshot ?? r) as Record<string, unknown>;
    out.push({ ref, title: typeof snap.title === "string" && snap.title ? snap.title : "Corvanta ad" });
  }
  return out;
}

export interface ImportOutcome {
  draft: ImportedDraft;
  reopened: boolean;
  // The draft's scenes with their media as local addresses (or a
  // `mediaError` saying which asset could not be fetched).
  scenes: Awaited<ReturnType<TransferClient["resolveSceneMedia"]>>;
  stored: WriteResult | null;
}

export async function importCorvantaTransfer(
  ref: string,
  { client = creatorTransferClient(), copy = false, now = new Date() }: { client?: TransferClient; copy?: boolean; now?: Date } = {},
): Promise<ImportOutcome> {
  const transfer = (await client.getTransfer(ref)) as Record<string, unknown> | null;
  if (!transfer) throw new Error("Corvanta did not return that ad.");
  const snapshot = (transfer.snapshot ?? transfer) as Parameters<typeof snapshotToProject>[0];
  const drafts = loadImportedDrafts();
  const earlier = copy ? null : findImportedDraft(drafts, snapshot);
  let draft: ImportedDraft;
  let stored: WriteResult | null = null;
  if (earlier) draft = earlier;
  else {
    draft = { ...snapshotToProject(snapshot, { transferRef: ref, copy, now }), id: `cx_${now.getTime().toString(36)}_${Math.random().toString(36).slice(2, 7)}`, transferRef: ref };
    // Object addresses die with the page: drafts are stored with the
    // media references only.
    stored = writeJson(CORVANTA_IMPORTS_KEY, [draft, ...drafts].slice(0, KEPT));
  }
  const scenes = await client.resolveSceneMedia(draft.storyboard);
  return { draft, reopened: !!earlier, scenes, stored };
}

// Where a take rendered from an imported ad goes back to: the ad's project
// and versions in Corvanta, and this computer's draft.
export interface TakeReturn {
  source: { projectId: string; sourceVersion: string; planVersion: string; transferRef: string };
  desktopProjectId: string;
}

// What the studio takes from an imported ad: its narration lines (a
// caption where a scene has none) as the storyboard, its frames, a line per
// frame that could not be fetched, and a request of the ad's length.

export interface StudioStoryboard {
  title: string;
  reopened: boolean;
  returnTo: TakeReturn | null;
  storyboard: string[];
  sceneImages: string[];
  problems: string[];
  request: string;
}

export function studioStoryboard(out: Pick<ImportOutcome, "draft" | "reopened" | "scenes">): StudioStoryboard {
  const seconds = Math.round(out.draft.storyboard.reduce((n, sc) => n + (Number(sc.duration) || 0), 0));
  return {
    title: out.draft.title,
    reopened: out.reopened,
    returnTo: takeReturnOf(out.draft),
    storyboard: out.draft.storyboard.map((sc) => sc.narration || sc.caption).filter(Boolean),
    sceneImages: out.scenes.map((sc) => sc.imageUrl || ""),
    problems: out.scenes.flatMap((sc, i) => (sc.mediaError ? [`Scene ${i + 1}: ${sc.mediaError}`] : [])),
    request: `make a ${seconds || 30} sec reel about ${out.draft.title}`,
  };
}

const text = (v: unknown) => (v == null ? "" : String(v));

function takeReturnOf(draft: ImportedDraft): TakeReturn | null {
  const from = draft.source?.corvanta;
  if (!from?.projectId) return null;
  return {
    source: { projectId: text(from.projectId), sourceVersion: text(from.sourceVersion), planVersion: text(from.planVersion), transferRef: text(from.transferRef || draft.transferRef) },
    desktopProjectId: draft.id,
  };
}

// Sends a reel rendered from an imported ad back to its Corvanta project:
// only an .mp4 in the saved-videos folder, once per file (the same file
// sent twice is one take there).
export async function returnRenderedTake(
  to: TakeReturn,
  path: string,
  caption: string,
  { client = creatorTransferClient(), videos, read }: { client?: TransferClient; videos: string; read?: Parameters<typeof readRenderedFile>[2] },
): Promise<void> {
  const video = await readRenderedFile(path, videos, read);
  const name = path.slice(path.lastIndexOf("/") + 1);
  await client.returnTake({ source: to.source, video, desktopProjectId: to.desktopProjectId, caption, idempotencyKey: `${to.desktopProjectId}:${name}` });
}
