// Window labels every page agrees on. The native side creates the companion
// panels on the same page with "?panel=<label>".
export const MAIN_WINDOW = "main";
export const COMPANION_POPUP = "elvy-companion-popup";
export const SCREEN_GUIDE = "elvy-screen-guide";
export const EYES_PINNED = "elvy-eyes-pinned";
export const TIMER = "elvy-timer";
export const VISUAL_LESSON = "visual-lesson";

export const COMPANION_PANELS = [TIMER, VISUAL_LESSON, SCREEN_GUIDE, EYES_PINNED, COMPANION_POPUP] as const;
export type CompanionPanel = (typeof COMPANION_PANELS)[number];

// Windows that may ask the main window to describe a screenshot.
export const VISION_ASKERS: readonly string[] = [COMPANION_POPUP, SCREEN_GUIDE];

// Further main windows: "zemora-" and the time in milliseconds. Each shows
// the whole workspace in a folder of its own.
export function newMainWindowLabel(now = Date.now()): string {
  return `zemora-${now}`;
}

export function isFurtherMainWindow(label: string): boolean {
  return /^zemora-\d{1,20}$/.test(label);
}
