// @vitest-environment jsdom
import { createServer, type Server } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installAccountSessionService, type SessionState } from "../session";
import { listDiagnostics, postCorvantaDiagnostic, readSharedDiagnostics, recordDiagnostic, subscribeDiagnostics } from "./diagnostics";
import { createIdleManager, postIdleState } from "./idleManager";

// A loopback stand-in for the product API.
let server: Server;
let reply: { status: number; body: string; delayMs?: number } = { status: 200, body: "[]" };
const seen: Array<{ method: string; url: string; auth: string; body: string; cache: string }> = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      seen.push({ method: req.method ?? "", url: req.url ?? "", auth: String(req.headers.authorization ?? ""), body, cache: String(req.headers["cache-control"] ?? "") });
      setTimeout(() => {
        res.writeHead(reply.status, { "content-type": "application/json" });
        res.end(reply.body);
      }, reply.delayMs ?? 0);
    });
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", () => ok()));
  window.__ZEMORA_CONFIG__ = { apiBase: `http://127.0.0.1:${(server.address() as { port: number }).port}` };
});
afterAll(() => new Promise<void>((ok) => server.close(() => ok())));

let state: SessionState = { status: "signed-in", profile: { id: "local", name: "Local", isGuest: true } };
const listeners = new Set<(s: SessionState) => void>();
const signIn = (next: SessionState) => {
  state = next;
  listeners.forEach((l) => l(next));
};

beforeEach(() => {
  localStorage.clear();
  seen.length = 0;
  reply = { status: 200, body: "[]" };
  state = { status: "signed-in", profile: { id: "local", name: "Local", isGuest: true } };
  installAccountSessionService({ current: () => state, subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) });
});

describe("idle posts", () => {
  it.each([
    ["no stored token", null, false, []],
    ["a stored token", "tok-1", true, [{ method: "POST", url: "/api/idle", auth: "Bearer tok-1", body: '{"state":"idle"}' }]],
  ])("%s", async (_label, token, sent, requests) => {
    if (token) localStorage.setItem("zem-auth-token", token);
    expect(await postIdleState("idle")).toBe(sent);
    expect(seen.map(({ method, url, auth, body }) => ({ method, url, auth, body }))).toEqual(requests);
  });

  it("a failing server changes nothing for the page", async () => {
    localStorage.setItem("zem-auth-token", "tok");
    reply = { status: 500, body: "{}" };
    expect(await postIdleState("active")).toBe(false);
  });

  it("the manager posts idle after the quiet time and active on the next key", () => {
    vi.useFakeTimers();
    const posted: string[] = [];
    const idle = createIdleManager(window, 1000, (s) => posted.push(s));
    vi.advanceTimersByTime(1001);
    window.dispatchEvent(new KeyboardEvent("keydown"));
    window.dispatchEvent(new KeyboardEvent("keydown"));
    expect(posted).toEqual(["idle", "active"]);
    idle.stop();
    vi.useRealTimers();
  });
});

describe("diagnostic scopes", () => {
  it("a run id started signed out does not write into an account, and the list follows the sign-in", () => {
    const lists: number[] = [];
    const off = subscribeDiagnostics((r) => lists.push(r.length));
    expect(recordDiagnostic({ source: "agent", stage: "trace-result", outcome: "passed", runId: "run-a" })).not.toBeNull();
    signIn({ status: "signed-in", profile: { id: "u/1", name: "U" } });
    expect(lists.at(-1)).toBe(0);
    expect(recordDiagnostic({ source: "agent", stage: "trace-result", outcome: "failed", runId: "run-a" })).toBeNull();
    expect(recordDiagnostic({ source: "agent", stage: "trace-result", outcome: "failed", runId: "run-b" })).not.toBeNull();
    expect(listDiagnostics().map((r) => r.runId)).toEqual(["run-b"]);
    off();
  });
});

describe("shared diagnostics", () => {
  it("reads without caching, keeps known sources with a numeric time and marks them reported", async () => {
    localStorage.setItem("zem-auth-token", "tok-2");
    reply = {
      status: 200,
      body: JSON.stringify({ records: [{ source: "agent", stage: "s", outcome: "passed", at: 5 }, { source: "nosuch", at: 1 }, { source: "vault", at: "x" }, { source: "memory", at: "7" }] }),
    };
    const records = await readSharedDiagnostics();
    expect(records.map((r) => [r.source, r.at, r.reported])).toEqual([["agent", 5, true], ["memory", 7, true]]);
    expect(seen[0]).toMatchObject({ method: "GET", url: "/api/core/diagnostics", auth: "Bearer tok-2" });
  });

  it("a failed read says so", async () => {
    localStorage.setItem("zem-auth-token", "tok");
    reply = { status: 503, body: "{}" };
    await expect(readSharedDiagnostics()).rejects.toThrow("Diagnostics sync HTTP 503");
  });

  it.each([
    ["a run id of this scope", true, "passed", true],
    ["a run id never seen here", false, "passed", false],
    ["an unknown outcome", true, "done", false],
  ])("posting the paired app's stage: %s", async (_label, known, outcome, sent) => {
    localStorage.setItem("zem-auth-token", "tok");
    if (known) recordDiagnostic({ source: "corvanta", stage: "boot", outcome: "started", runId: "run-c" });
    expect(await postCorvantaDiagnostic({ runId: "run-c", stage: "loaded", outcome })).toBe(sent);
    const posts = seen.filter((r) => r.method === "POST");
    expect(posts.length).toBe(sent ? 1 : 0);
    if (sent) expect(JSON.parse(posts[0].body)).toEqual({ source: "corvanta", runId: "run-c", stage: "loaded", outcome, device: "Web", version: "2.50.4" });
  });
});
