// A GLB the user chose, checked before anything in it is read: its size,
// header and every chunk length against the file, then that its buffers and
// images live inside it and that it has something to show.
export const GLB_MIN = 20;
export const GLB_MAX = 33_554_432;

export const GLB_ERRORS = {
  size: "The model file must be between 20 bytes and 32 MiB.",
  header: "This is not a glTF 2.0 binary (GLB) file.",
  length: "The model file is truncated or its declared length is wrong.",
  json: "The model file's first chunk is not its JSON description.",
  external: "Export a GLB with embedded geometry and textures.",
  geometry: "The model file has no geometry to show.",
} as const;

const MAGIC = 0x46546c67; // "glTF"
const JSON_CHUNK = 0x4e4f534a;
const BIN_CHUNK = 0x004e4942;

export interface GlbInfo {
  json: Record<string, unknown>;
  bin: { offset: number; length: number } | null;
}

export function checkGlb(bytes: Uint8Array): GlbInfo {
  if (bytes.byteLength < GLB_MIN || bytes.byteLength > GLB_MAX) throw new Error(GLB_ERRORS.size);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== MAGIC || view.getUint32(4, true) !== 2) throw new Error(GLB_ERRORS.header);
  if (view.getUint32(8, true) !== bytes.byteLength) throw new Error(GLB_ERRORS.length);
  const jsonLength = view.getUint32(12, true);
  if (view.getUint32(16, true) !== JSON_CHUNK) throw new Error(GLB_ERRORS.json);
  if (jsonLength === 0 || 20 + jsonLength > bytes.byteLength) throw new Error(GLB_ERRORS.length);
  let json: Record<string, unknown>;
  try {
    json = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(20, 20 + jsonLength)));
  } catch {
    throw new Error(GLB_ERRORS.json);
  }
  if (!json || typeof json !== "object") throw new Error(GLB_ERRORS.json);
  let bin: GlbInfo["bin"] = null;
  let at = 20 + jsonLength;
  while (at < bytes.byteLength) {
    if (at + 8 > bytes.byteLength) throw new Error(GLB_ERRORS.length);
    const length = view.getUint32(at, true);
    const type = view.getUint32(at + 4, true);
    if (at + 8 + length > bytes.byteLength) throw new Error(GLB_ERRORS.length);
    if (type === BIN_CHUNK && !bin) bin = { offset: at + 8, length };
    at += 8 + length;
  }
  const list = (k: string) => (Array.isArray(json[k]) ? (json[k] as Array<Record<string, unknown>>) : []);
  for (const b of list("buffers")) if (b && typeof b.uri === "string") throw new Error(GLB_ERRORS.external);
  for (const i of list("images")) if (i && typeof i.uri === "string") throw new Error(GLB_ERRORS.external);
  if (list("buffers").length && !bin) throw new Error(GLB_ERRORS.external);
  const hasGeometry = list("meshes").some((m) => Array.isArray(m?.primitives) && (m.primitives as Array<{ attributes?: Record<string, unknown> }>).some((p) => p?.attributes && "POSITION" in p.attributes));
  if (!hasGeometry) throw new Error(GLB_ERRORS.geometry);
  return { json, bin };
}
