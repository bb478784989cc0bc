// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AUTO_UPDATE_EVENT,
  FIRST_POLL_MS,
  POLL_INTERVAL_MS,
  WEB_MANIFEST_UNSET,
  announceUpdateCheck,
  checkForUpdate,
  checkUpdateOutcome,
  dismissUpdate,
  onUpdateCheck,
  outcomeText,
  requestUpdateCheck,
  takeUpdateCheckRequest,
  isAutoUpdateEnabled,
  readManifest,
  setAutoUpdateEnabled,
  startUpdatePolling,
  stopUpdatePolling,
  type CheckDeps,
  type UpdateCheckOutcome,
} from "./updateChecker";
import { isNewerVersion } from "./version";
import { installerAddress, openWebDownload, webDownloadAddress, NOT_HTTPS } from "./updateInstall";

const desktopWith = (manifest: unknown, current = "2.50.4"): CheckDeps => ({
  desktop: true,
  fetchNative: async () => manifest,
  currentVersion: async () => current,
});

beforeEach(() => localStorage.clear());
afterEach(() => {
  stopUpdatePolling();
  vi.useRealTimers();
});

describe("version comparison", () => {
  it.each([
    ["2.50.10", "2.50.9", true],
    ["2.51", "2.50.4", true],
    ["2.50.4", "2.50.4.0", false],
    ["2.50.4.0", "2.50.4", false],
    ["2.50.4.1", "2.50.4", true],
    ["2.50.3", "2.50.4", false],
    ["3.0.0", "2.99.99", true],
    ["2.x.9", "2.0.1", true],
    ["2.50.4-beta", "2.50.4", false],
    ["", "0.0.1", false],
    [undefined, "0", false],
    ["10.0", "9.9", true],
  ])("%s newer than %s: %s", (candidate, current, newer) => {
    expect(isNewerVersion(candidate, current)).toBe(newer);
  });
});

describe("checkForUpdate", () => {
  it("answers the manifest only when its version is newer", async () => {
    const m = { version: "2.51.0", url: "https://dl.example/a.run", notes: "Fixes" };
    expect(await checkForUpdate(false, desktopWith(m))).toEqual({ ...m, url_versioned: undefined });
    expect(await checkForUpdate(false, desktopWith({ version: "2.50.4" }))).toBeNull();
  });

  it.each([
    ["no version", { url: "https://x" }],
    ["an array", [1, 2]],
    ["a text", "<html>"],
    ["null", null],
  ])("treats %s as no update", async (_name, m) => {
    expect(await checkForUpdate(true, desktopWith(m))).toBeNull();
  });

  it("never raises", async () => {
    const deps: CheckDeps = { desktop: false, fetchImpl: () => Promise.reject(new Error("offline")) };
    expect(await checkForUpdate(true, deps)).toBeNull();
    expect(await checkForUpdate(true, { ...desktopWith(null), currentVersion: () => Promise.reject(new Error("x")) })).toBeNull();
  });

  it("falls back to the web address when the native reader fails", async () => {
    window.__ZEMORA_CONFIG__ = { updateManifestUrl: "https://updates.example/downloads/latest.json" };
    const seen: string[] = [];
    const fetchImpl = (async (url: string, init: RequestInit) => {
      seen.push(url);
      expect(init.cache).toBe("no-store");
      return new Response(JSON.stringify({ version: "9.0.0" }), { status: 200 });
    }) as unknown as typeof fetch;
    const deps: CheckDeps = { desktop: true, fetchNative: () => Promise.reject(new Error("no")), fetchImpl, currentVersion: async () => "2.50.4" };
    expect((await checkForUpdate(false, deps))?.version).toBe("9.0.0");
    expect(seen[0]).toMatch(/^https:\/\/updates\.example\/downloads\/latest\.json\?t=\d+$/);
    delete window.__ZEMORA_CONFIG__;
  });

  it("a web reply without success status gives null; without an address nothing is fetched", async () => {
    window.__ZEMORA_CONFIG__ = { updateManifestUrl: "https://updates.example/latest.json" };
    const fetchImpl = vi.fn(async () => new Response("{}", { status: 503 })) as unknown as typeof fetch;
    expect(await checkForUpdate(true, { desktop: false, fetchImpl })).toBeNull();
    delete window.__ZEMORA_CONFIG__;
    const never = vi.fn() as unknown as typeof fetch;
    expect(await checkForUpdate(true, { desktop: false, fetchImpl: never })).toBeNull();
    expect(never).not.toHaveBeenCalled();
  });

  it("the web request gives up after 8 s", async () => {
    vi.useFakeTimers();
    window.__ZEMORA_CONFIG__ = { updateManifestUrl: "https://updates.example/latest.json" };
    const fetchImpl = ((_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted"))))) as unknown as typeof fetch;
    let result: unknown = "pending";
    void checkForUpdate(true, { desktop: false, fetchImpl }).then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(7_999);
    expect(result).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBeNull();
    delete window.__ZEMORA_CONFIG__;
  });
});

describe("what a check found", () => {
  const NO_ADDRESS = "Could not start the update check: no update manifest address is set (setting update_manifest_url)";
  const webReply = (status: number, body: string) => (async () => new Response(body, { status })) as unknown as typeof fetch;
  it.each<[string, CheckDeps, string | null, UpdateCheckOutcome]>([
    ["a newer version", desktopWith({ version: "2.51.0" }), null, { status: "available", manifest: { version: "2.51.0" } }],
    ["the same version", desktopWith({ version: "2.50.4" }), null, { status: "current", current: "2.50.4", latest: "2.50.4" }],
    ["an older version", desktopWith({ version: "2.49" }), null, { status: "current", current: "2.50.4", latest: "2.49" }],
    ["a manifest without a version", desktopWith({ url: "https://x" }), null, { status: "failed", message: "The update manifest names no version." }],
    // The desktop's reader names its setting; with no web address either, that is the reason given.
    ["no address on the desktop", { desktop: true, fetchNative: () => Promise.reject(NO_ADDRESS) }, null, { status: "failed", message: NO_ADDRESS }],
    ["no address on the web", { desktop: false, fetchImpl: vi.fn() as unknown as typeof fetch }, null, { status: "failed", message: WEB_MANIFEST_UNSET }],
    ["an error status", { desktop: false, fetchImpl: webReply(503, "{}") }, "https://u.example/l.json", { status: "failed", message: "Update check failed: HTTP 503" }],
    ["a page that is not JSON", { desktop: false, fetchImpl: webReply(200, "<html>") }, "https://u.example/l.json", { status: "failed", message: expect.stringMatching(/^Update manifest is not valid JSON: /) as unknown as string }],
    ["no connection", { desktop: false, fetchImpl: () => Promise.reject(new TypeError("Failed to fetch")) }, "https://u.example/l.json", { status: "failed", message: "Update check failed: Failed to fetch" }],
  ])("%s", async (_name, deps, webAddress, outcome) => {
    if (webAddress) window.__ZEMORA_CONFIG__ = { updateManifestUrl: webAddress };
    try {
      expect(await checkUpdateOutcome(true, { currentVersion: async () => "2.50.4", ...deps })).toMatchObject(outcome);
    } finally {
      delete window.__ZEMORA_CONFIG__;
    }
  });

  it("a web check that gets no answer in 8 s says so", async () => {
    vi.useFakeTimers();
    window.__ZEMORA_CONFIG__ = { updateManifestUrl: "https://updates.example/latest.json" };
    const fetchImpl = ((_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted"))))) as unknown as typeof fetch;
    const outcome = checkUpdateOutcome(true, { desktop: false, fetchImpl });
    await vi.advanceTimersByTimeAsync(8_000);
    expect(await outcome).toEqual({ status: "failed", message: "Update check failed: no answer within 8 s" });
    delete window.__ZEMORA_CONFIG__;
  });

  it.each<[UpdateCheckOutcome, string]>([
    [{ status: "available", manifest: { version: "2.51.0" } }, "Zemora Code 2.51.0 is available."],
    [{ status: "current", current: "2.50.4", latest: "2.50.4" }, "Zemora Code is up to date"],
    [{ status: "failed", message: "Update check failed: HTTP 500 Internal Server Error" }, "Update check failed: HTTP 500 Internal Server Error"],
    [
      { status: "failed", message: "Could not start the update check: no update manifest address is set (setting update_manifest_url)" },
      "Could not start the update check: no update manifest address is set (setting update_manifest_url). Set update_manifest_url in ~/.config/com.zemora.desktop/settings.json (or ZEMORA_UPDATE_MANIFEST_URL in the environment) and start Zemora again.",
    ],
  ])("is told as %j → %s", (outcome, text) => {
    expect(outcomeText(outcome)).toBe(text);
  });
});

describe("a check the user asks for", () => {
  it("dispatches the check event, tells the listeners it is checking, and stays pending until taken once", () => {
    const seen: unknown[] = [];
    const stop = onUpdateCheck((o) => seen.push(o));
    const events: string[] = [];
    const onEvent = (e: Event) => events.push(e.type);
    window.addEventListener("zemra:force-check-update", onEvent);
    requestUpdateCheck();
    window.removeEventListener("zemra:force-check-update", onEvent);
    expect(events).toEqual(["zemra:force-check-update"]);
    expect(takeUpdateCheckRequest()).toBe(true);
    expect(takeUpdateCheckRequest()).toBe(false);
    announceUpdateCheck({ status: "failed", message: "x" });
    stop();
    announceUpdateCheck({ status: "failed", message: "y" });
    expect(seen).toEqual(["checking", { status: "failed", message: "x" }]);
  });
});

describe("dismissals", () => {
  it.each([
    { dismissed: "2.51.0", offered: "2.51.0", force: false, shown: false },
    { dismissed: "2.51.0", offered: "2.52.0", force: false, shown: true },
    { dismissed: "2.51.0", offered: "2.51.0", force: true, shown: true },
    { dismissed: null, offered: "2.51.0", force: false, shown: true },
  ])("after Later on $dismissed, $offered (forced: $force) is shown: $shown", async ({ dismissed, offered, force, shown }) => {
    if (dismissed) dismissUpdate(dismissed);
    const got = await checkForUpdate(force, desktopWith({ version: offered }));
    expect(got?.version ?? null).toBe(shown ? offered : null);
  });

  it("stores the dismissal under the version's key", () => {
    dismissUpdate("2.51.0");
    expect(localStorage.getItem("zemra_update_dismissed_v2.51.0")).toBe("1");
  });
});

describe("automatic update switch", () => {
  it("is off by default, stored as 1/0 and announced", () => {
    expect(isAutoUpdateEnabled()).toBe(false);
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(AUTO_UPDATE_EVENT, on);
    setAutoUpdateEnabled(true);
    expect(localStorage.getItem("zemra_auto_update")).toBe("1");
    expect(isAutoUpdateEnabled()).toBe(true);
    setAutoUpdateEnabled(false);
    expect(localStorage.getItem("zemra_auto_update")).toBe("0");
    window.removeEventListener(AUTO_UPDATE_EVENT, on);
    expect(seen).toEqual([{ enabled: true }, { enabled: false }]);
  });
});

describe("polling", () => {
  it("checks 90 s after the start and then every 4 hours, respecting dismissals, once per page", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const found: string[] = [];
    const deps: CheckDeps = {
      desktop: true,
      fetchNative: async () => {
        calls++;
        return { version: calls === 2 ? "2.51.0" : "2.52.0" };
      },
      currentVersion: async () => "2.50.4",
    };
    dismissUpdate("2.51.0");
    startUpdatePolling((m) => found.push(m.version), deps);
    startUpdatePolling((m) => found.push(`second:${m.version}`), deps);
    await vi.advanceTimersByTimeAsync(FIRST_POLL_MS - 1);
    expect(calls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(calls).toBe(3);
    expect(found).toEqual(["2.52.0", "2.52.0"]);
    stopUpdatePolling();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(calls).toBe(3);
  });
});

describe("download addresses", () => {
  it("the desktop prefers the versioned installer", () => {
    expect(installerAddress({ version: "1", url: "https://a/x.run", url_versioned: "https://a/x-1.run" })).toBe("https://a/x-1.run");
    expect(installerAddress({ version: "1", url: "https://a/x.run" })).toBe("https://a/x.run");
  });

  it.each([
    ["https://dl.example/setup", "https://dl.example/setup"],
    ["http://dl.example/setup", null],
    ["javascript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["not a url", null],
  ])("the web opens %s only when https", (url, opened) => {
    expect(webDownloadAddress({ version: "1", url })).toBe(opened);
    const open = vi.fn();
    if (opened) {
      openWebDownload({ version: "1", url }, open);
      expect(open).toHaveBeenCalledWith(opened);
    } else {
      expect(() => openWebDownload({ version: "1", url }, open)).toThrow(NOT_HTTPS);
      expect(open).not.toHaveBeenCalled();
    }
  });

  it("readManifest keeps only fields of the right type", () => {
    expect(readManifest({ version: "2", url: 5, notes: ["x"], url_versioned: "https://v" })).toEqual({
      version: "2",
      url: undefined,
      notes: undefined,
      url_versioned: "https://v",
    });
  });
});
