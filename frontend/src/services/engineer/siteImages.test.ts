import { describe, expect, it } from "vitest";
import { generateOpenAiImage, imageSlots, placeholderSvg } from "./siteImages";

const KEY = "sk-test-abcdefghijklmnop1234";
const PNG_B64 = btoa(String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13));

function fakeFetch(status: number, body: unknown) {
  const calls: Array<{ url: string; init: RequestInit }> = [];
  const fetcher = (async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
  }) as unknown as typeof fetch;
  return { fetcher, calls };
}

describe("photographs from an OpenAI-compatible endpoint", () => {
  it.each([
    ["dall-e-3", { size: "1792x1024", response_format: "b64_json" }],
    ["gpt-image-1", { size: "1536x1024" }],
  ])("asks %s for one image of its size, the key only in the header", async (model, fields) => {
    const { fetcher, calls } = fakeFetch(200, { data: [{ b64_json: PNG_B64 }] });
    const bytes = await generateOpenAiImage({ apiKey: KEY, baseUrl: "http://127.0.0.1:9/v1/", model }, "a bakery at dawn", fetcher);
    expect([...bytes.slice(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect(calls[0].url).toBe("http://127.0.0.1:9/v1/images/generations");
    const sent = JSON.parse(String(calls[0].init.body));
    expect(sent).toEqual({ model, prompt: "a bakery at dawn", n: 1, ...fields });
    expect((calls[0].init.headers as Record<string, string>).authorization).toBe(`Bearer ${KEY}`);
    expect(calls[0].init.credentials).toBe("omit");
  });

  it.each([
    ["a refusal, without the key it echoes", 401, { error: { message: `Incorrect API key provided: ${KEY}` } }, /^The image service answered HTTP 401: Incorrect API key provided: \[redacted\]/],
    ["an answer without image data", 200, { data: [{ url: "https://images.example.invalid/a.png" }] }, /^The image service answered no image data\.$/],
    ["an answer that is not JSON", 200, "<html>", /^The image service answered no image data\.$/],
  ])("%s fails with a plain text", async (_n, status, body, text) => {
    const { fetcher } = fakeFetch(status, body);
    const error = await generateOpenAiImage({ apiKey: KEY, baseUrl: "http://127.0.0.1:9/v1", model: "dall-e-3" }, "x", fetcher).catch((e: Error) => e);
    expect(String((error as Error).message)).toMatch(text);
    expect(String((error as Error).message)).not.toContain(KEY);
  });
});

describe("image slots and placeholders", () => {
  it("a hero and at most three distinct sections", () => {
    expect(imageSlots("Bakery", ["About", "Services", "about", "Trust", "Call to action"]).map((s) => s.key)).toEqual(["hero", "about", "services", "trust"]);
  });

  it("a placeholder is an SVG whose text cannot break out of it", () => {
    const svg = placeholderSvg('<script>alert("x")</script>', "T & Co");
    expect(svg.startsWith("<svg ")).toBe(true);
    expect(svg).not.toContain("<script>");
    expect(svg).toContain("&lt;script&gt;");
  });
});
