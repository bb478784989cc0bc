// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DISPOSABLE_KEYS, createRecordStore, keepPerWindow, readJson, readText, removeKey, writeJson, writeText } from "./storage";

// A storage of `capacity` characters (keys and values), as browsers count it.
function smallStorage(capacity: number): Storage {
  const values = new Map<string, string>();
  const used = () => [...values].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    get length() {
      return values.size;
    },
    key: (i: number) => [...values.keys()][i] ?? null,
    getItem: (k: string) => values.get(k) ?? null,
    setItem(k: string, v: string) {
      const without = used() - (values.has(k) ? k.length + values.get(k)!.length : 0);
      if (without + k.length + v.length > capacity) throw new DOMException("full", "QuotaExceededError");
      values.set(k, String(v));
    },
    removeItem: (k: string) => void values.delete(k),
    clear: () => values.clear(),
  };
}

function useStorage(s: Storage | (() => never)) {
  vi.spyOn(window, "localStorage", "get").mockImplementation(typeof s === "function" ? s : () => s);
}

afterEach(() => vi.restoreAllMocks());

describe("the checked write", () => {
  const [queue, creator, montage, crashes] = DISPOSABLE_KEYS;

  it.each([
    // [what is stored first, the size of the new value, what is dropped, whether it fits]
    ["room to spare", { keep: 100 }, 100, [], true],
    ["drops the largest cache first and stops once it fits", { [queue]: 300, [crashes]: 500, keep: 100 }, 450, [crashes], true],
    ["drops further caches only when needed", { [queue]: 300, [creator]: 200, [crashes]: 250, keep: 100 }, 650, [queue, crashes], true],
    ["never drops what is not disposable", { keep: 900 }, 200, [], false],
    ["caches dropped and still full", { [montage]: 100, keep: 800 }, 300, [montage], false],
  ] as const)("%s", (_name, before, size, dropped, fits) => {
    const s = smallStorage(1_000);
    for (const [k, n] of Object.entries(before)) s.setItem(k, "x".repeat(n - k.length));
    useStorage(s);
    const result = writeText("new", "y".repeat(size - 3));
    expect(result.ok).toBe(fits);
    expect(result.dropped).toEqual(dropped);
    expect(s.getItem("keep")).not.toBeNull();
    if (result.ok) expect(s.getItem("new")).toHaveLength(size - 3);
    else {
      expect(result).toMatchObject({ reason: "quota", error: 'Browser storage is full: "new" was not saved.' });
      expect(s.getItem("new")).toBeNull();
    }
  });

  it("does not drop the key being written to make room for itself", () => {
    const s = smallStorage(1_000);
    s.setItem(crashes, "x".repeat(600));
    useStorage(s);
    const result = writeText(crashes, "z".repeat(990));
    expect(result).toMatchObject({ ok: false, reason: "quota", dropped: [] });
    expect(s.getItem(crashes)).toHaveLength(600);
  });

  it("answers when storage is blocked", () => {
    useStorage(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(writeText("k", "v")).toEqual({
      ok: false,
      reason: "blocked",
      error: 'Browser storage is not available: "k" was not saved.',
      dropped: [],
    });
    expect(readJson("k", 7)).toBe(7);
  });

  it("refuses a value that is not JSON", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(writeJson("k", cyclic)).toMatchObject({ ok: false, reason: "unserialisable" });
    expect(writeJson("k", undefined)).toMatchObject({ ok: false, reason: "unserialisable" });
    expect(localStorage.getItem("k")).toBeNull();
  });
});

describe("records several windows write", () => {
  interface Run {
    id: string;
    title: string;
  }
  const KEY = "zem.test.runs";
  beforeEach(() => localStorage.clear());

  // Another window writes the same key; this page hears a "storage" event.
  function otherWindowWrites(records: Run[]) {
    const text = JSON.stringify(records);
    localStorage.setItem(KEY, text);
    window.dispatchEvent(new StorageEvent("storage", { key: KEY, newValue: text }));
  }

  it("keeps what another window added since the last read", () => {
    const store = createRecordStore<Run>(KEY);
    expect(store.put({ id: "a", title: "mine" }).ok).toBe(true);
    otherWindowWrites([{ id: "b", title: "theirs" }, ...store.list()]);
    store.put({ id: "c", title: "mine too" });
    expect(store.list().map((r) => r.id)).toEqual(["c", "b", "a"]);
  });

  it("replaces by id, newest first, and keeps at most max", () => {
    const store = createRecordStore<Run>(KEY, { max: 2 });
    store.put({ id: "a", title: "1" });
    store.put({ id: "b", title: "2" });
    store.put({ id: "a", title: "3" });
    expect(store.list()).toEqual([{ id: "a", title: "3" }, { id: "b", title: "2" }]);
    store.put({ id: "c", title: "4" });
    expect(store.list().map((r) => r.id)).toEqual(["c", "a"]);
    store.remove("a");
    expect(store.list().map((r) => r.id)).toEqual(["c"]);
    expect(store.update("c", (r) => r && { ...r, id: "changed", title: "5" }).ok).toBe(true);
    expect(store.get("c")).toEqual({ id: "c", title: "5" });
  });

  it("drops stored entries that are not records and reads a broken list as empty", () => {
    const accept = (v: unknown): v is Run => typeof (v as Run).title === "string";
    localStorage.setItem(KEY, JSON.stringify([{ id: "a", title: "ok" }, { id: 5 }, null, "x", { id: "b" }]));
    expect(createRecordStore<Run>(KEY, { accept }).list()).toEqual([{ id: "a", title: "ok" }]);
    localStorage.setItem(KEY, "{broken");
    expect(createRecordStore<Run>(KEY).list()).toEqual([]);
  });

  it("tells subscribers about this page's writes and other windows' writes", () => {
    const store = createRecordStore<Run>(KEY);
    const seen: string[][] = [];
    const stop = store.subscribe((records) => seen.push(records.map((r) => r.id)));
    store.put({ id: "a", title: "" });
    otherWindowWrites([{ id: "b", title: "" }]);
    window.dispatchEvent(new StorageEvent("storage", { key: "unrelated" }));
    stop();
    otherWindowWrites([]);
    expect(seen).toEqual([["a"], ["b"]]);
  });

  it("answers a failed write and leaves the stored list as it was", () => {
    const s = smallStorage(200);
    useStorage(s);
    const store = createRecordStore<Run>(KEY);
    expect(store.put({ id: "a", title: "short" }).ok).toBe(true);
    const result = store.put({ id: "b", title: "x".repeat(300) });
    expect(result).toMatchObject({ ok: false, reason: "quota" });
    expect(store.list().map((r) => r.id)).toEqual(["a"]);
  });
});

describe("keys each main window keeps of its own", () => {
  const asWindow = (label: string | null) => {
    if (label === null) delete (window as { __ZEMORA_INTERNALS__?: unknown }).__ZEMORA_INTERNALS__;
    else (window as { __ZEMORA_INTERNALS__?: unknown }).__ZEMORA_INTERNALS__ = { label };
  };
  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
  });
  afterEach(() => asWindow(null));

  it.each([
    ["the first main window", "main", "local"],
    ["a further main window", "zemora-1712345678901", "session"],
    ["a companion panel", "elvy-companion-popup", "local"],
    ["a page outside the app", null, "local"],
    ["a label that only looks alike", "zemora-x1", "local"],
  ])("%s keeps its folder in %s storage and shares the rest", (_what, label, where) => {
    keepPerWindow("test.folder");
    localStorage.setItem("test.folder", "/first");
    asWindow(label);
    const own = where === "session" ? sessionStorage : localStorage;
    expect(readText("test.folder")).toBe(where === "session" ? null : "/first");
    expect(writeText("test.folder", "/second").ok).toBe(true);
    expect(own.getItem("test.folder")).toBe("/second");
    if (where === "session") expect(localStorage.getItem("test.folder")).toBe("/first");
    // Other keys are shared whatever the window.
    writeText("test.shared", "same");
    expect(localStorage.getItem("test.shared")).toBe("same");
    removeKey("test.folder");
    expect(own.getItem("test.folder")).toBeNull();
  });
});
