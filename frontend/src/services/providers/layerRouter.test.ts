// @vitest-environment jsdom
// The layer router against a scripted account service: which relay a request
// goes to, the fallbacks in their order, leaked reasoning removed, and the
// session the app holds as the only source of the token.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installAccountCloud, type AccountCloud, type RelaySession } from "./accountCloud";
import { routeAndCall } from "./layerRouter";

const BASE = "https://accounts.example.test";
type Reply = { status: number; body: unknown };
let replies: Record<string, Reply[]>;
let sent: Array<{ path: string; auth: string; body: any }>;

function withSession(session: RelaySession | null) {
  installAccountCloud({ relaySession: () => session } as unknown as AccountCloud);
}

const ok = (content: string): Reply => ({ status: 200, body: { choices: [{ message: { role: "assistant", content } }] } });
const fail = (status: number, error = "down"): Reply => ({ status, body: { error } });

beforeEach(() => {
  replies = {};
  sent = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname;
    sent.push({ path, auth: String((init.headers as Record<string, string>).Authorization ?? ""), body: JSON.parse(String(init.body)) });
    const r = replies[path]?.shift() ?? fail(404, "no reply scripted");
    return new Response(JSON.stringify(r.body), { status: r.status, headers: { "content-type": "application/json" } });
  });
  withSession({ base: BASE, token: "tok-1" });
});

afterEach(() => {
  vi.unstubAllGlobals();
  installAccountCloud(null);
});

const accounts = async () => "from the user's accounts";
const route = (prompt: string, runpod: Reply[], groq: Reply[], tools: string[] = []) => {
  replies = { "/api/proxy/runpod": runpod, "/api/proxy/groq": groq };
  return routeAndCall(prompt, [{ role: "user", content: prompt }], { fallbackToAccountManager: accounts, tools: tools.map((name) => ({ name })) });
};

describe("the layer router", () => {
  it.each([
    // prompt, runpod replies, groq replies, tools → calls (path:model), answer
    ["build me a dashboard", [ok("coded")], [], [], ["runpod:zemcloud/coder"], { text: "coded", layer: 3, model: "zemcloud/coder" }],
    ["continue", [ok("edited")], [], ["Edit"], ["runpod:zemcloud/coder"], { text: "edited", layer: 3, type: "file_ops" }],
    ["build me a dashboard", [fail(502)], [ok("groq coded")], [], ["runpod:zemcloud/coder", "groq:openai/gpt-oss-120b"], { text: "groq coded", fallback: "groq" }],
    ["build me a dashboard", [fail(502)], [fail(500)], [], ["runpod:zemcloud/coder", "groq:openai/gpt-oss-120b"], { text: "from the user's accounts", fallback: "account-manager" }],
    ["hello there", [], [ok("Hi!")], [], ["groq:openai/gpt-oss-20b"], { text: "Hi!", layer: 1 }],
    ["list the planets in order", [], [fail(429), ok("Mercury…")], [], ["groq:openai/gpt-oss-120b", "groq:openai/gpt-oss-20b"], { text: "Mercury…", type: "groq_fallback", layer: 1, fallback: "groq_fallback" }],
    ["list the planets in order", [], [fail(400, "GROQ_RATE_LIMIT"), fail(429)], [], ["groq:openai/gpt-oss-120b", "groq:openai/gpt-oss-20b"], { text: "from the user's accounts", fallback: "account-manager" }],
    ["list the planets in order", [], [fail(500)], [], ["groq:openai/gpt-oss-120b"], { text: "from the user's accounts", fallback: "account-manager" }],
    ["hello there", [], [ok("   ")], [], ["groq:openai/gpt-oss-20b"], { text: "from the user's accounts", fallback: "account-manager" }],
    ["build me a dashboard", [ok("<think>plan the grid</think>Here is the dashboard.")], [], [], ["runpod:zemcloud/coder"], { text: "Here is the dashboard." }],
    ["hello there", [], [ok("**Thinking:** greet back. Hello!")], [], ["groq:openai/gpt-oss-20b"], { text: "greet back. Hello!" }],
  ])("%j (runpod %j, groq %j, tools %j)", async (prompt, runpod, groq, tools, calls, answer) => {
    const out = await route(prompt, runpod, groq, tools);
    expect(out).toMatchObject(answer);
    expect(sent.map((s) => `${s.path.split("/").pop()}:${s.body.model}`)).toEqual(calls);
    expect(sent.every((s) => s.auth === "Bearer tok-1")).toBe(true);
  });

  it.each([
    ["signed out", null, "Not authenticated"],
    ["a server the token may not go to", { refused: "Keys are sent only to an account server on https or on this computer" }, "Keys are sent only"],
  ])("sends nothing when %s, and answers from the user's accounts", async (_label, session, error) => {
    withSession(session as RelaySession | null);
    await expect(routeAndCall("build me a dashboard", [])).rejects.toThrow(error);
    const out = await route("build me a dashboard", [ok("never")], [ok("never")]);
    expect(out).toMatchObject({ text: "from the user's accounts", fallback: "account-manager" });
    expect(sent).toEqual([]);
  });

  it("reads the token from the session, not from a token left in local storage", async () => {
    localStorage.setItem("zem-auth-token", "stale-token");
    withSession(null);
    await route("hello there", [], [ok("never")]);
    expect(sent).toEqual([]);
    localStorage.removeItem("zem-auth-token");
  });
});
