// Coming back to the panel after a break: a short model-written summary
// of where the conversation stood, and the "Welcome Back" choice of going
// on or starting fresh.
import { readText, writeText } from "../../lib/storage";

export const AWAY_MS = 30 * 60 * 1000;
export const SHOW_SUMMARY_MS = 30_000;
export const SUMMARY_KEY = "zem-last-active";
export const ACTIVITY_KEY = "zemra_last_active_v1";

export interface SummaryCaller {
  call(prompt: string, opts: { maxTokens?: number; routeOptions?: { routingPreference?: "auto-economy" } }): Promise<{ result: string }>;
}

export interface AwaySummary {
  summary: string;
  awayMs: number;
  timeStr: string;
  showUntil: number;
}

export function hoursAgo(ms: number): string {
  const h = Math.floor(ms / 3_600_000);
  return h >= 1 ? `${h} hour${h === 1 ? "" : "s"} ago` : "a while ago";
}

function stamp(key: string): number | null {
  const n = Number(readText(key));
  return Number.isFinite(n) && n > 0 ? n : null;
}

export class ZemAwaySummary {
  constructor(
    private readonly caller: () => SummaryCaller,
    private readonly now: () => number = Date.now,
  ) {}

  ping(): void {
    writeText(SUMMARY_KEY, String(this.now()));
  }

  async checkAndGenerate(messages: ReadonlyArray<{ role: string; content: string }>, _workspacePath: string): Promise<AwaySummary | null> {
    const last = stamp(SUMMARY_KEY);
    const now = this.now();
    this.ping();
    if (last === null || now - last < AWAY_MS || !messages.length) return null;
    const lines = messages.slice(-30).map((m) => `${m.role.toUpperCase()}: ${m.content.replace(/\s+/g, " ").slice(0, 220)}`);
    const prompt = `The user is back after a break. In one to three sentences starting with "Welcome back!", remind them where this coding conversation stood.\n\n${lines.join("\n")}`;
    const { result } = await this.caller().call(prompt, { maxTokens: 150, routeOptions: { routingPreference: "auto-economy" } });
    const text = result.trim();
    if (!text) return null;
    const summary = text.startsWith("Welcome back!") ? text : `Welcome back! ${text}`;
    return { summary, awayMs: now - last, timeStr: hoursAgo(now - last), showUntil: now + SHOW_SUMMARY_MS };
  }
}

// The last key, pointer or focus event, kept across reloads.
export function noteActivity(now = Date.now()): void {
  writeText(ACTIVITY_KEY, String(now));
}

export function lastActivity(): number | null {
  return stamp(ACTIVITY_KEY);
}

export function awayFor(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 60) return `${minutes} minute${minutes === 1 ? "" : "s"}`;
  const hours = Math.floor(minutes / 60);
  return `${hours} hour${hours === 1 ? "" : "s"}`;
}

// The dialog's line: "Away for <minutes or hours> · <k> tokens in context".
export function welcomeBackLine(awayMs: number, tokens: number): string {
  const k = tokens >= 1000 ? `${(tokens / 1000).toFixed(1)}k` : String(tokens);
  return `Away for ${awayFor(awayMs)} · ${k} tokens in context`;
}

// Shown when more than 30 minutes passed and the conversation has more than five messages.
export function shouldWelcomeBack(last: number | null, now: number, messageCount: number): boolean {
  return last !== null && now - last > AWAY_MS && messageCount > 5;
}
