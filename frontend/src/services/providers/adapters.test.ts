import { afterAll, beforeAll, describe, expect, it } from "vitest";
// @ts-expect-error -- the test server is plain JavaScript
import { startFakeProvider } from "../../../e2e/fakeProvider.mjs";
import { anthropicCall, geminiCall, oaiCompat, ollamaCall, parseProxyText, pickSmallerOllamaModel, resolveOllamaModel, type Usage } from "./adapters";
import { EMPTY_REPLY, classifyProviderError } from "./errors";

let fake: { url: string; close(): Promise<void> };
beforeAll(async () => (fake = await startFakeProvider({ models: ["llama3.2:latest", "qwen2.5-coder:7b"] })));
afterAll(() => fake.close());

type Call = (model: string, stream: boolean, usage: (u: Usage) => void) => Promise<string>;
const calls: Record<string, Call> = {
  openai: (model, stream, usageSink) => oaiCompat({ baseUrl: `${fake.url}/v1`, apiKey: "k", model, prompt: "p", onToken: stream ? () => undefined : undefined, usageSink }),
  anthropic: (model, stream, usageSink) => anthropicCall({ baseUrl: fake.url, apiKey: "k", model, prompt: "p", onToken: stream ? () => undefined : undefined, usageSink }),
  gemini: (model, stream, usageSink) => geminiCall({ baseUrl: fake.url, apiKey: "k", model, prompt: "p", onToken: stream ? () => undefined : undefined, usageSink }),
  ollama: (model, stream, usageSink) => ollamaCall({ baseUrl: fake.url, model, prompt: "p", onToken: stream ? () => undefined : undefined, usageSink }),
};

describe("every wire format against the fake provider", () => {
  const formats = Object.keys(calls);
  it.each(formats.flatMap((f) => [[f, true], [f, false]]))("%s (streamed %s) answers, with exact usage", async (format, stream) => {
    const usage: Usage[] = [];
    expect(await calls[format as string]("m1", stream as boolean, (u) => usage.push(u))).toBe("Hello from m1: p");
    expect(usage.at(-1)).toMatchObject({ exact: true, output: 4 });
  });

  it.each(formats)("%s: an empty reply is the empty-reply failure", async (format) => {
    await expect(calls[format]("empty", true, () => undefined)).rejects.toThrow(EMPTY_REPLY);
  });

  it.each(["openai", "anthropic", "gemini", "ollama"])("%s: a connection reset mid-stream is an interrupted stream", async (format) => {
    const err = await calls[format]("reset", true, () => undefined).catch((e) => e);
    expect(classifyProviderError(err.message)).toBe("STREAM_INTERRUPTED");
  });

  it.each(["openai", "ollama"])("%s: a line that is not JSON is skipped, the rest of the stream still counts", async (format) => {
    expect(await calls[format]("broken-json", true, () => undefined)).toBe("Hello from broken-json: p");
  });

  it("a 200 reply whose body is not JSON is a parse error", async () => {
    const err = await calls.openai("broken-json", false, () => undefined).catch((e) => e);
    expect(classifyProviderError(err.message)).toBe("RESPONSE_PARSE_ERROR");
  });

  it.each([
    ["gemini", true],
    ["gemini", false],
    ["anthropic", false],
    ["openai", false],
  ])("%s (streamed %s) turns tool calls into blocks", async (format, stream) => {
    const out = await calls[format]("tools", stream, () => undefined);
    expect(out).toMatch(/^<tool_call>\n\{"tool":"ReadFile","args":\{"path":"src\/main\.ts"\}\}\n<\/tool_call>$/);
  });
});

describe("reply shapes", () => {
  it.each([
    [{ _text: "a" }, "a"],
    [{ content: [{ type: "text", text: "x" }, { type: "text", text: "y" }] }, "xy"],
    [{ choices: [{ message: { content: "c", function_call: { name: "f", arguments: "{bad" } } }] }, 'c\n\n<tool_call>\n{"tool":"f","args":{"raw":"{bad"}}\n</tool_call>'],
    [{ candidates: [{ content: { parts: [{ text: "g" }, { functionCall: { name: "h", args: { a: 1 } } }] } }] }, 'g\n\n<tool_call>\n{"tool":"h","args":{"a":1}}\n</tool_call>'],
  ])("%j", (reply, text) => expect(parseProxyText(reply)).toBe(text));
});

describe("local Ollama models", () => {
  const installed = [
    { name: "codellama:13b", size: 7.4e9 },
    { name: "phi3:mini", size: 2.2e9 },
    { name: "llama3.2:latest", size: 2.0e9 },
    { name: "other:1b", size: 1.0e9 },
  ];
  it.each([
    ["llama3.2:latest", "llama3.2:latest"],
    ["llama3.2", "llama3.2:latest"],
    ["unknown", "codellama:13b"],
  ])("%s resolves to %s", (wanted, got) => expect(resolveOllamaModel(wanted, installed)).toBe(got));

  it.each([
    ["model requires more system memory (9 GiB) than is available (3.5 GiB)", "phi3:mini"],
    ["than is available (2200 MiB)", "other:1b"],
    ["than is available (1 MB)", null],
    ["no size given", null],
  ])("after %j tries %s", (message, next) => expect(pickSmallerOllamaModel("codellama:13b", installed, message)).toBe(next));
});

describe("Copilot", () => {
  it.each([
    ["gho_good-token-123", null, "Hello from llama3.2:latest: p"],
    ["gho_pat-rejected-123", "Copilot auth failed  -  token rejected. Run: gh auth login --web  then  gh auth token  and use the gho_... token.", null],
    ["gho_fail-403-123", /^Copilot access denied \(403\)\. Your GitHub account\/token is valid/, null],
    ["gho_unsupported-model-1", "Copilot model negotiation failed. Open Accounts > Copilot and re-test after refreshing GitHub token.", null],
  ])("with %s", async (token, error, text) => {
    const { copilotCall } = await import("./adapters");
    const run = copilotCall({ baseUrl: `${fake.url}/v1`, apiKey: token, model: "gpt-4o", prompt: "p" });
    if (error) await expect(run).rejects.toThrow(error);
    else expect(await run).toBe(text);
  });

  it.each([
    ["gpt-4o", ["gpt-4o", "x"], "gpt-4o"],
    ["gpt-4.1", ["o1-mini", "gpt-4o"], "gpt-4o"],
    ["gpt-4.1", ["zzz"], "zzz"],
    ["gpt-4.1", [], "gpt-4o"],
    ["gpt-4o-mini", [], "gpt-4o-mini"],
  ])("%s with models %j is sent as %s", async (preferred, listed, sent) => {
    const { pickCopilotModel } = await import("./adapters");
    expect(pickCopilotModel(preferred, listed)).toBe(sent);
  });
});
