// Benchmarks of the provider layer, each against a peer in the same run:
//  1. tokens per second through the SSE and NDJSON readers vs a bare
//     TextDecoder + split loop over the same recorded 5 MB stream;
//  2. time to first token through the routed call vs a direct fetch of the
//     same fake server (loopback only).
// Rounds are interleaved; medians and spreads are printed.
//   node bench/providers.bench.mjs [--rounds N]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";
import { startFakeProvider } from "../e2e/fakeProvider.mjs";

const FRONTEND = resolve(fileURLToPath(new URL("..", import.meta.url)));
const ROUNDS = Number(process.argv[process.argv.indexOf("--rounds") + 1]) || 9;
const TTFT_ROUNDS = 40;

// The page's storage, for the account manager outside a browser.
const mem = new Map();
globalThis.localStorage = {
  getItem: (k) => (mem.has(k) ? mem.get(k) : null),
  setItem: (k, v) => void mem.set(k, String(v)),
  removeItem: (k) => void mem.delete(k),
  key: (i) => [...mem.keys()][i] ?? null,
  get length() {
    return mem.size;
  },
  clear: () => mem.clear(),
};

async function bundle() {
  const { build } = await import("vite");
  const out = mkdtempSync(join(tmpdir(), "zem-bench-providers-"));
  await build({
    configFile: false,
    logLevel: "error",
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(FRONTEND, "bench", "entry.ts"), formats: ["es"], fileName: () => "entry.mjs" },
    },
  });
  return { mod: await import(pathToFileURL(join(out, "entry.mjs")).href), cleanup: () => rmSync(out, { recursive: true, force: true }) };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs) => {
  const m = median(xs);
  return `${(((Math.max(...xs) - Math.min(...xs)) / m) * 100).toFixed(1)}%`;
};

// ---- recorded streams ---------------------------------------------------------

function recordStreams(targetBytes = 5 * 1024 * 1024) {
  const sse = [];
  const nd = [];
  let sseLen = 0;
  let ndLen = 0;
  let tokens = 0;
  const words = ["hello", " world", " the", " quick", " brown", " fox", " jumps", " over", " ünïcode ✓", " lazy", " dog", "\n"];
  while (sseLen < targetBytes || ndLen < targetBytes) {
    const w = words[tokens % words.length];
    tokens++;
    if (sseLen < targetBytes) {
      const line = `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", choices: [{ index: 0, delta: { content: w } }] })}\n\n`;
      sse.push(line);
      sseLen += Buffer.byteLength(line);
    }
    if (ndLen < targetBytes) {
      const line = `${JSON.stringify({ model: "m", message: { role: "assistant", content: w }, done: false })}\n`;
      nd.push(line);
      ndLen += Buffer.byteLength(line);
    }
  }
  sse.push("data: [DONE]\n\n");
  // Network-sized reads that end anywhere, mid-line and mid-character.
  const chunk = (text) => {
    const bytes = Buffer.from(text);
    const out = [];
    for (let i = 0; i < bytes.length; i += 16_381) out.push(new Uint8Array(bytes.subarray(i, i + 16_381)));
    return out;
  };
  return { sse: chunk(sse.join("")), nd: chunk(nd.join("")), bytes: { sse: sseLen, nd: ndLen } };
}

function streamOf(chunks) {
  let i = 0;
  return new ReadableStream({
    pull(ctl) {
      if (i < chunks.length) ctl.enqueue(chunks[i++]);
      else ctl.close();
    },
  });
}

// The peer: what a caller writes without a reader — the same stream read,
// a TextDecoder and split on "\n" with the remainder carried, the same
// JSON.parse per line.
async function bareSse(chunks) {
  const reader = streamOf(chunks).getReader();
  const dec = new TextDecoder();
  let rest = "";
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const parts = (rest + dec.decode(value, { stream: true })).split("\n");
    rest = parts.pop();
    for (const line of parts) {
      if (!line.startsWith("data: ") || line === "data: [DONE]") continue;
      const c = JSON.parse(line.slice(6)).choices[0].delta.content;
      if (c) n++;
    }
  }
  return n;
}

async function bareNd(chunks) {
  const reader = streamOf(chunks).getReader();
  const dec = new TextDecoder();
  let rest = "";
  let n = 0;
  const take = (line) => {
    if (!line.trim()) return;
    if (JSON.parse(line).message.content) n++;
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const parts = (rest + dec.decode(value, { stream: true })).split("\n");
    rest = parts.pop();
    parts.forEach(take);
  }
  take(rest);
  return n;
}

async function ours(mod, kind, chunks) {
  let n = 0;
  if (kind === "sse") await mod.readSse(streamOf(chunks), (d) => JSON.parse(d).choices[0].delta.content && n++);
  else await mod.readNdjson(streamOf(chunks), (v) => v.message.content && n++);
  return n;
}

async function timed(fn) {
  const t0 = performance.now();
  const n = await fn();
  return { n, ms: performance.now() - t0 };
}

async function parserBench(mod) {
  const rec = recordStreams();
  console.log(`recorded streams: SSE ${(rec.bytes.sse / 1048576).toFixed(1)} MiB, NDJSON ${(rec.bytes.nd / 1048576).toFixed(1)} MiB, ${rec.sse.length} reads each`);
  for (const kind of ["sse", "nd"]) {
    const chunks = rec[kind];
    const peer = kind === "sse" ? bareSse : bareNd;
    // Warm-up, and a check that both count the same tokens.
    const a = await ours(mod, kind, chunks);
    const b = await peer(chunks);
    if (a !== b) throw new Error(`${kind}: reader saw ${a} tokens, peer ${b}`);
    const oursTps = [];
    const peerTps = [];
    const ratios = [];
    for (let r = 0; r < ROUNDS; r++) {
      const order = r % 2 ? ["peer", "ours"] : ["ours", "peer"];
      const got = {};
      for (const who of order) got[who] = await timed(() => (who === "ours" ? ours(mod, kind, chunks) : peer(chunks)));
      const o = got.ours.n / (got.ours.ms / 1000);
      const p = got.peer.n / (got.peer.ms / 1000);
      oursTps.push(o);
      peerTps.push(p);
      ratios.push(o / p);
    }
    const label = kind === "sse" ? "SSE   " : "NDJSON";
    console.log(
      `${label} reader ${(median(oursTps) / 1e6).toFixed(2)} M tokens/s (spread ${spread(oursTps)}), bare loop ${(median(peerTps) / 1e6).toFixed(2)} M tokens/s (spread ${spread(peerTps)}); ratio ${median(ratios).toFixed(3)}x (spread ${spread(ratios)}, goal >= 0.8x)`,
    );
  }
}

async function ttftBench(mod) {
  const fake = await startFakeProvider();
  const m = new mod.AccountManager();
  m.probe = async () => null;
  await m.add({ provider: "chatgpt", label: "Bench", apiKey: "sk-live-bench-aaaaaaaaaaaaaaaaaaaa", baseUrl: `${fake.url}/v1`, model: "gpt-4o" });
  // Many accounts, so that routing has real work to do.
  for (let i = 0; i < 20; i++) await m.add({ provider: "deepseek", label: `Other ${i}`, apiKey: `sk-live-other-${i}-bbbbbbbbbbbbbbbb`, baseUrl: `${fake.url}/v1`, model: "deepseek-chat" });
  const id = m.getAll()[0].id;
  const prompt = "write a function that adds two numbers";
  const direct = async () => {
    const t0 = performance.now();
    const res = await fetch(`${fake.url}/v1/chat/completions`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: "Bearer sk-live-bench-aaaaaaaaaaaaaaaaaaaa" },
      body: JSON.stringify({ model: "gpt-4o", messages: [{ role: "user", content: prompt }], stream: true }),
    });
    const reader = res.body.getReader();
    const dec = new TextDecoder();
    let buf = "";
    let first = null;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buf += dec.decode(value, { stream: true });
      if (first === null && /"content":"[^"]/.test(buf)) first = performance.now() - t0;
    }
    return first;
  };
  const routed = async () => {
    const t0 = performance.now();
    let first = null;
    await m.call(prompt, { onToken: () => first === null && (first = performance.now() - t0), routeOptions: { lockedAccountId: id, noFallback: true } });
    return first;
  };
  for (let i = 0; i < 5; i++) {
    await direct();
    await routed();
  }
  const d = [];
  const r = [];
  const added = [];
  for (let i = 0; i < TTFT_ROUNDS; i++) {
    const pair = i % 2 ? [await routed(), await direct()].reverse() : [await direct(), await routed()];
    d.push(pair[0]);
    r.push(pair[1]);
    added.push(pair[1] - pair[0]);
  }
  console.log(
    `time to first token: direct fetch ${median(d).toFixed(2)} ms (spread ${spread(d)}), routed call ${median(r).toFixed(2)} ms (spread ${spread(r)}); added by routing ${median(added).toFixed(2)} ms median over ${TTFT_ROUNDS} interleaved pairs (goal <= 5 ms)`,
  );
  await fake.close();
}

const { mod, cleanup } = await bundle();
try {
  await parserBench(mod);
  await ttftBench(mod);
} finally {
  cleanup();
}
