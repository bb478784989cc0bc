// Scene clips and source photos, kept out of local storage in their own
// database; keyed by the JSON text of [projectId, sceneId] (and
// "source-photo" for a photo).
export const CLIP_DB = "zemra-creator-clips";
export const CLIP_STORE = "clips";
export const CLIP_MISSING = "The local video file is missing. Generate the scene again.";
export const NO_CLIP_STORE = "This window has no local database for scene clips.";

let opening: Promise<IDBDatabase> | null = null;

function db(): Promise<IDBDatabase> {
  if (typeof indexedDB === "undefined") return Promise.reject(new Error(NO_CLIP_STORE));
  opening ??= new Promise<IDBDatabase>((resolve, reject) => {
    const req = indexedDB.open(CLIP_DB, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(CLIP_STORE)) req.result.createObjectStore(CLIP_STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error(NO_CLIP_STORE));
  }).catch((e) => {
    opening = null;
    throw e;
  });
  return opening;
}

// Kept as bytes and type: a stored record reads back the same in every
// engine, where a stored Blob object may not.
interface StoredMedia {
  type: string;
  bytes: ArrayBuffer;
}
const toRecord = async (blob: Blob): Promise<StoredMedia> => ({ type: blob.type, bytes: await blob.arrayBuffer() });
const fromRecord = (v: unknown): Blob | null => {
  const r = v as StoredMedia | null;
  return r && typeof r === "object" && r.bytes && typeof r.bytes.byteLength === "number" ? new Blob([r.bytes], { type: String(r.type ?? "") }) : null;
};

export const clipKey = (projectId: string, sceneId: string, kind?: "source-photo") => JSON.stringify(kind ? [projectId, sceneId, kind] : [projectId, sceneId]);

async function run<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const d = await db();
  return new Promise<T>((resolve, reject) => {
    const tx = d.transaction(CLIP_STORE, mode);
    const req = work(tx.objectStore(CLIP_STORE));
    tx.oncomplete = () => resolve(req.result);
    tx.onerror = () => reject(tx.error ?? req.error);
    tx.onabort = () => reject(tx.error ?? new Error("The clip store write was aborted."));
  });
}

export async function saveCreatorClip(projectId: string, sceneId: string, blob: Blob): Promise<void> {
  const record = await toRecord(blob);
  await run("readwrite", (s) => s.put(record, clipKey(projectId, sceneId)));
}

export async function loadCreatorClip(projectId: string, sceneId: string): Promise<Blob> {
  const got = fromRecord(await run<unknown>("readonly", (s) => s.get(clipKey(projectId, sceneId))));
  if (!got) throw new Error(CLIP_MISSING);
  return got;
}

export async function saveCreatorSourcePhoto(projectId: string, sceneId: string, blob: Blob): Promise<void> {
  const record = await toRecord(blob);
  await run("readwrite", (s) => s.put(record, clipKey(projectId, sceneId, "source-photo")));
}

export async function loadCreatorSourcePhoto(projectId: string, sceneId: string): Promise<Blob | null> {
  return fromRecord(await run<unknown>("readonly", (s) => s.get(clipKey(projectId, sceneId, "source-photo"))));
}

export async function deleteCreatorClip(projectId: string, sceneId: string): Promise<void> {
  await run("readwrite", (s) => s.delete(clipKey(projectId, sceneId)));
}
