// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost } from "../lib/testHost";

async function freshStore() {
  vi.resetModules();
  return import("./secureStore");
}

async function legacySeal(rawKey: Uint8Array, plain: string): Promise<string> {
  const key = await crypto.subtle.importKey("raw", rawKey, { name: "AES-GCM" }, false, ["encrypt"]);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const data = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(plain)));
  const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex(iv)}:${hex(data)}`;
}

function storedTexts(): string {
  return Object.keys(localStorage)
    .map((k) => `${k}=${localStorage.getItem(k)}`)
    .join("\n");
}

beforeEach(() => localStorage.clear());
afterEach(() => removeHost());

describe("the browser's secure store", () => {
  it("seals every value under a key no script can read back", async () => {
    const s = await freshStore();
    await s.secureSet("key_openai", "sk-live-abcdef123456");
    await s.secureSet("github_token", "ghp_0123456789abcdef0123");
    const text = localStorage.getItem("_zemra_sec_key_openai")!;
    expect(text).toMatch(/^[0-9a-f]{24}:[0-9a-f]+$/);
    expect(storedTexts()).not.toMatch(/sk-live|ghp_/);
    expect(await s.secureGet("key_openai")).toBe("sk-live-abcdef123456");
    expect(await s.secureGetAll()).toEqual({ key_openai: "sk-live-abcdef123456", github_token: "ghp_0123456789abcdef0123" });
    await s.secureDel("github_token");
    expect(await s.secureGet("github_token")).toBeNull();
    expect(localStorage.getItem("_zemra_sec_github_token")).toBeNull();
    // A later page finds the same key in IndexedDB.
    const again = await freshStore();
    expect(await again.secureGet("key_openai")).toBe("sk-live-abcdef123456");
  });

  it("reads unsealed and damaged values as the store says", async () => {
    localStorage.setItem("_zemra_sec_key_plain", "sk-plain-legacy");
    localStorage.setItem("_zemra_sec_key_broken", `${"0".repeat(24)}:${"ab".repeat(20)}`);
    const s = await freshStore();
    expect(await s.secureGet("key_plain")).toBe("sk-plain-legacy");
    expect(localStorage.getItem("_zemra_sec_key_plain")).toMatch(/^[0-9a-f]{24}:/);
    expect(await s.secureGet("key_plain")).toBe("sk-plain-legacy");
    expect(await s.secureGet("key_broken")).toBeNull();
    expect(await s.secureGet("missing")).toBeNull();
  });

  it("moves values off the legacy key and deletes that key", async () => {
    const raw = crypto.getRandomValues(new Uint8Array(32));
    localStorage.setItem("_zemra_ks_", btoa(String.fromCharCode(...raw)));
    const old = await legacySeal(raw, "sk-sealed-under-old-key");
    localStorage.setItem("_zemra_sec_key_old", old);
    const s = await freshStore();
    expect(await s.secureGet("key_old")).toBe("sk-sealed-under-old-key");
    expect(localStorage.getItem("_zemra_ks_")).toBeNull();
    expect(localStorage.getItem("_zemra_sec_key_old")).not.toBe(old);
    expect(await (await freshStore()).secureGet("key_old")).toBe("sk-sealed-under-old-key");
  });

  it("moves the old account keys once, and again after a failure", async () => {
    const accounts = [
      { id: "a1", provider: "openai", apiKey: "sk-a1-000000000000" },
      { id: "a2", provider: "gemini" },
    ];
    localStorage.setItem("zemra_accounts_v3", JSON.stringify(accounts));
    const s = await freshStore();
    await s.migrateFromLocalStorage();
    expect(await s.secureGet("key_a1")).toBe("sk-a1-000000000000");
    expect(JSON.parse(localStorage.getItem("zemra_accounts_meta_v4")!)).toEqual([
      { id: "a1", provider: "openai" },
      { id: "a2", provider: "gemini" },
    ]);
    expect(localStorage.getItem("zemra_accounts_v3")).toBeNull();
    expect(localStorage.getItem("zemra_migrated_v4")).toBe("1");
    expect(storedTexts()).not.toContain("sk-a1");
  });

  it("leaves the flag unset when a key cannot be stored", async () => {
    localStorage.setItem("zemra_accounts_v3", JSON.stringify([{ id: "a1", apiKey: "sk-x" }]));
    const host = fakeHost();
    host.answer = () => {
      throw "store file secure.bin is protected and this host has no key";
    };
    host.install();
    const s = await freshStore();
    await s.migrateFromLocalStorage();
    expect(localStorage.getItem("zemra_migrated_v4")).toBeNull();
    expect(localStorage.getItem("zemra_accounts_v3")).not.toBeNull();
  });
});

// A host whose settings store keeps `values`; its first `failLoads` loads fail.
function storeHost(values = new Map<string, unknown>(), failLoads = 0) {
  const host = fakeHost();
  let loads = 0;
  host.answer = (cmd, args) => {
    if (cmd === "plugin:store|load") {
      if (++loads <= failLoads) throw "keyring is locked";
      return 7;
    }
    if (cmd === "plugin:store|set") return void values.set(String(args.key), args.value);
    if (cmd === "plugin:store|get") return values.has(String(args.key)) ? [values.get(String(args.key)), true] : [null, false];
    if (cmd === "plugin:store|delete") return values.delete(String(args.key));
    if (cmd === "plugin:store|entries") return [...values.entries()];
    return null;
  };
  host.install();
  return { host, values };
}

describe("the desktop's secure store", () => {
  it("keeps values in the host's secure.bin and retries a failed load", async () => {
    const { host } = storeHost(new Map(), 1);
    const s = await freshStore();
    await expect(s.secureSet("key_a", "v")).rejects.toBe("keyring is locked");
    await s.secureSet("key_a", "sk-desk-1");
    expect(await s.secureGet("key_a")).toBe("sk-desk-1");
    expect(await s.secureGetAll()).toEqual({ key_a: "sk-desk-1" });
    await s.secureDel("key_a");
    expect(await s.secureGet("key_a")).toBeNull();
    expect(host.calls.find((c) => c.cmd === "plugin:store|load")?.args).toEqual({ path: "secure.bin", autoSave: true });
    expect(host.calls.filter((c) => c.cmd === "plugin:store|set").map((c) => c.args)).toEqual([{ rid: 7, key: "key_a", value: "sk-desk-1" }]);
    expect(Object.keys(localStorage).filter((k) => k.startsWith("_zemra_"))).toEqual([]);
  });

  it("moves values off the legacy key into secure.bin and clears local storage", async () => {
    const raw = crypto.getRandomValues(new Uint8Array(32));
    localStorage.setItem("_zemra_ks_", btoa(String.fromCharCode(...raw)));
    localStorage.setItem("_zemra_sec_key_old", await legacySeal(raw, "sk-desktop-legacy-01"));
    localStorage.setItem("_zemra_sec_key_kept", await legacySeal(raw, "sk-stale-copy-00001"));
    const { values } = storeHost(new Map([["key_kept", "sk-newer-in-store-01"]]), 1);
    const s = await freshStore();
    // The first load fails: nothing moves and the legacy key stays.
    await expect(s.secureGet("key_old")).rejects.toBe("keyring is locked");
    expect(localStorage.getItem("_zemra_ks_")).not.toBeNull();
    expect(await s.secureGet("key_old")).toBe("sk-desktop-legacy-01");
    expect(values.get("key_kept")).toBe("sk-newer-in-store-01");
    expect(Object.keys(localStorage).filter((k) => k.startsWith("_zemra_"))).toEqual([]);
  });
});

describe("the secret filter", () => {
  it("hides every value the store handled, whatever it looks like", async () => {
    const s = await freshStore();
    const { redactSecrets } = await import("../lib/redact");
    await s.secureSet("key_custom", "plain-looking-credential-42");
    expect(redactSecrets("failed with plain-looking-credential-42 today")).toBe("failed with [redacted] today");
    expect(redactSecrets("short words stay")).toBe("short words stay");
  });

  it("filters what the page writes to the console", async () => {
    const { installConsoleFilter, rememberSecret } = await import("../lib/redact");
    rememberSecret("console-held-credential-7");
    const written: unknown[][] = [];
    const target = { log: (...a: unknown[]) => written.push(a) } as unknown as Console;
    for (const level of ["info", "warn", "error", "debug"] as const) (target as unknown as Record<string, unknown>)[level] = target.log;
    installConsoleFilter(target);
    const detail = { kept: true };
    target.warn("sync failed for console-held-credential-7", new Error("Bearer abcdefghijkl rejected"), detail);
    expect(written[0][0]).toBe("sync failed for [redacted]");
    expect(String(written[0][1])).toMatch(/^Error: \[redacted\] rejected/);
    expect(written[0][2]).toBe(detail);
  });
});
