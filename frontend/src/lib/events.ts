// Native events for the layers above lib: subscribe. Sending stays with the
// bus and the vision bridge, which reach the host themselves.
import { listen as hostListen, type Unlisten } from "./host";
import { isDesktop } from "./runMode";

export type NativeEvent<T = unknown> = { event: string; payload: T };
export type { Unlisten };

const NO_HOST = "Native events need the desktop app.";

export function listen<T = unknown>(name: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten> {
  if (!isDesktop) return Promise.reject(new Error(NO_HOST));
  return hostListen<T>(name, handler);
}

// The lines an output event of a run carries (the agent command lines',
// the dev runner's): a batch, "text" holding its lines joined with "\n"
// (the native side sends what arrived while it waited for its turn as one
// event), or a single "line".
export function outputLines(payload: { text?: unknown; line?: unknown } | null | undefined): string[] {
  if (typeof payload?.text === "string") return payload.text.split("\n");
  if (typeof payload?.line === "string") return [payload.line];
  return [];
}

// The native events the front end follows.
export const NATIVE_EVENTS = [
  "claude-code-cli-output",
  "codex-cli-output",
  "gemini-cli-output",
  "dev-runner-output",
  "dev-runner-done",
  "creator-ffmpeg-progress",
  "local-model-download-progress",
  "zem-update-progress",
  "zem-update-installing",
  "corvanta:work-available",
  "elvy:hold-it:voice-start",
  "elvy:hold-it:release",
  "elvy:hold-it:mark-screen",
  "zem:shortcut:voice-start",
  "zem:shortcut:voice-stop",
  "zem:shortcut:voice-submit",
  "zem:shortcut:mark-screen",
  "zem:shortcut:chat-toggle",
  "zem:shortcut:agent-cycle",
  "zem:shortcut:agents-toggle",
  "elvy:companion:toggle",
  "elvy:bottom-companion:toggle",
  "store://change",
  "teaching:local-progress",
] as const;
