// Work-packet creation plus routing of one long agent answer (1 MB, mostly
// fenced code with prose, tasks and a shell block between the fences),
// against the floor of any line-based reading of that text: one
// split("\n") pass over it. Rounds are interleaved; medians and spreads are
// printed, per call (each sample is a batch of 4 calls). Goal: at most 3x
// the split pass. Then the growth from 100 KB to 1 MB, which should be
// linear (the 1 MB time about 10x the 100 KB time).
// Each round is timed twice: wall time, and the process's CPU time (all its
// threads, garbage collection included), which a machine busy with other
// work stretches far less than wall time.
//   node bench/packets.bench.mjs [--rounds N]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const FRONTEND = resolve(fileURLToPath(new URL("..", import.meta.url)));
const ROUNDS = Number(process.argv[process.argv.indexOf("--rounds") + 1]) || 31;
const BATCH = 4;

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
  const out = mkdtempSync(join(tmpdir(), "zem-bench-packets-"));
  await build({
    configFile: false,
    logLevel: "error",
    build: { outDir: out, emptyOutDir: true, minify: false, lib: { entry: join(FRONTEND, "bench", "packetsEntry.ts"), formats: ["es"], fileName: () => "entry.mjs" } },
  });
  return { mod: await import(pathToFileURL(join(out, "entry.mjs")).href), cleanup: () => rmSync(out, { recursive: true, force: true }) };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[Math.floor(s.length * 0.1)].toFixed(2)}–${s[Math.floor(s.length * 0.9)].toFixed(2)}`;
};

// One chunk of a realistic answer: a paragraph, a task, a code fence of a
// component and, every few chunks, a shell block and a link.
function answer(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const code = Array.from({ length: 30 }, (_, j) => `  const value${j} = compute(${i}, ${j}); // keeps the layout of row ${j}`).join("\n");
    const chunk =
      `Step ${i}: the component below renders the list and keeps its state local.\n` +
      `- [ ] review the list component ${i}\n` +
      "```tsx\nexport function List" + i + "() {\n" + code + "\n  return null;\n}\n```\n" +
      (i % 5 === 0 ? "```bash\nnpm run build\nnpm test -- list" + i + "\n```\nSee https://example.test/docs/" + i + " for the API.\n" : "");
    parts.push(chunk);
    size += chunk.length;
  }
  return parts.join("").slice(0, bytes);
}

const { mod, cleanup } = await bundle();
try {
  const run = (text) => {
    const packet = mod.createZemAgentWorkPacket(text, { runId: "bench" });
    mod.routeZemAgentRequest({ input: packet.summary, source: "agent" });
    return packet;
  };
  const split = (text) => text.split("\n").length;
  const MB = answer(1_000_000);
  // Warm-up long enough for both sides to run optimised code.
  for (let i = 0; i < 20; i++) {
    run(MB);
    split(MB);
  }
  const ours = [];
  const floor = [];
  const oursCpu = [];
  const floorCpu = [];
  const cpuMs = (since) => {
    const u = process.cpuUsage(since);
    return (u.user + u.system) / 1000;
  };
  // Each sample is a batch of calls, so a collection of one side's garbage
  // is mostly paid by that side; the order flips every round so neither
  // side always runs right after the other. Times are per call.
  const sample = (f, times, cpu) => {
    const c = process.cpuUsage();
    const t = performance.now();
    for (let b = 0; b < BATCH; b++) f(MB);
    times.push((performance.now() - t) / BATCH);
    cpu.push(cpuMs(c) / BATCH);
  };
  // The packet's own risk is the whole answer's, which the risk rules find
  // in one search over all of it: that search alone is the part of the
  // packet no line-based reading can share, timed here on its own.
  const risk = (text) => mod.classifyAgentActionRisk(text);
  const riskTimes = [];
  const riskCpu = [];
  for (let r = 0; r < ROUNDS; r++) {
    if (r % 2) {
      sample(split, floor, floorCpu);
      sample(run, ours, oursCpu);
      sample(risk, riskTimes, riskCpu);
    } else {
      sample(risk, riskTimes, riskCpu);
      sample(run, ours, oursCpu);
      sample(split, floor, floorCpu);
    }
  }
  const packet = run(MB);
  console.log(`1 MB answer: ${packet.artifacts.length} artifacts, ${packet.tasks.length} tasks, ${packet.commands.length} commands, ${packet.citations.length} citations`);
  console.log(`packet + route  median ${median(ours).toFixed(2)} ms (p10–p90 ${spread(ours)})`);
  console.log(`split("\\n")     median ${median(floor).toFixed(2)} ms (p10–p90 ${spread(floor)})`);
  console.log(`ratio ${(median(ours) / median(floor)).toFixed(2)}x (goal <= 3x)`);
  console.log(`of which the whole answer's risk search  median ${median(riskTimes).toFixed(2)} ms (p10–p90 ${spread(riskTimes)}), ${(median(riskTimes) / median(floor)).toFixed(2)}x the split`);
  console.log(`CPU time: packet + route median ${median(oursCpu).toFixed(2)} ms, split median ${median(floorCpu).toFixed(2)} ms, ratio ${(median(oursCpu) / median(floorCpu)).toFixed(2)}x`);

  const sizes = [100_000, 250_000, 500_000, 1_000_000];
  const texts = sizes.map(answer);
  const times = sizes.map(() => []);
  for (let r = 0; r < Math.max(11, Math.floor(ROUNDS / 2)); r++) {
    texts.forEach((text, i) => {
      const t = performance.now();
      run(text);
      times[i].push(performance.now() - t);
    });
  }
  const base = median(times[0]);
  sizes.forEach((s, i) => console.log(`${String(s / 1000).padStart(5)} KB  median ${median(times[i]).toFixed(2)} ms  (${(median(times[i]) / base).toFixed(1)}x the 100 KB time)`));
} finally {
  cleanup();
}
