// Installing a newer version: on the desktop through the native updater
// (download, signature check, hand-over to the installer), on the web by
// opening the download page.
import { updateDownloadUrl } from "../../lib/config";
import { listen } from "../../lib/events";
import { updater } from "../../lib/nativeCommands";
import { openExternal } from "../../lib/windowControls";
import type { UpdateManifest } from "./updateChecker";

export interface UpdateProgress {
  downloaded: number;
  total: number;
  pct: number;
}

export const PROGRESS_EVENT = "zem-update-progress";
export const INSTALLING_EVENT = "zem-update-installing";

function readProgress(payload: unknown): UpdateProgress | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { downloaded: num(p.downloaded), total: num(p.total), pct: Math.max(0, Math.min(100, num(p.pct))) };
}

// The installer the desktop downloads: the versioned address first.
export function installerAddress(manifest: UpdateManifest): string {
  return manifest.url_versioned || manifest.url || updateDownloadUrl();
}

// The page the web build opens, only when it is an https address.
export function webDownloadAddress(manifest: UpdateManifest): string | null {
  const target = manifest.url || updateDownloadUrl();
  try {
    return new URL(target).protocol === "https:" ? new URL(target).href : null;
  } catch {
    return null;
  }
}

export const NOT_HTTPS = "The download address is not a secure (https) address, so it was not opened.";

export function openWebDownload(manifest: UpdateManifest, open: (url: string) => void = openExternal): void {
  const target = webDownloadAddress(manifest);
  if (!target) throw new Error(NOT_HTTPS);
  open(target);
}

export interface InstallHandlers {
  progress(p: UpdateProgress): void;
  installing(): void;
}

// Follows the native updater's events until the returned function is called.
export function followInstallEvents(handlers: InstallHandlers, listenImpl: typeof listen = listen): () => void {
  let stopped = false;
  const stops: Array<() => void> = [];
  const keep = (p: Promise<() => void>) =>
    p.then(
      (stop) => (stopped ? stop() : stops.push(stop)),
      () => {},
    );
  keep(
    listenImpl(PROGRESS_EVENT, (e) => {
      const p = readProgress(e.payload);
      if (p) handlers.progress(p);
    }),
  );
  keep(listenImpl(INSTALLING_EVENT, () => handlers.installing()));
  return () => {
    stopped = true;
    stops.splice(0).forEach((s) => s());
  };
}

// Resolves once the installer runs (the program is about to restart).
export async function installDesktopUpdate(
  manifest: UpdateManifest,
  download: (args: { url: string }) => Promise<unknown> = (args) => updater.downloadAndInstall(args),
): Promise<void> {
  const url = installerAddress(manifest);
  if (!url) throw new Error("No download address is set for updates.");
  await download({ url });
}
