// The update checker: reads the update manifest, compares its version with
// the running one and remembers which versions the user put off.
import { appVersion } from "../../lib/appInfo";
import { updateManifestUrl } from "../../lib/config";
import { updater } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { readText, writeText } from "../../lib/storage";
import { FALLBACK_VERSION, isNewerVersion } from "./version";

export interface UpdateManifest {
  version: string;
  url?: string;
  url_versioned?: string;
  notes?: string;
}

export const DISMISSED_PREFIX = "zemra_update_dismissed_v";
export const AUTO_UPDATE_KEY = "zemra_auto_update";
export const FORCE_CHECK_EVENT = "zemra:force-check-update";
export const AUTO_UPDATE_EVENT = "zemra:auto-update-changed";

export const FETCH_TIMEOUT_MS = 8_000;
export const FIRST_POLL_MS = 90_000;
export const POLL_INTERVAL_MS = 14_400_000;

const text = (v: unknown): string | undefined => (typeof v === "string" && v ? v : undefined);

// The fields the checker uses, each only when it has the right type; a
// manifest without a version is no manifest.
export function readManifest(value: unknown): UpdateManifest | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const version = text(v.version);
  if (!version) return null;
  return { version, url: text(v.url), url_versioned: text(v.url_versioned), notes: text(v.notes) };
}

async function fetchManifestFromWeb(fetchImpl: typeof fetch): Promise<unknown> {
  const base = updateManifestUrl();
  if (!base) return null;
  const url = new URL(base);
  url.searchParams.set("t", String(Date.now()));
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), FETCH_TIMEOUT_MS);
  try {
    const res = await fetchImpl(url.href, { cache: "no-store", signal: ctl.signal, credentials: "omit" });
    if (!res.ok) return null;
    return await res.json();
  } finally {
    clearTimeout(timer);
  }
}

export interface CheckDeps {
  fetchNative?: () => Promise<unknown>;
  fetchImpl?: typeof fetch;
  currentVersion?: () => Promise<string>;
  desktop?: boolean;
}

async function loadManifest(deps: CheckDeps): Promise<unknown> {
  const desktop = deps.desktop ?? isDesktop;
  if (desktop) {
    try {
      return await (deps.fetchNative ?? (() => updater.fetchManifest()))();
    } catch {
      // The native reader failed: the web address is the fallback.
    }
  }
  return fetchManifestFromWeb(deps.fetchImpl ?? fetch);
}

export async function runningVersion(): Promise<string> {
  return (await appVersion()) || FALLBACK_VERSION;
}

export function isDismissed(version: string): boolean {
  return readText(DISMISSED_PREFIX + version) === "1";
}

export function dismissUpdate(version: string): void {
  writeText(DISMISSED_PREFIX + version, "1");
}

// The manifest when it names a newer version that (unless forced) was not
// put off; null otherwise and on every failure.
export async function checkForUpdate(force = false, deps: CheckDeps = {}): Promise<UpdateManifest | null> {
  try {
    const manifest = readManifest(await loadManifest(deps));
    if (!manifest) return null;
    const current = await (deps.currentVersion ?? runningVersion)();
    if (!isNewerVersion(manifest.version, current)) return null;
    if (!force && isDismissed(manifest.version)) return null;
    return manifest;
  } catch {
    return null;
  }
}

export function requestUpdateCheck(): void {
  window.dispatchEvent(new Event(FORCE_CHECK_EVENT));
}

export function isAutoUpdateEnabled(): boolean {
  return readText(AUTO_UPDATE_KEY) === "1";
}

export function setAutoUpdateEnabled(enabled: boolean): void {
  writeText(AUTO_UPDATE_KEY, enabled ? "1" : "0");
  window.dispatchEvent(new CustomEvent(AUTO_UPDATE_EVENT, { detail: { enabled } }));
}

// Polling: the first check 90 s after the start, then every 4 hours; these
// respect dismissals. Started once per page.
let pollTimers: { first?: ReturnType<typeof setTimeout>; every?: ReturnType<typeof setInterval> } | null = null;

export function startUpdatePolling(onUpdate: (manifest: UpdateManifest) => void, deps: CheckDeps = {}): void {
  if (pollTimers) return;
  const check = () =>
    void checkForUpdate(false, deps).then((m) => {
      if (m) onUpdate(m);
    });
  pollTimers = {};
  pollTimers.first = setTimeout(() => {
    check();
    if (pollTimers) pollTimers.every = setInterval(check, POLL_INTERVAL_MS);
  }, FIRST_POLL_MS);
}

export function stopUpdatePolling(): void {
  if (!pollTimers) return;
  clearTimeout(pollTimers.first);
  clearInterval(pollTimers.every);
  pollTimers = null;
}
