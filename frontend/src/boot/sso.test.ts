import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeServer } from "../services/connectors/fakeServer.test-support";
import { isAllowedSsoTarget, startCorvantaSSO, type AccountService, type SsoConfig } from "./sso";

let api: Awaited<ReturnType<typeof fakeServer>>;
let slow: (() => void) | null = null;
beforeAll(async () => {
  api = await fakeServer(async (req) => {
    if (req.headers.authorization === "Bearer slow") await new Promise<void>((r) => (slow = r));
    return req.headers.authorization === "Bearer expired" ? { status: 401, body: { error: "expired" } } : { body: { id: "u1" } };
  });
});
afterAll(() => api.close());

const config = (): SsoConfig => ({ appHost: "app.corvanta.example", siteHost: "zemora.example", apiBase: api.url });
const page = (redirect: string, client = "corvanta") => new URL(`https://zemora.example/?sso_client=${client}&redirect_uri=${encodeURIComponent(redirect)}`);

function account(token: string | null, isGuest = false) {
  const listeners = new Set<() => void>();
  const state = { token, isGuest };
  const service: AccountService = { current: () => ({ ...state }), subscribe: (l) => (listeners.add(l), () => void listeners.delete(l)) };
  return { service, set: (t: string | null) => ((state.token = t), listeners.forEach((l) => l())) };
}
const until = async (ok: () => boolean) => {
  for (let i = 0; i < 200 && !ok(); i++) await new Promise((r) => setTimeout(r, 10));
};

describe("the single-sign-on hand-off", () => {
  it.each([
    ["https://app.corvanta.example/", true],
    ["https://app.corvanta.example/index-stage-beta-2.html", true],
    ["https://zemora.example/corvanta/index.html", true],
    ["https://zemora.example/other/", false],
    ["https://app.corvanta.example/?next=1", false],
    ["https://app.corvanta.example:8443/", false],
    ["https://u:p@app.corvanta.example/", false],
    ["http://app.corvanta.example/", false],
    ["https://app.corvanta.example/index-stage-Beta.html", false],
  ])("%s is allowed: %s", (target, ok) => expect(isAllowedSsoTarget(target, config())).toBe(ok));

  it("hands a checked session over once, and waits for a sign-in", async () => {
    const a = account(null);
    const went: string[] = [];
    startCorvantaSSO(page("https://app.corvanta.example/"), a.service, config(), (t) => went.push(t));
    a.set("tok en");
    await until(() => went.length > 0);
    a.set("tok en");
    await new Promise((r) => setTimeout(r, 50));
    expect(went).toEqual(["https://app.corvanta.example/#sso_token=tok%20en"]);
  });

  it.each([
    ["a redirect with a query", page("https://app.corvanta.example/?x=1"), "good"],
    ["another client", page("https://app.corvanta.example/", "other"), "good"],
    ["a guest", page("https://app.corvanta.example/"), null],
    ["a session the service refuses", page("https://app.corvanta.example/"), "expired"],
  ])("%s hands nothing over", async (_n, where, token) => {
    api.clear();
    const went: string[] = [];
    startCorvantaSSO(where, account(token ?? "g", token === null).service, config(), (t) => went.push(t));
    await new Promise((r) => setTimeout(r, 80));
    expect(went).toEqual([]);
  });

  it("a token that changes during the check is checked again, and only the new one is handed over", async () => {
    const a = account("slow");
    const went: string[] = [];
    startCorvantaSSO(page("https://app.corvanta.example/"), a.service, config(), (t) => went.push(t));
    await until(() => slow !== null);
    a.set("fresh");
    slow!();
    await until(() => went.length > 0);
    expect(went).toEqual(["https://app.corvanta.example/#sso_token=fresh"]);
  });
});
