// Five-field cron matching in a named time zone, and the minutes a schedule
// missed while the app was closed or the computer slept.

interface WallClock {
  minute: number;
  hour: number;
  day: number;
  month: number;
  weekday: number;
}

const formatters = new Map<string, Intl.DateTimeFormat | null>();
const WEEKDAYS: Record<string, number> = { Sun: 0, Mon: 1, Tue: 2, Wed: 3, Thu: 4, Fri: 5, Sat: 6 };

function formatter(timeZone: string): Intl.DateTimeFormat | null {
  if (!formatters.has(timeZone)) {
    try {
      formatters.set(
        timeZone,
        new Intl.DateTimeFormat("en-US", { timeZone, hourCycle: "h23", minute: "numeric", hour: "numeric", day: "numeric", month: "numeric", weekday: "short" }),
      );
    } catch {
      formatters.set(timeZone, null);
    }
  }
  return formatters.get(timeZone)!;
}

export function wallClock(date: Date, timeZone: string): WallClock | null {
  const f = formatter(timeZone || "UTC");
  if (!f) return null;
  const parts: Record<string, string> = {};
  for (const p of f.formatToParts(date)) parts[p.type] = p.value;
  return { minute: Number(parts.minute), hour: Number(parts.hour) % 24, day: Number(parts.day), month: Number(parts.month), weekday: WEEKDAYS[parts.weekday] ?? -1 };
}

function fieldMatches(field: string, value: number, low: number, high: number, alsoSunday = false): boolean | null {
  for (const part of field.split(",")) {
    const [range, stepText] = part.split("/");
    let step = 1;
    if (stepText !== undefined) {
      if (!/^\d+$/.test(stepText) || Number(stepText) < 1) return null;
      step = Number(stepText);
    }
    let a: number;
    let b: number;
    if (range === "*") [a, b] = [low, high];
    else if (/^\d+-\d+$/.test(range)) [a, b] = range.split("-").map(Number) as [number, number];
    else if (/^\d+$/.test(range)) {
      a = Number(range);
      b = stepText !== undefined ? high : a;
    } else return null;
    const test = (v: number) => v >= a && v <= b && (v - a) % step === 0;
    if (test(value) || (alsoSunday && value === 0 && test(7))) return true;
  }
  return false;
}

export function cronMatches(expression: string, date: Date, timeZone = "UTC"): boolean {
  const fields = String(expression ?? "").trim().split(/\s+/);
  if (fields.length !== 5) return false;
  const clock = wallClock(date, timeZone);
  if (!clock) return false;
  const [min, hour, dom, month, dow] = fields;
  const m = fieldMatches(min, clock.minute, 0, 59);
  const h = fieldMatches(hour, clock.hour, 0, 23);
  const mo = fieldMatches(month, clock.month, 1, 12);
  const d = fieldMatches(dom, clock.day, 1, 31);
  const w = fieldMatches(dow, clock.weekday, 0, 7, true);
  if (!m || !h || !mo || d === null || w === null) return false;
  if (dom !== "*" && dow !== "*") return d || w;
  return d && w;
}

const MINUTE = 60_000;

export function minuteStart(ms: number): number {
  return Math.floor(ms / MINUTE) * MINUTE;
}

// Matching minutes, newest first, from the minute before `toMs` back to
// (not including) the later of `fromMs` and `maxHours` ago.
export function missedRunTimes(expression: string, timeZone: string, fromMs: number, toMs: number, { maxHours = 12, limit = 24 } = {}): string[] {
  const floor = Math.max(fromMs, toMs - maxHours * 3_600_000);
  const out: string[] = [];
  for (let t = minuteStart(toMs) - MINUTE; t > floor && out.length < limit; t -= MINUTE) {
    if (cronMatches(expression, new Date(t), timeZone)) out.push(new Date(t).toISOString());
  }
  return out;
}
