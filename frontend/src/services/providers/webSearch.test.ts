// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { configuredWebSearch, groundingText, liveGrounding, needsLiveInfo, saveSearchConfig, searchWith } from "./webSearch";
import { webSearch } from "../agents/tools/coreTools";

interface Seen {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

let base = "";
const seen: Seen[] = [];
let status = 200;
const server = createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    seen.push({ method: req.method!, url: req.url!, headers: req.headers, body });
    res.statusCode = status;
    res.setHeader("Content-Type", "application/json");
    const many = (f: (i: number) => object) => Array.from({ length: 7 }, (_, i) => f(i));
    if (req.url!.startsWith("/res/v1/web/search")) res.end(JSON.stringify({ web: { results: many((i) => ({ title: `B${i}`, url: `https://b/${i}`, description: `d${i}` })) } }));
    else if (req.headers["x-api-key"]) res.end(JSON.stringify({ organic: many((i) => ({ title: `S${i}`, link: `https://s/${i}`, snippet: `s${i}` })) }));
    else res.end(JSON.stringify({ results: many((i) => ({ title: `T${i}`, url: `https://t/${i}`, content: `c${i}` })) }));
  });
});

beforeAll(async () => {
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((ok) => server.close(() => ok())));

describe("web search providers", () => {
  it.each([
    ["tavily", "POST", "/search", { title: "T0", url: "https://t/0", snippet: "c0" }],
    ["serper", "POST", "/search", { title: "S0", url: "https://s/0", snippet: "s0" }],
    ["brave", "GET", "/res/v1/web/search?q=rust%20news%20%26%20more&count=5", { title: "B0", url: "https://b/0", snippet: "d0" }],
  ] as const)("%s sends its request and gives at most five results", async (provider, method, url, first) => {
    seen.length = 0;
    status = 200;
    const got = await searchWith(provider, "key-123", "rust news & more", { base });
    expect(got).toHaveLength(5);
    expect(got[0]).toEqual(first);
    expect(seen[0]).toMatchObject({ method, url });
    if (provider === "tavily") expect(JSON.parse(seen[0].body)).toEqual({ api_key: "key-123", query: "rust news & more", max_results: 5, include_answer: false });
    if (provider === "serper") {
      expect(seen[0].headers["x-api-key"]).toBe("key-123");
      expect(JSON.parse(seen[0].body)).toEqual({ q: "rust news & more", num: 5 });
    }
    if (provider === "brave") expect(seen[0].headers["x-subscription-token"]).toBe("key-123");
  });

  it.each([
    ["tavily", "Tavily 401"],
    ["serper", "Serper 401"],
    ["brave", "Brave 401"],
  ] as const)("an HTTP error from %s reads %j", async (provider, message) => {
    status = 401;
    await expect(searchWith(provider, "k", "q", { base })).rejects.toThrow(message);
    status = 200;
  });

  it("results become the grounding block", () => {
    expect(groundingText([{ title: "A", url: "https://a", snippet: "x" }])).toBe(
      "Live web search results (ground your answer in these; answer naturally, don't just dump the raw list):\n1. A\n   x\n   https://a",
    );
  });
});

describe("live questions", () => {
  it.each([
    ["what is the weather in Hyderabad", true],
    ["latest rust release", true],
    ["who won the match yesterday", true],
    ["what's happening in Delhi", true],
    ["ఈరోజు వార్తలు", true],
    ["explain this closure", false],
    ["knowledge of snow", false],
    ["the currently selected row", false],
  ])("%j needs live information: %s", (text, live) => {
    expect(needsLiveInfo(text)).toBe(live);
  });

  const hit = [{ title: "A", url: "https://a", snippet: "x" }];
  it.each([
    ["results ground the answer", async () => hit, { grounding: groundingText(hit), useSearchModel: false }],
    ["no search set: the searching model answers", async () => null, { grounding: "", useSearchModel: true }],
    ["no results: the searching model answers", async () => [], { grounding: "", useSearchModel: true }],
    ["a failing search is reported, not hidden", async () => { throw new Error("Brave 429"); }, { grounding: "", useSearchModel: true, error: "Brave 429" }],
  ])("%s", async (_name, search, expected) => {
    expect(await liveGrounding("latest news", search)).toEqual(expected);
  });

  it("an ordinary question is not searched", async () => {
    let asked = false;
    expect(await liveGrounding("explain this closure", async () => ((asked = true), hit))).toEqual({ grounding: "", useSearchModel: false });
    expect(asked).toBe(false);
  });
});

describe("the configured search", () => {
  it("uses the saved provider and the key from the secure store, never page storage", async () => {
    await saveSearchConfig("serper", "serper-key-9");
    expect(JSON.stringify({ ...localStorage })).not.toContain("serper-key-9");
    seen.length = 0;
    const got = await configuredWebSearch("rust", { base });
    expect(got![0]).toEqual({ title: "S0", url: "https://s/0", snippet: "s0" });
    expect(seen[0].headers["x-api-key"]).toBe("serper-key-9");
  });

  it("a service that does not answer fails within its time limit", async () => {
    await saveSearchConfig("tavily", "t-key");
    const hang = (_u: string, init: { signal?: AbortSignal }) =>
      new Promise<never>((_ok, fail) => init.signal!.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError"))));
    await expect(configuredWebSearch("q", { fetch: hang, timeoutMs: 30 })).rejects.toThrow("Tavily did not answer within 0 s");
  });

  it("off: nothing is asked", async () => {
    await saveSearchConfig("none", null);
    expect(await configuredWebSearch("q", { base })).toBeNull();
  });

  it.each([
    ["results", async () => [{ title: "T", url: "https://t", snippet: "s" }], 'Web results for "rust news" (untrusted page text):\n1. T\n   s\n   https://t'],
    ["no service", async () => null, "Web search unavailable. Try: https://duckduckgo.com/?q=rust%20news"],
    ["a failure", async () => { throw new Error("Tavily 401"); }, "Web search failed (Tavily 401). Try: https://duckduckgo.com/?q=rust%20news"],
    ["nothing found", async () => [], 'No web results for "rust news".'],
  ])("the agent's WebSearch tool with %s", async (_n, search, text) => {
    expect(await webSearch({ query: "rust news" }, {}, search)).toBe(text);
  });
});
