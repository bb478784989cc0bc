// Files the user attaches to a chat prompt. Every size is checked before
// anything is decoded: the file's own size first, an image's dimensions
// from its header, an archive's declared entry sizes from its directory.

import { encodeBase64 } from "../../lib/base64";
import { formatSize } from "../../lib/paths";
import { zipEntries, zipEntryBytes, type ZipEntry } from "../../lib/zip";
import type { ContentPart } from "../providers/adapters";

export const MAX_FILE_BYTES = 10_485_760;
export const MAX_PDF_BYTES = 33_554_432;
export const IMAGE_AS_IS_BYTES = 1_572_864;
export const IMAGE_MAX_SIDE = 1_568;
export const MAX_TEXT_CHARS = 100_000;
export const MAX_ARCHIVE_LISTED = 50;
export const MAX_ARCHIVE_FILES = 10;
export const MAX_ARCHIVE_FILE_CHARS = 50_000;
// An image with more pixels than this is refused before it is decoded.
export const MAX_IMAGE_PIXELS = 100_000_000;

export type AttachmentType = "IMAGE" | "CODE" | "PDF" | "ZIP" | "DATA" | "NOTEBOOK" | "UNKNOWN";

export interface Attachment {
  id: string;
  name: string;
  size: number;
  sizeStr: string;
  type: AttachmentType;
  icon: string;
  subtype: "image" | "pdf" | "zip" | "text";
  preview: string;
  // What the model reads of it: text, and an image's own content block.
  text: string;
  llmContent?: ContentPart[];
  base64?: string;
  mimeType?: string;
  width?: number;
  height?: number;
  language?: string;
}

// An empty file still shows its size.
export function sizeStr(bytes: number): string {
  return formatSize(bytes) || "0B";
}

const CODE_EXT = new Set(["js", "jsx", "ts", "tsx", "mjs", "cjs", "py", "rs", "go", "java", "c", "h", "cpp", "hpp", "cc", "cs", "rb", "php", "swift", "kt", "sh", "css", "scss", "html", "vue", "svelte", "sql", "md", "txt", "toml", "yaml", "yml", "xml"]);
const DATA_EXT = new Set(["json", "csv", "tsv", "jsonl", "ndjson", "log", "env", "ini"]);
const IMAGE_EXT = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp"]);
const ICONS: Record<AttachmentType, string> = { IMAGE: "🖼️", CODE: "📄", PDF: "📕", ZIP: "🗜️", DATA: "📊", NOTEBOOK: "📓", UNKNOWN: "📎" };

export function extensionOf(name: string): string {
  const m = /\.([A-Za-z0-9]+)$/.exec(name);
  return m ? m[1].toLowerCase() : "";
}

export function typeOf(name: string): AttachmentType {
  const ext = extensionOf(name);
  if (IMAGE_EXT.has(ext)) return "IMAGE";
  if (ext === "pdf") return "PDF";
  if (ext === "zip") return "ZIP";
  if (ext === "ipynb") return "NOTEBOOK";
  if (DATA_EXT.has(ext)) return "DATA";
  if (CODE_EXT.has(ext)) return "CODE";
  return "UNKNOWN";
}

// ---- image headers ------------------------------------------------------------------

export function imageDimensions(bytes: Uint8Array): { width: number; height: number } | null {
  const b = bytes;
  const u16 = (i: number) => (b[i] << 8) | b[i + 1];
  const u32 = (i: number) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  if (b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return { width: u32(16), height: u32(20) };
  if (b.length >= 10 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return { width: b[6] | (b[7] << 8), height: b[8] | (b[9] << 8) };
  if (b.length >= 26 && b[0] === 0x42 && b[1] === 0x4d) {
    const w = b[18] | (b[19] << 8) | (b[20] << 16) | (b[21] << 24);
    const h = b[22] | (b[23] << 8) | (b[24] << 16) | (b[25] << 24);
    return { width: Math.abs(w), height: Math.abs(h) };
  }
  if (b.length >= 30 && u32(0) === 0x52494646 && u32(8) === 0x57454250) {
    const kind = String.fromCharCode(b[12], b[13], b[14], b[15]);
    if (kind === "VP8X") return { width: 1 + (b[24] | (b[25] << 8) | (b[26] << 16)), height: 1 + (b[27] | (b[28] << 8) | (b[29] << 16)) };
    if (kind === "VP8 ") return { width: (b[26] | (b[27] << 8)) & 0x3fff, height: (b[28] | (b[29] << 8)) & 0x3fff };
    if (kind === "VP8L") {
      const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
      return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1 };
    }
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1];
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
        i += 2;
        continue;
      }
      const len = u16(i + 2);
      if ((marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)) return { width: u16(i + 7), height: u16(i + 5) };
      if (len < 2) return null;
      i += 2 + len;
    }
  }
  return null;
}

// The size a larger image is scaled to: the longer side at most 1,568.
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= IMAGE_MAX_SIDE) return { width, height };
  const f = IMAGE_MAX_SIDE / longer;
  return { width: Math.round(width * f), height: Math.round(height * f) };
}

// ---- archives -----------------------------------------------------------------------

export { zipEntries };

async function zipEntryText(bytes: Uint8Array, e: ZipEntry): Promise<string | null> {
  if (e.size > MAX_ARCHIVE_FILE_CHARS * 4) return null;
  const raw = await zipEntryBytes(bytes, e, e.size);
  if (!raw) return null;
  const text = new TextDecoder().decode(raw);
  return text.length < MAX_ARCHIVE_FILE_CHARS ? text : null;
}

export async function describeArchive(name: string, bytes: Uint8Array): Promise<string> {
  const entries = zipEntries(bytes);
  if (!entries) return `## Archive: ${name}\n(The archive could not be read.)`;
  const files = entries.filter((e) => !e.name.endsWith("/"));
  const lines = [`## Archive: ${name} (${files.length} files)`, ...files.slice(0, MAX_ARCHIVE_LISTED).map((e) => `- ${e.name} (${sizeStr(e.size)})`)];
  let included = 0;
  for (const e of files) {
    if (included >= MAX_ARCHIVE_FILES) break;
    const t = typeOf(e.name);
    if (t !== "CODE" && t !== "DATA") continue;
    const text = await zipEntryText(bytes, e).catch(() => null);
    if (text === null) continue;
    included++;
    lines.push(`\n### ${e.name}\n\`\`\`\n${text}\n\`\`\``);
  }
  return lines.join("\n").slice(0, MAX_TEXT_CHARS);
}

// ---- one file -----------------------------------------------------------------------

export interface ImageScaler {
  (file: Blob, width: number, height: number): Promise<{ base64: string; mimeType: string; width: number; height: number }>;
}

// The browser's own decoder, only after the header said the size is sane.
export const canvasScaler: ImageScaler = async (file, width, height) => {
  const target = scaledSize(width, height);
  const bitmap = await createImageBitmap(file);
  try {
    const canvas = document.createElement("canvas");
    canvas.width = target.width;
    canvas.height = target.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no 2D canvas");
    ctx.drawImage(bitmap, 0, 0, target.width, target.height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.85));
    if (!blob) throw new Error("the image could not be re-encoded");
    return { base64: encodeBase64(new Uint8Array(await blob.arrayBuffer())), mimeType: "image/jpeg", ...target };
  } finally {
    bitmap.close();
  }
};

let counter = 0;

export interface CheckedFile {
  type: AttachmentType;
  icon: string;
  // An image's size from its header; nothing has been decoded yet.
  dims?: { width: number; height: number };
}

// The checks every attachment passes before anything reads it whole: the
// chat and the command-line tabs refuse the same files with the same words.
export async function checkAttachment(file: Blob & { name: string }): Promise<CheckedFile> {
  const type = typeOf(file.name);
  if (type === "PDF" && file.size > MAX_PDF_BYTES) throw new Error(`PDF too large: ${sizeStr(file.size)} (max 32MB)`);
  if (type !== "PDF" && file.size > MAX_FILE_BYTES) throw new Error(`File too large: ${sizeStr(file.size)} (max 10MB)`);
  if (type !== "IMAGE") return { type, icon: ICONS[type] };
  const head = new Uint8Array(await file.slice(0, 65_536).arrayBuffer());
  const dims = imageDimensions(head);
  if (!dims || !dims.width || !dims.height) throw new Error("not a readable image");
  if (dims.width * dims.height > MAX_IMAGE_PIXELS) throw new Error(`image too large: ${dims.width} × ${dims.height} pixels`);
  return { type, icon: ICONS[type], dims };
}

export async function processFile(file: File, opts: { scaler?: ImageScaler } = {}): Promise<Attachment> {
  const { type, dims: checkedDims } = await checkAttachment(file);
  const base = { id: `att_${Date.now()}_${++counter}`, name: file.name, size: file.size, sizeStr: sizeStr(file.size), type, icon: ICONS[type] };
  if (type === "IMAGE" && checkedDims) {
    const dims = checkedDims;
    const mimeType = file.type || `image/${extensionOf(file.name).replace("jpg", "jpeg")}`;
    const image = file.size <= IMAGE_AS_IS_BYTES
      ? { base64: encodeBase64(new Uint8Array(await file.arrayBuffer())), mimeType, ...dims }
      : await (opts.scaler ?? canvasScaler)(file, dims.width, dims.height);
    const llmContent: ContentPart[] = [{ type: "image", source: { media_type: image.mimeType, data: image.base64 } }];
    return { ...base, subtype: "image", preview: "", text: "", ...image, llmContent };
  }
  if (type === "PDF") {
    const text = await describePdf(file.name, base.sizeStr, new Uint8Array(await file.arrayBuffer()));
    return { ...base, subtype: "pdf", preview: text.slice(0, 2_000), text, mimeType: "application/pdf" };
  }
  if (type === "ZIP") {
    const text = await describeArchive(file.name, new Uint8Array(await file.arrayBuffer())).catch(() => `## Archive: ${file.name}`);
    return { ...base, subtype: "zip", preview: text.slice(0, 2_000), text };
  }
  const content = (await file.text()).slice(0, MAX_TEXT_CHARS);
  const language = extensionOf(file.name);
  const text = `## File: ${file.name} (${base.sizeStr})\n\`\`\`${language}\n${content}\n\`\`\``;
  return { ...base, subtype: "text", preview: content.slice(0, 2_000), text, language };
}

// The text of the attachments under the prompt: text blocks (a PDF's and
// an archive's extracted text among them) as they are, an image as the
// line naming what goes along as its own content block.
export function attachmentText(list: readonly Attachment[]): string {
  return list.map((a) => (a.subtype === "image" ? `## ${a.type}: ${a.name}\nAttached ${a.mimeType} as base64 (${a.sizeStr}).` : a.text)).join("\n\n");
}

// The images' content blocks, for the provider's own image format.
export function visionParts(list: readonly Attachment[]): ContentPart[] {
  return list.flatMap((a) => a.llmContent ?? []);
}

// ---- PDFs ---------------------------------------------------------------------------

// A PDF as the text of its pages; the reader is loaded only when a PDF is attached.
export async function describePdf(name: string, size: string, bytes: Uint8Array): Promise<string> {
  const { extractText } = await import("unpdf");
  let pages: string[];
  let total: number;
  try {
    // The reader takes the buffer over: it gets a copy.
    ({ text: pages, totalPages: total } = await extractText(bytes.slice(), { mergePages: false }));
  } catch (error) {
    // Like an unreadable archive: the model is told the name and why.
    return `## PDF: ${name} (${size})\n(The PDF's text could not be read: ${String((error as Error)?.message ?? error).slice(0, 160)}.)`;
  }
  const body = pages.map((t, i) => `### Page ${i + 1}\n${t.trim()}`).filter((t) => !/^### Page \d+\n$/.test(t)).join("\n\n");
  const head = `## PDF: ${name} (${size}, ${total} page${total === 1 ? "" : "s"})`;
  return `${head}\n${body || "(This PDF has no text layer: its pages may be scanned images only.)"}`.slice(0, MAX_TEXT_CHARS);
}
