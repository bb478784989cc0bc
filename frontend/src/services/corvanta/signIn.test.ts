import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeServer } from "../connectors/fakeServer.test-support";
import { parseSignInQuery, signInController, signInTargets, TIMED_OUT, type SignInView } from "./signIn";

const CC = "a".repeat(43);
let api: Awaited<ReturnType<typeof fakeServer>>;
let slow = false;

beforeAll(async () => {
  api = await fakeServer(async (r) => {
    if (slow) await new Promise((ok) => setTimeout(ok, 300));
    const body = r.body ? JSON.parse(r.body) : {};
    if (r.path === "/auth/login") return body.password === "right" ? { body: { token: "session-1", user: { email: body.email } } } : { status: 401, body: { error: "Wrong email or password." } };
    if (r.path === "/api/core/link-token") return r.headers.authorization === "Bearer session-1" ? { body: { linkToken: `link for ${body.audience}` } } : { status: 401, body: {} };
    return { status: 404, body: {} };
  });
});
afterAll(() => api.close());
beforeEach(() => {
  api.clear();
  slow = false;
});

function page(search: string, extra: { timeoutMs?: number } = {}) {
  const targets = signInTargets({ zemra: "https://app.example/auth/callback.html" });
  const views: SignInView[] = [];
  const went: string[] = [];
  const opened: string[] = [];
  const timers: (() => void)[] = [];
  const ctl = signInController(parseSignInQuery(search, targets), {
    fetchImpl: fetch,
    apiBase: api.url,
    navigate: (h) => void went.push(h),
    open: (h) => void opened.push(h),
    setTimer: (fn) => void timers.push(fn),
    android: false,
    render: (v) => void views.push(v),
    ...extra,
  });
  return { ctl, views, went, opened, timers, last: () => views[views.length - 1] };
}

describe("the unified sign-in page", () => {
  it.each([
    [`?cc=${CC}`, true, "Corvanta"],
    [`?cc=${CC}&target=ZEMRA`, true, "Zemora"],
    ["?cc=short", false, "Corvanta"],
    [`?cc=${"a".repeat(42)}!`, false, "Corvanta"],
  ])("query %s", (search, valid, name) => {
    const q = parseSignInQuery(search, signInTargets({ zemra: "https://x" }));
    expect([q.valid, q.target.name]).toEqual([valid, name]);
  });

  it("refuses an invalid challenge and sends nothing", async () => {
    const p = page("?cc=bad");
    await p.ctl.email("a@b.c", "right");
    expect(p.last().error).toBe("Invalid sign-in request. Please return to Corvanta and try again.");
    expect(api.seen).toHaveLength(0);
  });

  it("signs in by e-mail and opens the web target's callback with the link token, not the session", async () => {
    const p = page(`?cc=${CC}&target=code`);
    await p.ctl.email("  Ada@Example.ORG ", "right");
    expect(JSON.parse(api.seen[0].body)).toEqual({ email: "ada@example.org", password: "right" });
    expect(JSON.parse(api.seen[1].body)).toEqual({ audience: "zemra", challenge: CC });
    expect(p.last().status).toBe("Signed in as ada@example.org. Opening Zemora…");
    expect(p.views.some((v) => v.clearPassword)).toBe(true);
    p.timers.forEach((t) => t());
    expect(p.went).toEqual(["https://app.example/auth/callback.html#zem_link=link%20for%20zemra"]);
    expect(p.went.join()).not.toContain("session-1");
  });

  it("returns to the mobile app through its schemes", async () => {
    const p = page(`?cc=${CC}`);
    await p.ctl.email("a@b.c", "right");
    expect(p.last().status).toBe("Signed in as a@b.c. Tap Open Corvanta below.");
    expect(p.last().success?.links.map((l) => l.href)).toEqual([
      "rerudedi://auth?zem_link=link%20for%20elvy-mobile#zem_link=link%20for%20elvy-mobile",
      "zemra://auth?zem_link=link%20for%20elvy-mobile#zem_link=link%20for%20elvy-mobile",
    ]);
    expect(p.opened).toHaveLength(1);
  });

  it("shows the service's error text", async () => {
    const p = page(`?cc=${CC}`);
    await p.ctl.email("a@b.c", "wrong");
    expect(p.last().error).toBe("Wrong email or password.");
  });

  it("times out slow requests with the retry text", async () => {
    slow = true;
    const p = page(`?cc=${CC}`, { timeoutMs: 50 });
    await p.ctl.email("a@b.c", "right");
    expect(p.last().error).toBe(TIMED_OUT);
  });

  it("a newer attempt supersedes an older one", async () => {
    slow = true;
    const p = page(`?cc=${CC}`);
    const first = p.ctl.email("a@b.c", "wrong");
    const second = p.ctl.email("a@b.c", "right");
    await Promise.all([first, second]);
    expect(p.last().error).toBe("");
    expect(p.last().status).toBe("Signed in as a@b.c. Tap Open Corvanta below.");
  });
});
