// The generation history the studios write and the control center lists.
// Entries come from providers: their media and links are checked before
// anything shows them, and their texts are only ever shown as text.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { safeHref, safeMediaSrc } from "../../lib/safeUrls";

export const CREATIVE_HISTORY_KEY = "zemra_creative_history_v1";
export const CREATIVE_HISTORY_EVENT = "zemra:creative-history-updated";
export const MAX_HISTORY = 100;

export type HistoryType = "image" | "video" | "audio" | "lipsync";
export const HISTORY_TYPES: readonly HistoryType[] = ["image", "video", "audio", "lipsync"];

export interface HistoryEntry {
  id: string;
  type: HistoryType;
  prompt: string;
  speechText?: string;
  mediaUrl: string;
  model: string;
  persona?: string;
  parameters?: Record<string, unknown>;
  ts: number;
}

function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

function entry(value: unknown, index: number): HistoryEntry | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const type = HISTORY_TYPES.includes(v.type as HistoryType) ? (v.type as HistoryType) : "image";
  return {
    id: text(v.id) || `gen_${Number(v.ts) || 0}_${index}`,
    type,
    prompt: text(v.prompt),
    speechText: text(v.speechText) || undefined,
    mediaUrl: text(v.mediaUrl),
    model: text(v.model) || "Rudadozi DI",
    persona: text(v.persona) || undefined,
    parameters: v.parameters && typeof v.parameters === "object" && !Array.isArray(v.parameters) ? (v.parameters as Record<string, unknown>) : undefined,
    ts: Number.isFinite(Number(v.ts)) ? Number(v.ts) : 0,
  };
}

export function listHistory(): HistoryEntry[] {
  const stored = readJson<unknown>(CREATIVE_HISTORY_KEY, []);
  if (!Array.isArray(stored)) return [];
  return stored
    .slice(0, MAX_HISTORY)
    .map(entry)
    .filter((e): e is HistoryEntry => e !== null);
}

export function filterHistory(entries: readonly HistoryEntry[], filter: "all" | HistoryType): HistoryEntry[] {
  return filter === "all" ? [...entries] : entries.filter((e) => e.type === filter);
}

function announce(list: HistoryEntry[]): void {
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(CREATIVE_HISTORY_EVENT, { detail: list }));
}

export function deleteHistoryEntry(id: string): WriteResult {
  const list = listHistory().filter((e) => e.id !== id);
  const stored = writeJson(CREATIVE_HISTORY_KEY, list);
  if (stored.ok) announce(list);
  return stored;
}

// Where an entry's media may load from directly (an image's src), or null.
export function historyMediaSrc(entry: Pick<HistoryEntry, "mediaUrl">): string | null {
  return safeMediaSrc(entry.mediaUrl);
}

// A link to the entry's media: http(s) only.
export function historyLink(entry: Pick<HistoryEntry, "mediaUrl">): string | null {
  const href = safeHref(entry.mediaUrl);
  return href && /^https?:/i.test(href) ? href : null;
}

function rand5(): string {
  return Math.random().toString(36).slice(2, 7).padEnd(5, "0");
}

// Newest first, capped; an entry without an id gets one.
export function saveHistoryEntry(input: Partial<HistoryEntry> & { prompt?: string }, now: number = Date.now()): { entry: HistoryEntry; stored: WriteResult } {
  const e = entry({ ...input, id: input.id || `gen_${now}_${rand5()}`, ts: input.ts ?? now }, 0)!;
  const list = [e, ...listHistory().filter((x) => x.id !== e.id)].slice(0, MAX_HISTORY);
  const stored = writeJson(CREATIVE_HISTORY_KEY, list);
  if (stored.ok) announce(list);
  return { entry: e, stored };
}
