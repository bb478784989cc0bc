// @vitest-environment jsdom
// The agent's route through the account service: open only with a session,
// the conversation held to its budget, a repeated conversation answered from
// the cache, and the user's accounts asked with the trimmed text.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installAccountCloud, type AccountCloud, type RelaySession } from "../../providers/accountCloud";
import { FallbackFailed, smartRoute, smartRouteState } from "./smartRoute";

let status = 200;
let sent: any[] = [];
const withSession = (s: RelaySession | null) => installAccountCloud({ relaySession: () => s } as unknown as AccountCloud);

beforeEach(() => {
  status = 200;
  sent = [];
  vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
    sent.push(JSON.parse(String(init.body)));
    return new Response(JSON.stringify(status === 200 ? { choices: [{ message: { content: `reply ${sent.length}` } }] } : { error: "busy" }), { status });
  });
  withSession({ base: "http://127.0.0.1:9", token: "t" });
});
afterEach(() => {
  vi.unstubAllGlobals();
  installAccountCloud(null);
});

const asked: string[] = [];
const request = (messages: Array<{ role: string; content: string }>, fallback = async (p: string) => (asked.push(p), "from accounts")) => ({
  query: "hello",
  messages,
  tools: [],
  maxTokens: 4096,
  optimise: (m: any) => m,
  fallback,
});

describe("the agent's smart route", () => {
  it.each([
    ["signed out", null, null],
    ["signed in", { base: "https://a.example", token: "t" }, "open"],
    ["a plain-http server", { refused: "no" }, { refused: "no" }],
  ])("is %s → %j", (_l, session, state) => {
    withSession(session as RelaySession | null);
    expect(smartRouteState()).toEqual(state);
  });

  it("holds the conversation to its budget and answers a repeat from the cache", async () => {
    const messages = [{ role: "system", content: "sys" }, { role: "user", content: "x".repeat(40_000) }, { role: "assistant", content: "ok" }, { role: "user", content: "hello" }];
    expect(await smartRoute(request(messages))).toMatchObject({ text: "reply 1", layer: 1 });
    const body = sent[0];
    expect(body.messages[0]).toEqual({ role: "system", content: "sys" });
    expect(JSON.stringify(body.messages).length).toBeLessThan(4_500 * 4 + 500);
    expect(await smartRoute(request(messages))).toEqual({ text: "reply 1", cached: true });
    // A different conversation with the same ending is not a repeat.
    expect(await smartRoute(request([{ role: "system", content: "other" }, ...messages.slice(1)]))).toMatchObject({ text: "reply 2" });
    expect(sent).toHaveLength(2);
  });

  it("asks the user's accounts with the messages as role blocks, and says when they failed", async () => {
    status = 503;
    asked.length = 0;
    const out = await smartRoute(request([{ role: "system", content: "s" }, { role: "user", content: "hello" }]));
    expect(out).toMatchObject({ text: "from accounts", fallback: "account-manager" });
    expect(asked).toEqual(["SYSTEM:\ns\n\nUSER:\nhello"]);
    await expect(smartRoute(request([{ role: "user", content: "hello again" }], async () => Promise.reject(new Error("quota"))))).rejects.toBeInstanceOf(FallbackFailed);
  });
});
