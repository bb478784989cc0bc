// @vitest-environment jsdom
// What the services answer when the browser's storage refuses a write: an
// error the caller shows, never a success.
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

function fullStorage() {
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new DOMException("full", "QuotaExceededError");
  });
}

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
});
afterEach(() => vi.restoreAllMocks());

describe("a full storage", () => {
  it("fails a secure-store write in the browser", async () => {
    const store = await import("./secureStore");
    await store.secureSet("key_warmup", "sk-warmup-0123456789");
    fullStorage();
    await expect(store.secureSet("key_openai", "sk-live-abcdef123456")).rejects.toThrow(
      'Browser storage is full: "_zemra_sec_key_openai" was not saved.',
    );
  });

  it("fails a change of the system control mode and announces nothing", async () => {
    const security = await import("./security");
    const heard: unknown[] = [];
    window.addEventListener(security.MODE_EVENT, (e) => heard.push((e as CustomEvent).detail));
    fullStorage();
    expect(() => security.setSystemControlMode("developer")).toThrow('Browser storage is full: "zemra.systemControlMode.v2" was not saved.');
    expect(security.getSystemControlMode()).toBe("safe");
    expect(heard).toEqual([]);
  });
});
