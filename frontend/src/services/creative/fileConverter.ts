// File conversion inside the page: nothing leaves the computer. Text
// formats are converted here as plain functions; images go through a canvas.
import { blobToDataUrl } from "../../lib/base64";

export type FileCategory = "image" | "data" | "document" | "unknown";

export interface TargetFormat {
  ext: string;
  label: string;
  category: FileCategory;
  mimeType: string;
}

export const FORMAT_CATALOG: Readonly<Record<Exclude<FileCategory, "unknown">, TargetFormat[]>> = {
  image: [
    { ext: "png", label: "PNG Image", category: "image", mimeType: "image/png" },
    { ext: "jpg", label: "JPEG Image", category: "image", mimeType: "image/jpeg" },
    { ext: "webp", label: "WebP (Ultra Compressed)", category: "image", mimeType: "image/webp" },
    { ext: "svg", label: "SVG Vector Wrap", category: "image", mimeType: "image/svg+xml" },
  ],
  data: [
    { ext: "json", label: "JSON Data (.json)", category: "data", mimeType: "application/json" },
    { ext: "csv", label: "CSV Spreadsheet (.csv)", category: "data", mimeType: "text/csv" },
    { ext: "yaml", label: "YAML Spec (.yaml)", category: "data", mimeType: "application/yaml" },
    { ext: "txt", label: "Plain Text (.txt)", category: "data", mimeType: "text/plain" },
  ],
  document: [
    { ext: "md", label: "Markdown (.md)", category: "document", mimeType: "text/markdown" },
    { ext: "html", label: "HTML Document (.html)", category: "document", mimeType: "text/html" },
    { ext: "txt", label: "Plain Text (.txt)", category: "document", mimeType: "text/plain" },
  ],
};
const UNKNOWN_TARGETS: TargetFormat[] = [
  { ext: "txt", label: "Plain Text (.txt)", category: "unknown", mimeType: "text/plain" },
  { ext: "json", label: "Raw JSON (.json)", category: "unknown", mimeType: "application/json" },
];

function extOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function getFileCategory(fileName: string, mime = ""): FileCategory {
  const ext = extOf(fileName);
  if (["png", "jpg", "jpeg", "webp", "bmp", "svg", "ico"].includes(ext)) return "image";
  if (["json", "csv", "yaml", "yml", "tsv", "xml"].includes(ext)) return "data";
  if (["md", "markdown", "html", "htm", "txt", "rtf", "log"].includes(ext)) return "document";
  const m = mime.toLowerCase();
  if (m.startsWith("image/")) return "image";
  if (m.includes("json") || m.includes("csv")) return "data";
  if (m.startsWith("text/")) return "document";
  return "unknown";
}

const SAME: Record<string, string> = { jpeg: "jpg", yml: "yaml", htm: "html", markdown: "md" };

export function getAvailableTargets(fileName: string, mime = ""): TargetFormat[] {
  const category = getFileCategory(fileName, mime);
  const ext = extOf(fileName);
  const own = SAME[ext] ?? ext;
  const list = category === "unknown" ? UNKNOWN_TARGETS : FORMAT_CATALOG[category];
  return list.filter((t) => t.ext !== own);
}

export function convertedName(fileName: string, targetExt: string): string {
  const dot = fileName.lastIndexOf(".");
  const base = dot > 0 ? fileName.slice(0, dot) : fileName;
  return `${base}.${targetExt}`;
}

function csvCell(v: unknown): string {
  const text = v === null || v === undefined ? "" : typeof v === "object" ? JSON.stringify(v) : String(v);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function jsonToCsv(value: unknown): string {
  const rows = Array.isArray(value) ? value : [value];
  const keys: string[] = [];
  for (const r of rows) if (r && typeof r === "object" && !Array.isArray(r)) for (const k of Object.keys(r)) if (!keys.includes(k)) keys.push(k);
  if (!keys.length) return rows.map((r) => JSON.stringify(r)).join("\n");
  const lines = [keys.map(csvCell).join(",")];
  for (const r of rows) {
    const o = r && typeof r === "object" && !Array.isArray(r) ? (r as Record<string, unknown>) : {};
    lines.push(keys.map((k) => csvCell(o[k] ?? null)).join(","));
  }
  return lines.join("\n");
}

function splitCsvLine(line: string): string[] {
  const cells: string[] = [];
  let cur = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    if (quoted) {
      if (c === '"' && line[i + 1] === '"') {
        cur += '"';
        i++;
      } else if (c === '"') quoted = false;
      else cur += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      cells.push(cur);
      cur = "";
    } else cur += c;
  }
  cells.push(cur);
  return cells.map((c) => c.trim());
}

function typed(cell: string): unknown {
  if (cell === "true") return true;
  if (cell === "false") return false;
  if (cell !== "" && Number.isFinite(Number(cell))) return Number(cell);
  return cell;
}

export function csvToJson(text: string): string {
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== "");
  if (!lines.length) return "[]";
  const keys = splitCsvLine(lines[0]!);
  const rows = lines.slice(1).map((l) => {
    const cells = splitCsvLine(l);
    return Object.fromEntries(keys.map((k, i) => [k, i < cells.length ? typed(cells[i]!) : ""]));
  });
  return JSON.stringify(rows, null, 2);
}

function yamlScalar(v: unknown): string {
  if (v === null || v === undefined) return "null";
  if (typeof v === "boolean" || typeof v === "number") return String(v);
  const s = String(v);
  return /[\n:#]/.test(s) || s.startsWith("- ") ? `"${s.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\n/g, "\\n")}"` : s;
}

export function jsonToYaml(v: unknown, indent = 0): string {
  const pad = " ".repeat(indent);
  if (Array.isArray(v)) {
    if (!v.length) return `${pad}[]`;
    return v
      .map((item) => {
        if (item && typeof item === "object") {
          const inner = jsonToYaml(item, indent + 2).trimStart();
          return `${pad}- ${inner}`;
        }
        return `${pad}- ${yamlScalar(item)}`;
      })
      .join("\n");
  }
  if (v && typeof v === "object") {
    const entries = Object.entries(v);
    if (!entries.length) return `${pad}{}`;
    return entries
      .map(([k, val]) => (val && typeof val === "object" && (Array.isArray(val) ? val.length : Object.keys(val).length) ? `${pad}${k}:\n${jsonToYaml(val, indent + 2)}` : `${pad}${k}: ${val && typeof val === "object" ? (Array.isArray(val) ? "[]" : "{}") : yamlScalar(val)}`))
      .join("\n");
  }
  return `${pad}${yamlScalar(v)}`;
}

export function yamlToJson(text: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  try {
    for (const raw of text.split(/\r?\n/)) {
      const line = raw.trim();
      if (!line || line.startsWith("#") || !line.includes(":")) continue;
      const at = line.indexOf(":");
      const key = line.slice(0, at).trim().replace(/^[-*]\s+/, "");
      let value: unknown = line.slice(at + 1).trim();
      const s = value as string;
      if (/^(['"]).*\1$/.test(s) && s.length >= 2) value = s.slice(1, -1);
      else if (s === "true" || s === "false") value = s === "true";
      else if (s !== "" && Number.isFinite(Number(s))) value = Number(s);
      if (key) out[key] = value;
    }
    return out;
  } catch {
    return { rawText: text };
  }
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

// The file's own text is escaped before any markup is added, so a
// "<script>" in a Markdown file stays text in the page made of it.
export function markdownToHtml(markdown: string): string {
  const body = escapeHtml(markdown)
    .replace(/^### (.*)$/gm, "<h3>$1</h3>")
    .replace(/^## (.*)$/gm, "<h2>$1</h2>")
    .replace(/^# (.*)$/gm, "<h1>$1</h1>")
    .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
    .replace(/\*(.+?)\*/g, "<em>$1</em>")
    .replace(/`([^`]+)`/g, "<code>$1</code>")
    .replace(/^\s*- (.*)$/gm, "<li>$1</li>")
    .replace(/(?:\r?\n){2,}/g, "</p><p>");
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Converted Document</title><style>body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;line-height:1.6;max-width:800px;margin:40px auto;color:#222}h1,h2,h3{color:#111}code{background:#f4f4f4}</style></head><body><p>${body}</p></body></html>`;
}

export function htmlToMarkdown(html: string): string {
  return html
    .replace(/<h1[^>]*>([\s\S]*?)<\/h1>/gi, "# $1\n\n")
    .replace(/<h2[^>]*>([\s\S]*?)<\/h2>/gi, "## $1\n\n")
    .replace(/<h3[^>]*>([\s\S]*?)<\/h3>/gi, "### $1\n\n")
    .replace(/<(?:strong|b)\b[^>]*>([\s\S]*?)<\/(?:strong|b)>/gi, "**$1**")
    .replace(/<(?:em|i)\b[^>]*>([\s\S]*?)<\/(?:em|i)>/gi, "*$1*")
    .replace(/<code[^>]*>([\s\S]*?)<\/code>/gi, "`$1`")
    .replace(/<li[^>]*>([\s\S]*?)<\/li>/gi, "- $1\n")
    .replace(/<p[^>]*>([\s\S]*?)<\/p>/gi, "$1\n\n")
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<[^>]+>/g, "")
    .trim();
}

export function convertText(text: string, fromExt: string, toExt: string, category: FileCategory): string {
  const from = SAME[fromExt] ?? fromExt;
  if (category === "unknown" && toExt === "json") return JSON.stringify({ content: text }, null, 2);
  if (from === "json") {
    const value = JSON.parse(text);
    if (toExt === "csv") return jsonToCsv(value);
    if (toExt === "yaml") return jsonToYaml(value);
  }
  if (from === "csv") {
    if (toExt === "json") return csvToJson(text);
    if (toExt === "yaml") return jsonToYaml(JSON.parse(csvToJson(text)));
  }
  if (from === "yaml") {
    if (toExt === "json") return JSON.stringify(yamlToJson(text), null, 2);
    if (toExt === "csv") return jsonToCsv(yamlToJson(text));
  }
  if (from === "md" && toExt === "html") return markdownToHtml(text);
  if (from === "md" && toExt === "txt") return text.replace(/[#*`_~]/g, "");
  if (from === "html" && toExt === "md") return htmlToMarkdown(text);
  if (from === "html" && toExt === "txt") return text.replace(/<[^>]*>/g, " ");
  return text;
}

export interface Converted {
  blob: Blob;
  filename: string;
  url: string;
  text?: string;
  size: number;
}

export async function convertFile(file: File, targetExt: string): Promise<Converted> {
  const category = getFileCategory(file.name, file.type);
  const filename = convertedName(file.name, targetExt);
  const target = [...(category === "unknown" ? UNKNOWN_TARGETS : FORMAT_CATALOG[category])].find((t) => t.ext === targetExt);
  if (category === "image") {
    const blob = await convertImage(file, targetExt);
    return { blob, filename, url: URL.createObjectURL(blob), size: blob.size };
  }
  const text = convertText(await file.text(), extOf(file.name), targetExt, category);
  const type = target && (targetExt === "html" || targetExt === "json" || targetExt === "csv" || targetExt === "yaml" || targetExt === "md") ? target.mimeType : "text/plain";
  const blob = new Blob([text], { type });
  return { blob, filename, url: URL.createObjectURL(blob), text, size: blob.size };
}

async function convertImage(file: File, targetExt: string): Promise<Blob> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error("Failed to load source image for conversion");
  }
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Unable to create Canvas 2D context");
  if (targetExt === "jpg") {
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  ctx.drawImage(bitmap, 0, 0);
  const type = targetExt === "jpg" ? "image/jpeg" : targetExt === "webp" ? "image/webp" : "image/png";
  const quality = targetExt === "jpg" ? 0.95 : targetExt === "webp" ? 0.92 : undefined;
  const blob = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, type, quality));
  if (!blob) throw new Error("Image conversion failed");
  if (targetExt !== "svg") return blob;
  const data = await blobToDataUrl(blob, "Image conversion failed");
  const { width: w, height: h } = canvas;
  return new Blob([`<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"><image width="${w}" height="${h}" href="${data}"/></svg>`], { type: "image/svg+xml" });
}

export function downloadConvertedBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
