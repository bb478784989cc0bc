// When to post and what to post next: the slot table, the peak-slot gate,
// the test burst, rotation of clips and the choice of a music track.

export const DEFAULT_SLOTS = "Motivation=08:30,21:00; Tech=13:00; Business=18:30; default=18:30";
export const TIMEZONES = ["Asia/Kolkata", "UTC", "America/New_York", "Europe/London"] as const;

const TIME = /^(\d{1,2}):(\d{2})$/;

function padTime(t: string): string | null {
  const m = TIME.exec(t.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return `${String(h).padStart(2, "0")}:${m[2]}`;
}

// name (lower-cased) → times "HH:MM"
export function parseSlots(table: string): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const entry of String(table ?? "").split(/[;\n]/)) {
    const i = entry.indexOf("=");
    if (i < 0) continue;
    const name = entry.slice(0, i).trim().toLowerCase();
    const times = entry
      .slice(i + 1)
      .split(/[,\s]+/)
      .map(padTime)
      .filter((t): t is string => !!t);
    if (name && times.length) out.set(name, times);
  }
  return out;
}

export function minuteOfDay(now: Date, timeZone: string): number {
  const parts = new Intl.DateTimeFormat("en-GB", { timeZone, hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).formatToParts(now);
  const h = Number(parts.find((p) => p.type === "hour")?.value ?? 0);
  const m = Number(parts.find((p) => p.type === "minute")?.value ?? 0);
  return (h % 24) * 60 + m;
}

const toMin = (t: string) => Number(t.slice(0, 2)) * 60 + Number(t.slice(3));
const truthy = (v: unknown) => v === true || (typeof v === "string" && v.trim().toLowerCase() === "true");

export interface SlotDecision {
  branch: "publish" | "hold";
  reason: string;
  category: string;
  slot: string;
  nextSlot: string;
  catchUp?: boolean;
}

export function peakSlotDecision({
  category = "",
  slots = DEFAULT_SLOTS,
  now = new Date(),
  timeZone = "Asia/Kolkata",
  windowMinutes = 60,
  ready,
  force,
}: {
  category?: string;
  slots?: string;
  now?: Date;
  timeZone?: string;
  windowMinutes?: number;
  ready?: unknown;
  force?: unknown;
}): SlotDecision {
  const base = { category, slot: "", nextSlot: "" };
  if (ready === false || ready === "false" || ready === "" || ready == null) return { ...base, branch: "hold", reason: "No unpublished video is waiting." };
  if (truthy(force)) return { ...base, branch: "publish", slot: "burst", reason: "Test burst: posting now, ignoring the slot table." };
  const table = parseSlots(slots || DEFAULT_SLOTS);
  const times = table.get(category.trim().toLowerCase()) ?? table.get("default");
  if (!times) return { ...base, branch: "hold", reason: `No peak slot is set for "${category}" and there is no default slot.` };
  const tz = timeZone || "Asia/Kolkata";
  const current = minuteOfDay(now, tz);
  const window = Math.max(1, Number.isFinite(Number(windowMinutes)) ? Math.floor(Number(windowMinutes)) : 60);
  const open = times.find((t) => toMin(t) <= current && current < toMin(t) + window);
  const later = [...times].sort().find((t) => toMin(t) > current);
  const nextSlot = later ?? `${[...times].sort()[0]} tomorrow`;
  const who = category || "default";
  if (open) return { ...base, branch: "publish", slot: open, nextSlot, reason: `Inside the ${open} slot for ${who}.` };
  return { ...base, branch: "hold", nextSlot, reason: `Not a peak slot for ${who} yet — next at ${nextSlot} (${tz}).` };
}

export function gateDecision(input: Parameters<typeof peakSlotDecision>[0] & { times: Date[]; catchUp?: boolean }): SlotDecision {
  const times = input.times.length ? input.times : [new Date()];
  const decisions = times.map((now) => peakSlotDecision({ ...input, now }));
  const chosen = decisions.find((d) => d.branch === "publish") ?? decisions[0];
  if (times.length > 1 || input.catchUp) {
    return { ...chosen, catchUp: true, reason: chosen.branch === "publish" ? `${chosen.reason} (catch-up run: the computer was off at that time)` : chosen.reason };
  }
  return chosen;
}

export interface BurstDecision {
  active: boolean;
  ready: boolean;
  note: string;
  minutesLeft: number;
}

export function burstDecision({ until, gapMinutes = 10, lastPublishAt, now = new Date() }: { until?: string; gapMinutes?: number; lastPublishAt?: string | null; now?: Date }): BurstDecision {
  const end = until ? Date.parse(until) : NaN;
  if (!until || !Number.isFinite(end)) return { active: false, ready: false, note: "burst off", minutesLeft: 0 };
  if (now.getTime() >= end) return { active: false, ready: false, note: "burst window has passed", minutesLeft: 0 };
  const minutesLeft = Math.ceil((end - now.getTime()) / 60_000);
  const gap = Number.isFinite(Number(gapMinutes)) ? Number(gapMinutes) : 10;
  const last = lastPublishAt ? Date.parse(lastPublishAt) : NaN;
  const since = Number.isFinite(last) ? (now.getTime() - last) / 60_000 : Infinity;
  if (since < gap) {
    const wait = Math.max(1, Math.ceil(gap - since));
    return { active: true, ready: false, minutesLeft, note: `test burst: next post in ${wait} min` };
  }
  return { active: true, ready: true, minutesLeft, note: `test burst: posting now, ${minutesLeft} min of the window left` };
}

// ---- the publish log ----------------------------------------------------------

export interface LogEntry {
  timestamp: string;
  fileId: string;
  fileName: string;
  category: string;
  instagram: string;
  youtube: string;
  facebook: string;
  track: string;
  round: number;
}

export function parseLogRows(rows: unknown[][]): LogEntry[] {
  const out: LogEntry[] = [];
  for (const r of rows ?? []) {
    if (!Array.isArray(r)) continue;
    const cell = (i: number) => (r[i] == null ? "" : String(r[i]));
    if (!cell(1).trim()) continue;
    out.push({
      timestamp: cell(0),
      fileId: cell(1).trim(),
      fileName: cell(2),
      category: cell(3),
      instagram: cell(4),
      youtube: cell(5),
      facebook: cell(6),
      track: cell(7),
      round: Number(cell(8)) || 0,
    });
  }
  return out;
}

export function resultCell(result: unknown, ran = true): string {
  if (!ran || result == null || result === "") return "skipped";
  const r = (typeof result === "string" ? safeJson(result) : result) as Record<string, unknown> | null;
  if (!r || typeof r !== "object") return "skipped";
  if (r.held === true) return `held: ${String(r.note ?? r.status ?? "held by the brand check").replace(/^held:\s*/, "")}`;
  if (r.ok === false) return `failed: ${String(r.error ?? "").slice(0, 180)}`;
  if (typeof r.url === "string" && r.url) return r.url;
  if (typeof r.id === "string" && r.id) return r.id;
  return "published";
}

function safeJson(t: string): unknown {
  try {
    return JSON.parse(t);
  } catch {
    return null;
  }
}

// ---- rotation ----------------------------------------------------------------------

export interface Clip {
  id: string;
  name: string;
  createdTime?: string;
  category?: string;
}

const DAY = 86_400_000;

export function pickNextInRotation<T extends Clip>(videos: T[], log: LogEntry[], { now = new Date(), minRepeatDays = 45 } = {}) {
  if (!videos.length) return { video: null as T | null, round: 0, waiting: 0, reason: "no videos in those folders" };
  const stats = videos.map((v) => {
    const rows = log.filter((e) => e.fileId === v.id);
    const newest = Math.max(...rows.map((e) => Date.parse(e.timestamp)).filter(Number.isFinite), -Infinity);
    const days = Number.isFinite(newest) ? (now.getTime() - newest) / DAY : Infinity;
    return { v, count: rows.length, days };
  });
  const eligible = stats.filter((s) => s.count === 0 || s.days >= minRepeatDays);
  if (!eligible.length) {
    const oldest = Math.max(...stats.map((s) => s.days));
    const d = Math.max(0, Math.ceil(minRepeatDays - oldest));
    return { video: null as T | null, round: 0, waiting: videos.length, reason: `every clip was posted recently; the next repeat is due in ${d} day(s)` };
  }
  const created = (c: Clip) => {
    const t = Date.parse(String(c.createdTime ?? ""));
    return Number.isFinite(t) ? t : 0;
  };
  eligible.sort((a, b) => a.count - b.count || created(a.v) - created(b.v) || (a.v.id < b.v.id ? -1 : a.v.id > b.v.id ? 1 : 0));
  const first = eligible[0];
  const round = first.count + 1;
  return { video: first.v as T | null, round, waiting: eligible.length - 1, reason: round === 1 ? "first time" : `round ${round} re-edit` };
}

// ---- tracks --------------------------------------------------------------------------

export const TYPE_WORDS: Record<string, string[]> = {
  motivation: ["motivation", "motivational", "inspire", "inspiration", "uplift", "energy", "gym"],
  sales: ["sales", "sale", "offer", "promo", "promotion", "ad", "advert", "deal"],
  "work-progress": ["work", "progress", "wip", "site", "making", "process", "build", "behind"],
  "project-completion": ["project", "complete", "completed", "completion", "final", "handover", "reveal"],
};

export function typeOfName(name: string): string {
  const n = String(name ?? "").toLowerCase();
  let best = "";
  let len = 0;
  for (const [type, words] of Object.entries(TYPE_WORDS)) for (const w of words) if (n.includes(w) && w.length > len) {
    best = type;
    len = w.length;
  }
  return best;
}

export function stableHash(seed: string): number {
  let h = 0;
  for (let i = 0; i < seed.length; i++) h = (Math.imul(h, 31) + seed.charCodeAt(i)) >>> 0;
  return h;
}

export interface Track {
  id: string;
  name: string;
  folder: string;
}

export function pickNextTrack(tracks: Track[], log: LogEntry[], { type = "", seed = "" }: { type?: string; seed?: string } = {}): Track | null {
  if (!tracks.length) return null;
  const cooldown = Math.max(0, Math.min(20, tracks.length - 1));
  const newestFirst = [...log].sort((a, b) => (Date.parse(b.timestamp) || 0) - (Date.parse(a.timestamp) || 0));
  const blocked = new Set(newestFirst.slice(0, cooldown).map((e) => e.track.trim().toLowerCase()).filter(Boolean));
  const key = (t: Track) => t.name.trim().toLowerCase();
  const free = tracks.filter((t) => !blocked.has(key(t)));
  if (!free.length) {
    const lastUse = (t: Track) => {
      const e = newestFirst.find((x) => x.track.trim().toLowerCase() === key(t));
      return e ? Date.parse(e.timestamp) || 0 : -Infinity;
    };
    return [...tracks].sort((a, b) => lastUse(a) - lastUse(b))[0];
  }
  const used = new Set(log.map((e) => e.track.trim().toLowerCase()));
  const fresh = free.filter((t) => !used.has(key(t)));
  const pool = fresh.length ? fresh : free;
  const byFolder = type ? pool.filter((t) => typeOfName(t.folder) === type) : [];
  const byName = type ? pool.filter((t) => typeOfName(t.name) === type) : [];
  const untyped = pool.filter((t) => !typeOfName(t.folder) && !typeOfName(t.name));
  const group = byFolder.length ? byFolder : byName.length ? byName : untyped.length ? untyped : pool;
  return group[stableHash(seed) % group.length];
}
