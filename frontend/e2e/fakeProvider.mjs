// A fake AI provider on loopback for the front end's tests. It speaks four
// wire formats — OpenAI-compatible chat completions, Anthropic messages,
// Gemini generateContent / streamGenerateContent?alt=sse, Ollama's NDJSON
// chat — and picks a scenario from the model name (or the key):
//
//   fail-429[-<secs>]   429 with "retry-after" (default 30)
//   quota               429 whose body says credit_balance_exhausted
//   fail-402 | fail-401 | fail-403 | fail-500 | fail-503
//   gone                model not found (404, model_not_found)
//   empty               a reply with no text
//   broken-json         a 200 reply whose body is not JSON (or a bad stream line)
//   slow[-<ms>]         each streamed chunk waits (default 200 ms)
//   tools               the reply is tool calls only, split across chunks
//   reset               the connection drops in the middle of the stream
//   pat-rejected        401: personal access tokens are not supported (Copilot)
//   unsupported-model   400: model_not_supported
//   anything else       an echo: "Hello from <model>: <last words of the prompt>"
//
// Every request is logged (method, path, query, headers, parsed body, and
// `aborted` when the client closed it before the reply was complete).
//
//   const fake = await startFakeProvider({ port: 0 });
//   fake.url; fake.requests; fake.clear(); await fake.close();
//
// A scripted reply queue serves agent loops: each chat request (any of the
// four formats) takes the next entry as its reply text (streamed word by word when
// the request streams); an entry may be a function of the request body
// (and may return a promise) or an object { text, chunkDelayMs } whose words
// stream that much apart, and an empty queue falls back to the scenarios
// above.
//
//   fake.script(['<tool_call>{"tool":"Read","args":{"path":"a.ts"}}</tool_call>', "Done."]);
//   fake.pending(); // entries not yet served
//
// Run alone: `node e2e/fakeProvider.mjs` (port from FAKE_PROVIDER_PORT).
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { crc32, deflateSync } from "node:zlib";
import { fileURLToPath } from "node:url";

function scenario(model, key) {
  const text = `${model ?? ""} ${key ?? ""}`;
  const m = /(fail-429(?:-\d+)?|fail-40[123]|fail-50\d|quota|gone|empty|broken-json|slow(?:-\d+)?|tools|reset|pat-rejected|unsupported-model)/.exec(text);
  return m ? m[1] : "echo";
}

function promptOf(body) {
  const last = (arr) => (Array.isArray(arr) && arr.length ? arr[arr.length - 1] : null);
  const content = last(body?.messages)?.content ?? last(body?.contents)?.parts ?? "";
  const flat = Array.isArray(content) ? content.map((p) => p?.text ?? "").join(" ") : String(content);
  return flat.slice(-60);
}

// The images a request carries, in whichever of the four formats it came:
// OpenAI-compatible "image_url" data URLs, Anthropic "image" source blocks,
// Gemini "inline_data" parts, Ollama "images" lists (bare base64).
export function requestImages(body) {
  const found = [];
  for (const m of Array.isArray(body?.messages) ? body.messages : []) {
    for (const b of Array.isArray(m?.content) ? m.content : []) {
      const url = b?.type === "image_url" ? /^data:([^;]+);base64,(.*)$/s.exec(String(b.image_url?.url ?? "")) : null;
      if (url) found.push({ format: "image_url", mime: url[1], data: url[2] });
      if (b?.type === "image" && b.source?.type === "base64") found.push({ format: "anthropic", mime: b.source.media_type, data: b.source.data });
    }
    for (const data of Array.isArray(m?.images) ? m.images : []) found.push({ format: "ollama", mime: "", data: String(data) });
  }
  for (const c of Array.isArray(body?.contents) ? body.contents : [])
    for (const p of Array.isArray(c?.parts) ? c.parts : []) if (p?.inline_data) found.push({ format: "inline_data", mime: p.inline_data.mime_type, data: p.inline_data.data });
  return found;
}

// A real PNG of one colour for the image requests: writes it and answers
// its bytes in base64, as the provider should receive them.
export function writePng(path, { width = 2, height = 2, rgb = [255, 0, 0] } = {}) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), data])) >>> 0);
    return Buffer.concat([len, Buffer.from(type), data, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.concat(Array.from({ length: height }, () => Buffer.from([0, ...Array.from({ length: width }, () => rgb).flat()])));
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
  writeFileSync(path, png);
  return png.toString("base64");
}

export function replyWords(model, prompt) {
  return `Hello from ${model}: ${prompt}`.split(/(?<= )/);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "*",
  "access-control-allow-methods": "GET, POST, OPTIONS",
  "access-control-expose-headers": "retry-after, x-ratelimit-reset, x-ratelimit-reset-requests",
};

function errorFor(kind, format) {
  const wrap = (status, message, extra = {}) => ({ status, body: format === "anthropic" ? { type: "error", error: { type: extra.code ?? "error", message } } : { error: { message, code: extra.code ?? null, ...extra } } });
  if (kind.startsWith("fail-429")) {
    const secs = Number(kind.split("-")[2] ?? 30);
    return { ...wrap(429, "Rate limit reached for requests", { code: "rate_limit_exceeded" }), headers: { "retry-after": String(secs) } };
  }
  if (kind === "quota") return wrap(429, "You exceeded your current quota: credit balance exhausted", { code: "credit_balance_exhausted" });
  if (kind === "fail-402") return wrap(402, "Payment required: insufficient credits");
  if (kind === "fail-401") return wrap(401, "Incorrect API key provided", { code: "invalid_api_key" });
  if (kind === "fail-403") return wrap(403, "This key may not use this model");
  if (kind.startsWith("fail-5")) return wrap(Number(kind.slice(5)), "The server had an error while processing your request");
  if (kind === "pat-rejected") return wrap(401, "Personal access tokens are not supported for this endpoint");
  if (kind === "unsupported-model") return wrap(400, "The requested model is not supported", { code: "model_not_supported" });
  if (kind === "gone") return wrap(404, "The model does not exist (model_not_found)", { code: "model_not_found" });
  return null;
}

export async function startFakeProvider(options = {}) {
  const requests = [];
  const queue = [];
  // The next scripted reply as words, or null when the queue is empty.
  async function scripted(body) {
    if (!queue.length) return null;
    const next = queue.shift();
    const got = typeof next === "function" ? await next(body) : next;
    const paced = got && typeof got === "object";
    const words = String((paced ? got.text : got) ?? "").split(/(?<= )/).filter((w) => w !== "");
    if (paced) words.chunkDelayMs = Number(got.chunkDelayMs) || 0;
    return words;
  }
  const sockets = new Set();
  const port = options.port ?? Number(process.env.FAKE_PROVIDER_PORT ?? 0);
  const host = options.host ?? "127.0.0.1";
  const models = options.models ?? ["fake-model", "gpt-4o-mini", "llama3.2"];

  const server = createServer((req, res) => {
    let raw = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (raw += c));
    req.on("end", () => void handle(req, res, raw).catch((e) => {
      if (!res.headersSent) res.writeHead(500, CORS);
      res.end(String(e?.message ?? e));
    }));
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });

  const send = (res, status, body, headers = {}) => {
    res.writeHead(status, { "content-type": "application/json", ...CORS, ...headers });
    res.end(typeof body === "string" ? body : JSON.stringify(body));
  };

  async function stream(res, type, lines, kind, chunkDelayMs) {
    res.writeHead(200, { "content-type": type, "cache-control": "no-store", ...CORS });
    res.flushHeaders();
    const delay = kind.startsWith("slow") ? Number(kind.split("-")[1] ?? 200) : chunkDelayMs ?? options.chunkDelayMs ?? 0;
    for (let i = 0; i < lines.length; i++) {
      if (kind === "reset" && i === Math.floor(lines.length / 2)) {
        // Let what was written reach the client first.
        await sleep(30);
        res.socket?.destroy();
        return;
      }
      if (delay) await sleep(delay);
      // Nothing more to write to a client that went away.
      if (res.destroyed) return;
      res.write(lines[i]);
    }
    res.end();
  }

  async function handle(req, res, raw) {
    const url = new URL(req.url, `http://${host}`);
    let body = null;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      body = raw;
    }
    if (req.method === "OPTIONS") {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    const entry = { method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers, body, at: Date.now() };
    requests.push(entry);
    // The client went away before the whole reply was written (a Stop).
    res.on("close", () => {
      if (!res.writableFinished) entry.aborted = true;
    });
    const bearer = String(req.headers.authorization ?? "").replace(/^Bearer\s+/i, "");
    const key = bearer || req.headers["x-api-key"] || req.headers["x-goog-api-key"] || "";

    if (req.method === "GET" && /\/models$/.test(url.pathname)) return send(res, 200, { object: "list", data: models.map((id) => ({ id, object: "model" })) });
    if (req.method === "GET" && url.pathname.endsWith("/api/tags")) return send(res, 200, { models: models.map((name, i) => ({ name, size: (i + 1) * 1e9 })) });
    if (req.method === "GET") {
      const err = errorFor(scenario("", `${key} ${req.headers.authorization ?? ""}`), "openai");
      return err ? send(res, err.status, err.body, err.headers) : send(res, 200, { ok: true });
    }

    if (url.pathname.endsWith("/chat/completions")) return openai(res, body, key);
    if (url.pathname.endsWith("/v1/messages")) return anthropic(res, body, key);
    const g = /\/models\/([^/:]+):(generateContent|streamGenerateContent)$/.exec(url.pathname);
    if (g) return gemini(res, body, key, decodeURIComponent(g[1]), g[2] === "streamGenerateContent");
    if (url.pathname.endsWith("/api/chat")) return ollama(res, body, key);
    return send(res, 404, { error: { message: `no route ${url.pathname}` } });
  }

  async function openai(res, body, key) {
    const model = body?.model ?? "";
    const kind = scenario(model, key);
    const err = errorFor(kind, "openai");
    if (err) return send(res, err.status, err.body, err.headers);
    if (kind === "broken-json" && !body?.stream) return send(res, 200, "{\"choices\": [", {});
    const script = await scripted(body);
    const words = script ?? (kind === "empty" ? [] : replyWords(model, promptOf(body)));
    const usage = { prompt_tokens: 11, completion_tokens: words.length, total_tokens: 11 + words.length };
    if (!body?.stream) {
      const message = kind === "tools" && !script ? { role: "assistant", content: null, tool_calls: [{ id: "call_1", type: "function", function: { name: "ReadFile", arguments: "{\"path\":\"src/main.ts\"}" } }] } : { role: "assistant", content: words.join("") };
      return send(res, 200, { id: "cmpl-1", object: "chat.completion", model, choices: [{ index: 0, message, finish_reason: "stop" }], usage });
    }
    const frame = (o) => `data: ${JSON.stringify(o)}\n\n`;
    const lines = [];
    if (kind === "tools" && !script) {
      const args = "{\"path\":\"src/main.ts\",\"limit\":20}";
      lines.push(frame({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: "call_1", type: "function", function: { name: "Read", arguments: "" } }] } }] }));
      lines.push(frame({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, function: { name: "File", arguments: args.slice(0, 9) } }] } }] }));
      lines.push(frame({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, function: { arguments: args.slice(9) } }] } }] }));
      lines.push(frame({ choices: [{ index: 0, delta: { tool_calls: [{ index: 1, id: "call_2", function: { name: "Run", arguments: "not json" } }] } }] }));
    } else {
      for (const w of words) lines.push(frame({ choices: [{ index: 0, delta: { content: w } }] }));
      if (kind === "broken-json") lines.splice(1, 0, "data: {\"choices\": [\n\n");
    }
    lines.push(frame({ choices: [], usage }));
    lines.push("data: [DONE]\n\n");
    return stream(res, "text/event-stream", lines, kind, script?.chunkDelayMs);
  }

  async function anthropic(res, body, key) {
    const model = body?.model ?? "";
    const kind = scenario(model, key);
    const err = errorFor(kind, "anthropic");
    if (err) return send(res, err.status, err.body, err.headers);
    const script = await scripted(body);
    const words = script ?? (kind === "empty" ? [] : replyWords(model, promptOf(body)));
    if (!body?.stream) {
      const content = kind === "tools" && !script ? [{ type: "tool_use", id: "tu_1", name: "ReadFile", input: { path: "src/main.ts" } }] : [{ type: "text", text: words.join("") }];
      return send(res, 200, { id: "msg_1", type: "message", role: "assistant", model, content, usage: { input_tokens: 9, output_tokens: words.length } });
    }
    const ev = (type, o) => `event: ${type}\ndata: ${JSON.stringify({ type, ...o })}\n\n`;
    const lines = [ev("message_start", { message: { id: "msg_1", model, usage: { input_tokens: 9, output_tokens: 0 } } })];
    if (kind === "tools" && !script) {
      lines.push(ev("content_block_start", { index: 0, content_block: { type: "tool_use", id: "tu_1", name: "ReadFile", input: {} } }));
      lines.push(ev("content_block_delta", { index: 0, delta: { type: "input_json_delta", partial_json: "{\"path\":" } }));
      lines.push(ev("content_block_delta", { index: 0, delta: { type: "input_json_delta", partial_json: "\"src/main.ts\"}" } }));
      lines.push(ev("content_block_stop", { index: 0 }));
    } else {
      lines.push(ev("content_block_start", { index: 0, content_block: { type: "text", text: "" } }));
      for (const w of words) lines.push(ev("content_block_delta", { index: 0, delta: { type: "text_delta", text: w } }));
      lines.push(ev("content_block_stop", { index: 0 }));
    }
    lines.push(ev("message_delta", { delta: { stop_reason: "end_turn" }, usage: { output_tokens: words.length } }));
    lines.push(ev("message_stop", {}));
    return stream(res, "text/event-stream", lines, kind);
  }

  async function gemini(res, body, key, model, streaming) {
    const kind = scenario(model, key);
    const err = errorFor(kind, "gemini");
    if (err) return send(res, err.status, err.body, err.headers);
    const words = (await scripted(body)) ?? (kind === "empty" ? [] : replyWords(model, promptOf(body)));
    const usageMetadata = { promptTokenCount: 7, candidatesTokenCount: words.length };
    if (!streaming) {
      const parts = kind === "tools" ? [{ functionCall: { name: "ReadFile", args: { path: "src/main.ts" } } }] : [{ text: words.join("") }];
      return send(res, 200, { candidates: [{ content: { role: "model", parts } }], usageMetadata });
    }
    const lines = [];
    if (kind === "tools") lines.push(`data: ${JSON.stringify({ candidates: [{ content: { parts: [{ functionCall: { name: "ReadFile", args: { path: "src/main.ts" } } }] } }] })}\r\n\r\n`);
    if (kind !== "tools") for (const w of words) lines.push(`data: ${JSON.stringify({ candidates: [{ content: { role: "model", parts: [{ text: w }] } }] })}\r\n\r\n`);
    lines.push(`data: ${JSON.stringify({ candidates: [{ content: { parts: [] }, finishReason: "STOP" }], usageMetadata })}\r\n\r\n`);
    return stream(res, "text/event-stream", lines, kind);
  }

  async function ollama(res, body, key) {
    const model = body?.model ?? "";
    const kind = scenario(model, key);
    if (kind.startsWith("fail-5")) return send(res, Number(kind.slice(5)), { error: "model requires more system memory (9.1 GiB) than is available (3.5 GiB)" });
    const err = errorFor(kind, "ollama");
    if (err) return send(res, err.status, { error: err.body.error.message }, err.headers);
    const words = (await scripted(body)) ?? (kind === "empty" ? [] : replyWords(model, promptOf(body)));
    if (body?.stream === false) return send(res, 200, { model, message: { role: "assistant", content: words.join("") }, done: true, prompt_eval_count: 5, eval_count: words.length });
    const lines = words.map((w) => `${JSON.stringify({ model, message: { role: "assistant", content: w }, done: false })}\n`);
    if (kind === "broken-json") lines.splice(1, 0, "{not json\n");
    // The last line has no newline: readers must still see it.
    lines.push(JSON.stringify({ model, message: { role: "assistant", content: "" }, done: true, prompt_eval_count: 5, eval_count: words.length }));
    return stream(res, "application/x-ndjson", lines, kind);
  }

  await new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(port, host, ok);
  });
  const actual = server.address().port;
  return {
    url: `http://${host}:${actual}`,
    port: actual,
    requests,
    script: (...replies) => void queue.push(...replies.flat()),
    pending: () => queue.length,
    clear: () => {
      requests.splice(0, requests.length);
      queue.splice(0, queue.length);
    },
    close: () =>
      new Promise((ok) => {
        for (const s of sockets) s.destroy();
        server.close(() => ok());
      }),
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const fake = await startFakeProvider();
  process.stdout.write(`${fake.url}\n`);
}
