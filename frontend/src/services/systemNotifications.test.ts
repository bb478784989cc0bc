// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost } from "../lib/testHost";

afterEach(() => removeHost());

// What the settings' test notification tells the user, by what the desktop's
// notification plug-in answered.
describe("system notifications on the desktop", () => {
  it.each([
    ["delivered", () => 7, { delivered: true, reason: undefined }],
    [
      "no notification service",
      () => Promise.reject("No notification service answers on this desktop"),
      { delivered: false, reason: "No notification service is running on this desktop, so system notifications cannot be shown." },
    ],
    ["another failure", () => Promise.reject("a notification needs a title"), { delivered: false, reason: "System notification failed: a notification needs a title" }],
  ])("%s", async (_name, notify, expected) => {
    vi.resetModules();
    const host = fakeHost();
    host.answer = (cmd) => (cmd === "plugin:notification|is_permission_granted" ? true : cmd === "plugin:notification|notify" ? notify() : null);
    host.install();
    const { ZemNotifications } = await import("./systemNotifications");
    const r = await ZemNotifications.send("Zemora", "hello", "success");
    expect({ delivered: r.delivered, reason: r.reason }).toEqual(expected);
  });
});
