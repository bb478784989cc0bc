// Retrieval over the code index's store vs a bare scan of the same vectors:
// 10,000 chunks of 384 values (the sentence model's size), top-6 above the
// score floor, the same queries for both. The peer is the least a search can
// do: one Float32Array of unit rows, a dot product per row, the hits sorted.
// Rounds alternate which side goes first; medians and spreads are printed.
//   node bench/retrieval.bench.mjs [--rounds N] [--chunks N] [--dims N]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const FRONTEND = resolve(fileURLToPath(new URL("..", import.meta.url)));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) || fallback : fallback;
};
const ROUNDS = arg("--rounds", 15);
const CHUNKS = arg("--chunks", 10_000);
const DIMS = arg("--dims", 384);
const QUERIES = 40;
const TOP_K = 6;
const FLOOR = 0.25;

async function bundle() {
  const { build } = await import("vite");
  const out = mkdtempSync(join(tmpdir(), "zem-bench-retrieval-"));
  await build({
    configFile: false,
    logLevel: "error",
    build: { outDir: out, emptyOutDir: true, minify: false, lib: { entry: join(FRONTEND, "bench", "retrievalEntry.ts"), formats: ["es"], fileName: () => "entry.mjs" } },
  });
  return { mod: await import(pathToFileURL(join(out, "entry.mjs")).href), cleanup: () => rmSync(out, { recursive: true, force: true }) };
}

// A fixed generator so every run measures the same data.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function unit(v) {
  let n = 0;
  for (const x of v) n += x * x;
  n = Math.sqrt(n);
  return v.map((x) => x / n);
}

function dataset() {
  const r = rng(42);
  const gauss = () => Math.sqrt(-2 * Math.log(r() + 1e-12)) * Math.cos(2 * Math.PI * r());
  // Chunks gather round 200 topics, as files of one subject do.
  const topics = Array.from({ length: 200 }, () => unit(Array.from({ length: DIMS }, gauss)));
  const chunks = [];
  for (let i = 0; i < CHUNKS; i++) {
    const t = topics[i % topics.length];
    const v = unit(t.map((x) => x + 0.9 * gauss() / Math.sqrt(DIMS) * 1.5));
    const file = `src/module${Math.floor(i / 5)}/file${i % 7}.ts`;
    chunks.push({ id: `c${i}`, filePath: file, text: `chunk ${i}`, lineStart: 1, lineEnd: 40, chunkIdx: i % 5, embedding: v, projectId: "bench", embeddingKind: "local-ml" });
  }
  const queries = Array.from({ length: QUERIES }, (_, q) => unit(topics[(q * 37) % topics.length].map((x) => x + gauss() / Math.sqrt(DIMS))));
  return { chunks, queries };
}

// The peer: unit rows in one array, dot products, hits above the floor sorted.
let peerScores = new Float32Array(0);
function bareScan(matrix, count, query) {
  const q = Float32Array.from(query);
  if (peerScores.length < count) peerScores = new Float32Array(count);
  const scores = peerScores;
  const hits = [];
  for (let r = 0, base = 0; r < count; r++, base += DIMS) {
    let s = 0;
    for (let i = 0; i < DIMS; i++) s += matrix[base + i] * q[i];
    scores[r] = s;
    if (s > FLOOR) hits.push(r);
  }
  hits.sort((a, b) => scores[b] - scores[a]);
  return hits.slice(0, TOP_K);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs) => `${(((Math.max(...xs) - Math.min(...xs)) / median(xs)) * 100).toFixed(1)}%`;

async function main() {
  const { mod, cleanup } = await bundle();
  try {
    const { chunks, queries } = dataset();
    const backend = new mod.MemoryChunkBackend();
    const byFile = new Map();
    for (const c of chunks) byFile.set(c.filePath, [...(byFile.get(c.filePath) ?? []), c]);
    for (const [file, list] of byFile) await backend.replaceFile("bench", file, list);
    const store = new mod.VectorStore("bench", backend);
    await store.load();
    const matrix = new Float32Array(CHUNKS * DIMS);
    chunks.forEach((c, r) => matrix.set(c.embedding, r * DIMS));

    // Both answer the same chunks, or the comparison means nothing.
    for (const q of queries) {
      const ours = store.search(q, { topK: TOP_K }).map((h) => h.id);
      const peer = bareScan(matrix, CHUNKS, q).map((r) => chunks[r].id);
      if (ours.join() !== peer.join()) throw new Error(`results differ: ${ours} vs ${peer}`);
    }
    const hitsPerQuery = median(queries.map((q) => store.search(q, { topK: 1e9 }).length));

    const runOurs = () => {
      const t = performance.now();
      for (const q of queries) store.search(q, { topK: TOP_K });
      return (performance.now() - t) / queries.length;
    };
    const runPeer = () => {
      const t = performance.now();
      for (const q of queries) bareScan(matrix, CHUNKS, q);
      return (performance.now() - t) / queries.length;
    };
    // Warm both, then alternate which goes first.
    runOurs();
    runPeer();
    const ours = [];
    const peer = [];
    for (let r = 0; r < ROUNDS; r++) {
      if (r % 2) {
        peer.push(runPeer());
        ours.push(runOurs());
      } else {
        ours.push(runOurs());
        peer.push(runPeer());
      }
    }
    const ratio = median(ours) / median(peer);
    console.log(`retrieval: ${CHUNKS} chunks × ${DIMS} values, top-${TOP_K} above ${FLOOR}, ${QUERIES} queries a round, ${ROUNDS} rounds; median ${hitsPerQuery} chunks above the floor per query`);
    console.log(`  code index search   ${median(ours).toFixed(3)} ms/query (spread ${spread(ours)})`);
    console.log(`  bare Float32 scan   ${median(peer).toFixed(3)} ms/query (spread ${spread(peer)})`);
    console.log(`  ratio ${ratio.toFixed(2)}× (goal ≤ 1.5×)`);
    // The first query after a change packs the matrix once.
    const t = performance.now();
    await store.replaceFile("src/module0/file0.ts", [chunks[0]]);
    store.search(queries[0], { topK: TOP_K });
    console.log(`  first search after a saved file kept its number of windows: ${(performance.now() - t).toFixed(1)} ms`);
    if (ratio > 1.5) process.exitCode = 1;
  } finally {
    cleanup();
  }
}

await main();
