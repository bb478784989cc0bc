import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { groundingText, searchWith } from "./webSearch";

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
