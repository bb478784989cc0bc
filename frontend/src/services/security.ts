// The front end's copy of the full-control switch. The security setting
// (with its native command) sets it; the file guards read it.
import { installWorkspaceContext } from "../lib/workspaceContext";

let fullControl = false;
const listeners = new Set<(on: boolean) => void>();

export function isFullControlOn(): boolean {
  return fullControl;
}

export function setFullControlFlag(on: boolean): void {
  if (fullControl === on) return;
  fullControl = on;
  listeners.forEach((l) => l(on));
}

export function onFullControlChange(listener: (on: boolean) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

installWorkspaceContext({ fullControl: isFullControlOn });
