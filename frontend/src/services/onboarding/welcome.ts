// The welcome splash: shown once per version on this machine.
import { writeText, type WriteResult } from "../../lib/storage";

export const WELCOME_SEEN_KEY = "zemra.welcome.seenVersion";

// The mark, the name and the version appear at these times (ms).
export const SPLASH_STAGES_MS = [0, 320, 620] as const;
export const SPLASH_MS = 2_600;
export const SPLASH_REDUCED_MS = 1_200;

function seenVersion(): string | null | undefined {
  try {
    if (typeof localStorage === "undefined") return undefined;
    return localStorage.getItem(WELCOME_SEEN_KEY);
  } catch {
    // Storage that cannot be read cannot tell whether this version was seen.
    return undefined;
  }
}

export function shouldShowWelcome(version: string | null | undefined): boolean {
  const current = String(version ?? "").trim();
  if (!current) return false;
  const seen = seenVersion();
  if (seen === undefined) return true;
  return seen !== current;
}

export function markWelcomeSeen(version: string | null | undefined): WriteResult | null {
  const current = String(version ?? "").trim();
  if (!current) return null;
  return writeText(WELCOME_SEEN_KEY, current);
}

export function splashDuration(reducedMotion: boolean): number {
  return reducedMotion ? SPLASH_REDUCED_MS : SPLASH_MS;
}

// Which of the three parts show `elapsed` ms after opening.
export function splashStage(elapsed: number, reducedMotion: boolean): number {
  if (reducedMotion) return SPLASH_STAGES_MS.length;
  return SPLASH_STAGES_MS.filter((t) => elapsed >= t).length;
}

// Keys that close the splash at once.
export function isSkipKey(key: string): boolean {
  return key === "Escape" || key === "Enter" || key === " " || key === "Spacebar";
}
