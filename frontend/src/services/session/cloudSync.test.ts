// The cloud sync against a fake account server on loopback.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { accountRequest, type RequestDeps } from "../auth/request";
import { BATCH_GAP_MS, CloudSync, MEMORY_PATH, QUEUE_KEY, RETRY_MS, SYNC_FAILED, WORKSPACE_PATH, type CloudSyncDeps } from "./cloudSync";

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

function make(o: { token?: string | null; isGuest?: boolean; bases?: string[] } = {}) {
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
    session: () => ({ token, isGuest: o.isGuest ?? false }),
    configured: () => (o.bases ?? [base]).length > 0,
    warn: (...a) => void warned.push(a),
    setTimer: (fn, ms) => (timers.push({ fn, ms }), timers.length),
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
    expect(seen[0]).toMatchObject({ method: "POST", path: WORKSPACE_PATH, auth: "Bearer tok-123456789012" });
    const body = seen[0].body as { openFiles: string[]; recentFiles: string[]; preferences: Record<string, string> };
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
    for (let i = 0; i < 500 && !seen.length; i++) await new Promise((r) => setTimeout(r, 10));
    expect((seen[0].body as { currentProject: string }).currentProject).toBe("/w1");
    sync.stopAutoSync();
  });
});
