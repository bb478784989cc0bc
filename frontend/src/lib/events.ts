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
