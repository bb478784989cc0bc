// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FORCE_CHECK_EVENT,
  SET_MANIFEST_URL,
  onUpdateCheck,
  requestUpdateCheck,
  stopUpdatePolling,
  type CheckDeps,
  type UpdateManifest,
} from "../../services/update/updateChecker";
import { useNotifications } from "../../store/notificationStore";
import { FIRST_DESKTOP_CHECK_MS, UpdateBanner, type UpdateBannerProps } from "./UpdateBanner";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;

const MANIFEST = { version: "2.51.0", url: "https://dl.example/Zemora-Update-Setup.run", notes: "<img src=x onerror=alert(1)> Faster start" };
const deps = (manifest: unknown): CheckDeps => ({ desktop: true, fetchNative: async () => manifest, currentVersion: async () => "2.50.4" });
const buttons = () => [...box.querySelectorAll("button")].map((b) => b.textContent);
const button = (text: string) => [...box.querySelectorAll("button")].find((b) => b.textContent === text)!;

async function mount(props: UpdateBannerProps) {
  await act(async () => {
    root!.render(<UpdateBanner desktop {...props} />);
  });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(FIRST_DESKTOP_CHECK_MS);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box.remove();
  stopUpdatePolling();
  vi.useRealTimers();
});

describe("UpdateBanner", () => {
  it("checks 8 s after mounting on the desktop and shows the notes as text", async () => {
    await mount({ checkDeps: deps(MANIFEST), install: vi.fn() });
    const banner = box.querySelector("[role='status']")!;
    expect(banner.getAttribute("aria-live")).toBe("polite");
    expect(banner.textContent).toContain("Update Available");
    expect(banner.textContent).toContain("v2.51.0");
    expect(banner.textContent).toContain("A new version of Zemora Code is ready to install.");
    expect(box.querySelector("img")).toBeNull();
    expect(box.querySelector(".zem-update-notes")!.textContent).toBe(MANIFEST.notes);
    expect(buttons()).toEqual(["×", "Update Now", "Later"]);
    expect(box.textContent).toContain("Install updates automatically");
  });

  it("installs: downloading with the only button disabled, then installing", async () => {
    let finish!: () => void;
    const install = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    await mount({ checkDeps: deps(MANIFEST), install });
    await act(async () => button("Update Now").click());
    expect(install).toHaveBeenCalledWith(expect.objectContaining({ version: "2.51.0" }));
    expect(box.textContent).toContain("Downloading… 0%");
    expect(buttons()).toEqual(["Please wait…"]);
    expect(button("Please wait…").disabled).toBe(true);
    expect(box.querySelector(".zem-update-notes")).toBeNull();
    await act(async () => finish());
    expect(box.textContent).toContain("Installing — Zemora Code will restart automatically.");
    expect(buttons()).toEqual(["Please wait…"]);
  });

  it("a failed install shows its message with Retry and Later, and Retry tries again", async () => {
    const install = vi
      .fn<(m: UpdateManifest) => Promise<void>>()
      .mockRejectedValueOnce(new Error("The update download was incomplete (600 of 1000 bytes). Try again."))
      .mockRejectedValueOnce("")
      .mockResolvedValue(undefined);
    await mount({ checkDeps: deps(MANIFEST), install });
    await act(async () => button("Update Now").click());
    expect(box.querySelector("[role='alert']")!.textContent).toBe("The update download was incomplete (600 of 1000 bytes). Try again.");
    expect(buttons()).toEqual(["×", "Retry", "Later"]);
    await act(async () => button("Retry").click());
    expect(box.querySelector("[role='alert']")!.textContent).toBe("Update failed.");
    await act(async () => button("Retry").click());
    expect(install).toHaveBeenCalledTimes(3);
    expect(box.textContent).toContain("Installing");
  });

  it("Later stores the dismissal and hides the banner", async () => {
    await mount({ checkDeps: deps(MANIFEST), install: vi.fn() });
    await act(async () => button("Later").click());
    expect(box.querySelector("[role='status']")).toBeNull();
    expect(localStorage.getItem("zemra_update_dismissed_v2.51.0")).toBe("1");
  });

  it("the web build opens the https download page and refuses any other address", async () => {
    const open = vi.fn();
    const web = (m: unknown): CheckDeps => ({ ...deps(m), desktop: true });
    await mount({ desktop: false, checkDeps: web(MANIFEST), openDownload: open });
    // Web mode has no 8 s check; ask for one.
    await act(async () => {
      window.dispatchEvent(new Event(FORCE_CHECK_EVENT));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(buttons()).toEqual(["×", "Download", "Later"]);
    expect(box.textContent).not.toContain("Install updates automatically");
    await act(async () => button("Download").click());
    expect(open).toHaveBeenCalledWith(MANIFEST.url);

    act(() => root!.unmount());
    root = createRoot(box);
    stopUpdatePolling();
    open.mockClear();
    await mount({ desktop: false, checkDeps: web({ ...MANIFEST, url: "javascript:alert(1)" }), openDownload: open });
    await act(async () => {
      window.dispatchEvent(new Event(FORCE_CHECK_EVENT));
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(async () => button("Download").click());
    expect(open).not.toHaveBeenCalled();
    expect(box.querySelector("[role='alert']")!.textContent).toContain("not a secure (https) address");
  });

  it("a forced check with nothing newer says so quietly", async () => {
    const before = useNotifications.getState().items.length;
    await mount({ checkDeps: deps({ version: "2.50.4" }), install: vi.fn() });
    await act(async () => {
      window.dispatchEvent(new Event(FORCE_CHECK_EVENT));
      await vi.advanceTimersByTimeAsync(0);
    });
    const items = useNotifications.getState().items;
    expect(items.length).toBe(before + 1);
    expect(items.some((n) => n.title === "Zemora Code is up to date")).toBe(true);
    expect(box.querySelector("[role='status']")).toBeNull();
  });

  it("a requested check tells what it found: the banner, up to date, or why nothing could be checked", async () => {
    const NO_ADDRESS = "Could not start the update check: no update manifest address is set (setting update_manifest_url)";
    let answer: () => Promise<unknown> = async () => ({ version: "2.50.4" });
    const outcomes: unknown[] = [];
    const stop = onUpdateCheck((o) => outcomes.push(o));
    await mount({ checkDeps: { desktop: true, fetchNative: () => answer(), currentVersion: async () => "2.50.4" }, install: vi.fn() });
    const ask = async () =>
      act(async () => {
        requestUpdateCheck();
        await vi.advanceTimersByTimeAsync(0);
      });
    const toasts = () => useNotifications.getState().toasts.map((t) => [t.title, t.message]);

    await ask();
    expect(toasts()).toContainEqual(["Zemora Code is up to date", "Version 2.50.4 is installed; the newest published is 2.50.4."]);
    expect(box.querySelector("[role='status']")).toBeNull();

    answer = () => Promise.reject(NO_ADDRESS);
    await ask();
    expect(toasts()).toContainEqual(["Could not check for updates", `${NO_ADDRESS}. ${SET_MANIFEST_URL}`]);
    expect(box.querySelector("[role='status']")).toBeNull();

    answer = async () => MANIFEST;
    await ask();
    expect(box.querySelector("[role='status']")!.textContent).toContain("v2.51.0");
    stop();
    expect(outcomes).toEqual([
      "checking",
      { status: "current", current: "2.50.4", latest: "2.50.4" },
      "checking",
      { status: "failed", message: NO_ADDRESS },
      "checking",
      { status: "available", manifest: expect.objectContaining({ version: "2.51.0" }) },
    ]);
  });

  it("a check asked for before the banner was there runs when it comes", async () => {
    requestUpdateCheck();
    await act(async () => {
      root!.render(<UpdateBanner desktop={false} checkDeps={deps(MANIFEST)} install={vi.fn()} />);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(box.querySelector("[role='status']")!.textContent).toContain("v2.51.0");
  });

  it("with the switch on, a found update installs itself", async () => {
    localStorage.setItem("zemra_auto_update", "1");
    const install = vi.fn(() => new Promise<void>(() => {}));
    await mount({ checkDeps: deps(MANIFEST), install });
    expect(install).toHaveBeenCalledTimes(1);
    expect(box.textContent).toContain("Updating to Zemora Code v2.51.0…");
  });
});
