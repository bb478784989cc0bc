// A spreadsheet of contacts turned into CSV text for the telecaller service.
// An .xlsx file is a zip archive of XML parts; only the first worksheet and
// the shared strings are read, with a bound on how much may be unpacked.
import { zipEntries, zipEntryBytes, type ZipEntry } from "../../lib/zip";

export const NOT_A_SHEET = "This file is not a readable .xlsx spreadsheet. Save it as CSV and upload that instead.";
const MAX_PART = 16 * 1024 * 1024;

// The archive's parts by name.
function entries(bytes: Uint8Array): Map<string, ZipEntry> {
  const list = zipEntries(bytes);
  if (!list) throw new Error(NOT_A_SHEET);
  return new Map(list.map((e) => [e.name, e]));
}

async function unpack(bytes: Uint8Array, entry: ZipEntry): Promise<string> {
  const raw = await zipEntryBytes(bytes, entry, MAX_PART);
  if (!raw) throw new Error(NOT_A_SHEET);
  return new TextDecoder().decode(raw);
}

function unescapeXml(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|amp|lt|gt|quot|apos);/gi, (_m, e: string) => {
    const k = e.toLowerCase();
    if (k === "amp") return "&";
    if (k === "lt") return "<";
    if (k === "gt") return ">";
    if (k === "quot") return '"';
    if (k === "apos") return "'";
    const code = k.startsWith("#x") ? parseInt(k.slice(2), 16) : parseInt(k.slice(1), 10);
    return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : "";
  });
}

const texts = (xml: string) => [...xml.matchAll(/<(?:\w+:)?t(?:\s[^>]*)?>([\s\S]*?)<\/(?:\w+:)?t>/g)].map((m) => unescapeXml(m[1])).join("");

function column(ref: string): number {
  let n = 0;
  for (const ch of ref.replace(/\d+$/, "").toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return Math.max(0, n - 1);
}

function csvField(value: string): string {
  return /[",\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

export async function xlsxToCsv(bytes: Uint8Array): Promise<string> {
  let parts: Map<string, ZipEntry>;
  try {
    parts = entries(bytes);
  } catch {
    throw new Error(NOT_A_SHEET);
  }
  const sheetName = [...parts.keys()].filter((n) => /^xl\/worksheets\/sheet\d+\.xml$/.test(n)).sort((a, b) => Number(a.match(/\d+/)![0]) - Number(b.match(/\d+/)![0]))[0];
  if (!sheetName) throw new Error(NOT_A_SHEET);
  const shared: string[] = [];
  const sharedEntry = parts.get("xl/sharedStrings.xml");
  if (sharedEntry) for (const m of (await unpack(bytes, sharedEntry)).matchAll(/<si>([\s\S]*?)<\/si>/g)) shared.push(texts(m[1]));
  const sheet = await unpack(bytes, parts.get(sheetName)!);
  const lines: string[] = [];
  for (const row of sheet.matchAll(/<row\b[^>]*>([\s\S]*?)<\/row>/g)) {
    const cells: string[] = [];
    for (const c of row[1].matchAll(/<c\b([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
      const attrs = c[1];
      const inner = c[2] ?? "";
      const ref = attrs.match(/\br="([A-Z]+\d+)"/i)?.[1];
      const type = attrs.match(/\bt="(\w+)"/)?.[1];
      const v = inner.match(/<v>([\s\S]*?)<\/v>/)?.[1];
      let value = "";
      if (type === "s") value = shared[Number(v)] ?? "";
      else if (type === "inlineStr") value = texts(inner);
      else if (v !== undefined) value = unescapeXml(v);
      const index = ref ? column(ref) : cells.length;
      while (cells.length < index) cells.push("");
      cells[index] = value;
    }
    if (cells.some((x) => x.trim())) lines.push(cells.map(csvField).join(","));
  }
  return lines.join("\n");
}
