// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { rememberSecret } from "../lib/redact";
import { MAX_NOTIFICATIONS, useNotifications, zemNotify } from "./notificationStore";

beforeEach(() => {
  localStorage.clear();
  useNotifications.setState({ items: [], unread: 0, toasts: [] });
});

describe("the notification store", () => {
  it("folds a repeated dedupe key into one unread item, newest first", () => {
    zemNotify("Build", "first", "info", false, { dedupeKey: "build" });
    zemNotify("Other", "", "warn", false);
    zemNotify("Build", "second", "success", false, { dedupeKey: "build", actionLabel: "Open", actionUrl: "https://x.test" });
    const { items, unread } = useNotifications.getState();
    expect(items.map((n) => n.body)).toEqual(["second", ""]);
    expect(unread).toBe(2);
    expect(items[0]).toMatchObject({ type: "success", actionLabel: "Open", actionUrl: "https://x.test", read: false });
    expect(items[0].date).toMatch(/^\d{1,2} \w{3,4} \d{4}$/);
    expect(new Date(items[0].timestamp).toISOString()).toBe(items[0].timestamp);
  });

  it("a dedupe key of a read item counts again", () => {
    zemNotify("A", "", "info", false, { dedupeKey: "k" });
    useNotifications.getState().markAllRead();
    zemNotify("A", "", "info", false, { dedupeKey: "k" });
    expect(useNotifications.getState().unread).toBe(1);
  });

  it("keeps 200 items and an unread count of at most 200", () => {
    for (let i = 0; i < 230; i++) zemNotify(`n${i}`, "", "info", false);
    const { items, unread } = useNotifications.getState();
    expect(items).toHaveLength(MAX_NOTIFICATIONS);
    expect(items[0].title).toBe("n229");
    expect(unread).toBe(200);
  });

  it("stores dismiss keys on clear and delete, and lowers the count for an unread one", () => {
    zemNotify("a", "", "info", false, { dismissStorageKey: "zem.dismiss.a" });
    const b = zemNotify("b", "", "info", false, { dismissStorageKey: "zem.dismiss.b" });
    zemNotify("c", "", "info", false);
    useNotifications.getState().remove(b.id);
    expect(localStorage.getItem("zem.dismiss.b")).toBe("1");
    expect(useNotifications.getState().unread).toBe(2);
    useNotifications.getState().clearAll();
    expect(localStorage.getItem("zem.dismiss.a")).toBe("1");
    expect(useNotifications.getState()).toMatchObject({ items: [], unread: 0 });
  });

  it("never holds a secret", () => {
    rememberSecret("wh-0a1b2c3d4e5f-relay");
    zemNotify("Key saved: sk-live-0123456789abcdef", "token=ghp_abcdefghijklmnopqrstuvwx", "info", false);
    useNotifications.getState().toast("Bearer abcdefghijklmnop failed", "error");
    zemNotify("Webhook", "posted with wh-0a1b2c3d4e5f-relay", "info", false);
    const text = JSON.stringify(useNotifications.getState());
    expect(text).not.toMatch(/sk-live|ghp_|abcdefghijklmnop|wh-0a1b/);
  });
});
