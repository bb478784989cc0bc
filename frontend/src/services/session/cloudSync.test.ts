// The cloud sync against a fake account server on loopback.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { accountRequest, type RequestDeps } from "../auth/request";
import { BATCH_GAP_MS, CloudSync, MEMORY_PATH, QUEUE_KEY, RETRY_MS, SYNC_FAILED, WORKSPACE_PATH, type CloudSyncDeps, type MemoryItem } from "./cloudSync";

interface Seen {
  method: string;
  path: string;
  auth: string;
  body: unknown;
}

let server: Server;
let base = "";
const seen: Seen[] = [];
let answer: (s: Seen) => { status: number; body?: unknown; delayMs?: number } = () => ({ status: 200, body: {} });
let stored: unknown = null;

const readBody = (req: IncomingMessage) =>
  new Promise<string>((resolve) => {
    let text = "";
    req.on("data", (c) => (text += c));
    req.on("end", () => resolve(text));
  });

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const raw = await readBody(req);
    const s: Seen = { method: req.method ?? "", path: req.url ?? "", auth: String(req.headers.authorization ?? ""), body: raw ? JSON.parse(raw) : null };
    seen.push(s);
    const a = answer(s);
    if (a.delayMs) await new Promise((r) => setTimeout(r, a.delayMs));
    res.writeHead(a.status, { "content-type": "application/json" });
    res.end(JSON.stringify(a.body ?? {}));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const mem = new Map<string, string>();
beforeEach(() => {
  seen.length = 0;
  stored = null;
  mem.clear();
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => mem.get(k) ?? null,
    setItem: (k: string, v: string) => void mem.set(k, String(v)),
    removeItem: (k: string) => void mem.delete(k),
    key: (i: number) => [...mem.keys()][i] ?? null,
    get length() {
      return mem.size;
    },
    clear: () => mem.clear(),
  });
  answer = (s) => {
    if (s.path === WORKSPACE_PATH && s.method === "POST") {
      stored = s.body;
      return { status: 200, body: { ok: true } };
    }
    if (s.path === WORKSPACE_PATH) return { status: 200, body: { state: stored } };
    return { status: 200, body: {} };
  };
});
afterEach(() => vi.unstubAllGlobals());

function make(o: { token?: string | null; isGuest?: boolean; bases?: string[]; optIn?: boolean; userId?: () => string | undefined; quickTimers?: boolean } = {}) {
  const warned: unknown[][] = [];
  const timers: Array<{ fn: () => void; ms: number }> = [];
  const token = o.token === undefined ? "tok-123456789012" : o.token;
  const request: RequestDeps = {
    fetch: (url, init) => fetch(url, { ...init, cache: undefined }),
    bases: () => o.bases ?? [base],
    token: () => token,
    warn: () => undefined,
  };
  const deps: CloudSyncDeps = {
    request: (path, options) => accountRequest(request, path, options),
    session: () => ({ token, isGuest: o.isGuest ?? false, userId: o.userId?.() }),
    configured: () => (o.bases ?? [base]).length > 0,
    optIn: {
      get: () => mem.get("opt-in") !== "0" && (o.optIn ?? true),
      set: (on) => (mem.set("opt-in", on ? "1" : "0"), { ok: true, dropped: [] }),
    },
    warn: (...a) => void warned.push(a),
    // Quick timers: every wait a few milliseconds of real time.
    setTimer: (fn, ms) => (o.quickTimers ? setTimeout(fn, Math.min(ms, 5)) : (timers.push({ fn, ms }), timers.length)),
    clearTimer: () => undefined,
    now: () => 1_000 + seen.length,
  };
  const sync = new CloudSync(deps);
  // A timer's batch is on its way until the sync says it is no longer sending.
  const settled = async () => {
    for (let i = 0; i < 500 && (sync as unknown as { flushing: boolean }).flushing; i++) await new Promise((r) => setTimeout(r, 10));
  };
  const reports: string[] = [];
  sync.onReport((r) => void reports.push(r.status));
  const ran: number[] = [];
  const runTimers = async () => {
    while (timers.length) {
      const t = timers.shift()!;
      ran.push(t.ms);
      t.fn();
      await settled();
    }
  };
  return { sync, warned, timers, reports, runTimers, ran, settled };
}

describe("cloud sync", () => {
  it.each([
    ["a guest", { isGuest: true }],
    ["no token", { token: null }],
    ["no server address", { bases: [] }],
    ["a user who did not turn it on", { optIn: false }],
  ])("is off for %s and sends nothing", async (_label, o) => {
    const { sync } = make(o);
    expect(sync.enabled()).toBe(false);
    expect(await sync.syncWorkspace({ currentProject: "/w" })).toBe(false);
    expect(await sync.loadWorkspace()).toBeNull();
    expect(sync.syncMemory("k", "v")).toBe(false);
    expect(sync.report().status).toBe("off");
    expect(seen).toEqual([]);
  });

  it("posts the workspace state with the bearer token, redacted and cut, and loads the server's copy", async () => {
    const { sync, reports } = make();
    const openFiles = Array.from({ length: 25 }, (_, i) => `/w/f${i}.ts`);
    const ok = await sync.syncWorkspace({ currentProject: "/w", openFiles, recentFiles: [...openFiles, 7 as never], settings: { theme: "dark", apiKey: "sk-abcdefghijklmnopqrstuvwx", note: "Bearer abcdefghijklmnop" } });
    expect(ok).toBe(true);
    expect(reports).toEqual(["syncing", "synced"]);
    // The account's copy is read before the first push.
    expect(seen.map((s) => `${s.method} ${s.path}`)).toEqual([`GET ${WORKSPACE_PATH}`, `POST ${WORKSPACE_PATH}`]);
    expect(seen[1]).toMatchObject({ method: "POST", path: WORKSPACE_PATH, auth: "Bearer tok-123456789012" });
    const body = seen[1].body as { openFiles: string[]; recentFiles: string[]; preferences: Record<string, string> };
    expect([body.openFiles.length, body.recentFiles.length]).toEqual([20, 10]);
    expect(body.preferences).toEqual({ theme: "dark", apiKey: "[redacted]", note: "[redacted]" });
    // The latest sync is the server's copy; loading answers it.
    await sync.syncWorkspace({ currentProject: "/other" });
    expect(await sync.loadWorkspace()).toMatchObject({ currentProject: "/other", openFiles: [] });
  });

  it("reports a failed workspace sync as offline with the server's words", async () => {
    answer = () => ({ status: 503, body: { error: "maintenance" } });
    const { sync, warned, reports } = make();
    expect(await sync.syncWorkspace({ currentProject: "/w" })).toBe(false);
    expect(reports).toEqual(["syncing", "offline"]);
    expect(sync.report()).toMatchObject({ status: "offline", error: "maintenance" });
    expect(warned[0]).toEqual([SYNC_FAILED, "maintenance"]);
  });

  it("sends memory in batches of ten a second apart and keeps a failed batch for the next try", async () => {
    let fail = true;
    answer = (s) => (s.path === MEMORY_PATH && fail ? { status: 500, body: { error: "db down" } } : { status: 200, body: {} });
    const { sync, timers, runTimers, ran, settled } = make();
    for (let i = 0; i < 23; i++) expect(sync.syncMemory(`k${i}`, i === 0 ? "token sk-abcdefghijklmnopqrstuvwx" : `v${i}`)).toBe(true);
    expect(JSON.parse(mem.get(QUEUE_KEY)!)).toHaveLength(23);
    // The first batch fails: nothing is lost, a retry is set.
    timers.shift()!.fn();
    await settled();
    expect(sync.report()).toMatchObject({ status: "offline", error: "db down", queued: 23 });
    expect(timers.map((t) => t.ms)).toEqual([RETRY_MS]);
    fail = false;
    await runTimers();
    const batches = seen.filter((s) => s.path === MEMORY_PATH).map((s) => (s.body as { items: Array<{ key: string; value: string }> }).items);
    expect(batches.map((b) => b.length)).toEqual([10, 10, 10, 3]);
    expect(ran).toEqual([RETRY_MS, BATCH_GAP_MS, BATCH_GAP_MS]);
    expect(batches[1][0]).toEqual({ key: "k0", value: "token [redacted]", type: "fact" });
    expect(batches.slice(1).flat().map((i) => i.key)).toEqual(Array.from({ length: 23 }, (_, i) => `k${i}`));
    expect(JSON.parse(mem.get(QUEUE_KEY)!)).toEqual([]);
    expect(sync.report().status).toBe("synced");
  });

  it("reads the account's copy before the first push and keeps what it had: its project and its recent list", async () => {
    stored = { currentProject: "/acct", openFiles: ["/acct/a.ts"], recentFiles: ["/acct", "/old"], preferences: { theme: "light" } };
    const { sync } = make();
    const offered: unknown[] = [];
    sync.onAccountWorkspace((st) => void offered.push(st));
    // A fresh device: nothing open, one recent folder of its own.
    expect(await sync.syncWorkspace({ currentProject: null, recentFiles: ["/new"], settings: { fontSize: 14 } })).toBe(true);
    expect(offered).toEqual([{ currentProject: "/acct", openFiles: ["/acct/a.ts"], recentFiles: ["/acct", "/old"], preferences: { theme: "light" } }]);
    expect(seen.filter((s) => s.method === "POST").map((s) => s.body)).toEqual([
      { currentProject: "/acct", openFiles: [], recentFiles: ["/new", "/acct", "/old"], preferences: { theme: "light", fontSize: 14 } },
    ]);
    // The same state again is not sent again; a new project is, and the account's copy is read once.
    expect(await sync.syncWorkspace({ currentProject: null, recentFiles: ["/new"], settings: { fontSize: 14 } })).toBe(true);
    expect(await sync.syncWorkspace({ currentProject: "/new", recentFiles: ["/new"] })).toBe(true);
    expect(seen.map((s) => s.method)).toEqual(["GET", "POST", "POST"]);
    expect((seen[2].body as { currentProject: string }).currentProject).toBe("/new");
    expect(sync.report()).toMatchObject({ status: "synced", syncedAt: expect.any(Number) });
  });

  it("pushes nothing while the account's copy cannot be read, and takes an account without a copy (404) as empty", async () => {
    answer = () => ({ status: 500, body: { error: "db down" } });
    const { sync } = make();
    expect(await sync.syncWorkspace({ currentProject: "/w" })).toBe(false);
    expect(seen.map((s) => s.method)).toEqual(["GET"]);
    expect(sync.report()).toMatchObject({ status: "offline", error: "db down" });
    answer = (s) => (s.method === "GET" ? { status: 404, body: { error: "no state" } } : { status: 200, body: {} });
    expect(await sync.syncWorkspace({ currentProject: "/w" })).toBe(true);
    expect(seen.map((s) => s.method)).toEqual(["GET", "GET", "POST"]);
  });

  it("drains the queue batch by batch, tells who listens what was sent, and forgets waiting items on request", async () => {
    const { sync } = make({ quickTimers: true });
    const sent: MemoryItem[][] = [];
    sync.onSent((items) => void sent.push(items));
    for (let i = 0; i < 12; i++) sync.syncMemory(`k${i}`, `v${i}`);
    sync.syncMemory("secret", "forget me");
    expect(sync.dropQueued("secret")).toBe(true);
    expect(await sync.drain()).toEqual({ ok: true });
    expect(sent.map((b) => b.length)).toEqual([10, 2]);
    const keys = seen.filter((s) => s.path === MEMORY_PATH).flatMap((s) => (s.body as { items: Array<{ key: string }> }).items.map((i) => i.key));
    expect(keys).toEqual(Array.from({ length: 12 }, (_, i) => `k${i}`));
    expect(sync.pending()).toEqual([]);
    // A failing batch: the answer says so and the items wait.
    answer = () => ({ status: 503, body: { error: "maintenance" } });
    sync.syncMemory("later", "x");
    expect(await sync.drain()).toEqual({ ok: false, error: "maintenance" });
    expect(sync.pending().map((i) => i.key)).toEqual(["later"]);
    expect(sync.dropQueued()).toBe(true);
    expect(sync.pending()).toEqual([]);
  });

  it("keeps each account's queue to itself and forgets the previous account's copy", async () => {
    let user = "u1";
    answer = (s) => (s.method === "GET" && s.path === WORKSPACE_PATH ? { status: 200, body: { state: { currentProject: `/${user}` } } } : { status: 200, body: {} });
    const { sync } = make({ userId: () => user });
    expect(await sync.loadWorkspace()).toEqual({ currentProject: "/u1" });
    sync.syncMemory("user_name", "Ada");
    user = "u2";
    expect(sync.pending()).toEqual([]);
    expect(sync.accountWorkspace()).toBeNull();
    expect(await sync.loadWorkspace()).toEqual({ currentProject: "/u2" });
    user = "u1";
    expect(sync.pending().map((i) => i.value)).toEqual(["Ada"]);
  });

  it("the switch: off stops sending, on reads the account's copy", async () => {
    const { sync } = make();
    expect(sync.setOptIn(false).ok).toBe(true);
    expect(sync.report()).toMatchObject({ status: "off", off: "switched-off" });
    expect(sync.syncMemory("k", "v")).toBe(false);
    sync.setOptIn(true);
    for (let i = 0; i < 500 && !seen.length; i++) await new Promise((r) => setTimeout(r, 10));
    expect(seen.map((s) => `${s.method} ${s.path}`)).toEqual([`GET ${WORKSPACE_PATH}`]);
  });

  it.each([
    ["online", () => ({ status: 200 }), null],
    ["degraded", () => ({ status: 500 }), null],
    ["offline", () => ({ status: 200, delayMs: 3_500 }), null],
    ["offline", () => ({ status: 200 }), "http://127.0.0.1:9"],
  ] as Array<["online" | "degraded" | "offline", typeof answer, string | null]>)("checkStatus answers %s", async (expected, a, other) => {
    answer = a;
    expect(await make({ bases: [other ?? base] }).sync.checkStatus()).toBe(expected);
  }, 10_000);

  it("auto-sync sends the state on each interval and stops when asked", async () => {
    const { sync, timers } = make();
    let n = 0;
    sync.startAutoSync(() => ({ currentProject: `/w${++n}` }), 30_000);
    expect(timers.map((t) => t.ms)).toEqual([30_000]);
    timers.shift()!.fn();
    const posted = () => seen.find((s) => s.method === "POST");
    for (let i = 0; i < 500 && !posted(); i++) await new Promise((r) => setTimeout(r, 10));
    expect((posted()!.body as { currentProject: string }).currentProject).toBe("/w1");
    sync.stopAutoSync();
  });
});
