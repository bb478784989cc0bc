// The update checker: reads the update manifest, compares its version with
// the running one and remembers which versions the user put off.
import { appVersion } from "../../lib/appInfo";
import { updateManifestUrl } from "../../lib/config";
import { errorText } from "../../lib/invoke";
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

// What one check found: a newer version, nothing newer, a newer version the
// user put off, or why there was nothing to compare (the reason in words).
export type UpdateCheckOutcome =
  | { status: "available"; manifest: UpdateManifest }
  | { status: "current"; current: string; latest: string }
  | { status: "dismissed"; manifest: UpdateManifest }
  | { status: "failed"; message: string };

export const WEB_MANIFEST_UNSET = "No update manifest address is set (setting updateManifestUrl), so there is nothing to check.";

async function fetchManifestFromWeb(fetchImpl: typeof fetch): Promise<unknown> {
  const base = updateManifestUrl();
  if (!base) throw new Error(WEB_MANIFEST_UNSET);
  const url = new URL(base);
  url.searchParams.set("t", String(Date.now()));
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), FETCH_TIMEOUT_MS);
  try {
    let res: Response;
    try {
      res = await fetchImpl(url.href, { cache: "no-store", signal: ctl.signal, credentials: "omit" });
    } catch (e) {
      throw new Error(ctl.signal.aborted ? `Update check failed: no answer within ${FETCH_TIMEOUT_MS / 1000} s` : `Update check failed: ${errorText(e)}`);
    }
    if (!res.ok) throw new Error(`Update check failed: HTTP ${res.status}${res.statusText ? ` ${res.statusText}` : ""}`);
    try {
      return await res.json();
    } catch (e) {
      throw new Error(`Update manifest is not valid JSON: ${errorText(e)}`);
    }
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

// The manifest as the native reader or, when that fails (and in web mode),
// the web address gives it; when both fail, the native reader's reason.
async function loadManifest(deps: CheckDeps): Promise<unknown> {
  const desktop = deps.desktop ?? isDesktop;
  if (!desktop) return fetchManifestFromWeb(deps.fetchImpl ?? fetch);
  let nativeFailure: unknown;
  try {
    return await (deps.fetchNative ?? (() => updater.fetchManifest()))();
  } catch (e) {
    nativeFailure = e;
  }
  if (!updateManifestUrl()) throw new Error(errorText(nativeFailure) || "Update check failed.");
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

// One check, with what it found; never raises.
export async function checkUpdateOutcome(force = false, deps: CheckDeps = {}): Promise<UpdateCheckOutcome> {
  try {
    const manifest = readManifest(await loadManifest(deps));
    if (!manifest) return { status: "failed", message: "The update manifest names no version." };
    const current = await (deps.currentVersion ?? runningVersion)();
    if (!isNewerVersion(manifest.version, current)) return { status: "current", current, latest: manifest.version };
    if (!force && isDismissed(manifest.version)) return { status: "dismissed", manifest };
    return { status: "available", manifest };
  } catch (e) {
    return { status: "failed", message: errorText(e) || "Update check failed." };
  }
}

// The manifest when it names a newer version that (unless forced) was not
// put off; null otherwise and on every failure.
export async function checkForUpdate(force = false, deps: CheckDeps = {}): Promise<UpdateManifest | null> {
  const outcome = await checkUpdateOutcome(force, deps);
  return outcome.status === "available" ? outcome.manifest : null;
}

// A check the user asked for ("Check for updates"): the update banner runs
// it and shows what it found. A request made before the banner is there
// (it loads after the first paint) waits for it.
let requestPending = false;
type OutcomeListener = (outcome: UpdateCheckOutcome | "checking") => void;
const outcomeListeners = new Set<OutcomeListener>();

export function requestUpdateCheck(): void {
  requestPending = true;
  for (const l of outcomeListeners) l("checking");
  window.dispatchEvent(new Event(FORCE_CHECK_EVENT));
}

// True once for a request nobody has taken yet.
export function takeUpdateCheckRequest(): boolean {
  const pending = requestPending;
  requestPending = false;
  return pending;
}

// What the banner found for a requested check, to everyone who shows it.
export function announceUpdateCheck(outcome: UpdateCheckOutcome): void {
  for (const l of outcomeListeners) l(outcome);
}

export function onUpdateCheck(listener: OutcomeListener): () => void {
  outcomeListeners.add(listener);
  return () => {
    outcomeListeners.delete(listener);
  };
}

// The sentence a requested check's outcome is told with.
export function outcomeText(outcome: UpdateCheckOutcome): string {
  switch (outcome.status) {
    case "available":
    case "dismissed":
      return `Zemora Code ${outcome.manifest.version} is available.`;
    case "current":
      return UP_TO_DATE;
    case "failed":
      return outcome.message.includes("(setting update_manifest_url)") ? `${outcome.message}. ${SET_MANIFEST_URL}` : outcome.message;
  }
}

export const SET_MANIFEST_URL =
  "Set update_manifest_url in ~/.config/com.zemora.desktop/settings.json (or ZEMORA_UPDATE_MANIFEST_URL in the environment) and start Zemora again.";

export const UP_TO_DATE = "Zemora Code is up to date";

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
