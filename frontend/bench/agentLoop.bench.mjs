// One agent iteration's own overhead on a 200-message conversation: from
// the model's reply coming back to the next model call going out — parsing
// the tool calls, the approval-mode decisions, dispatching two reads and an
// edit (in memory, so tool time is nil), feeding the results back, the
// compaction check and rendering the prompt. The peer in the same run is
// the floor of that work: the same reply's JSON parsed by one regular
// expression and the same 200 messages joined into a prompt. Rounds are
// interleaved; medians and spreads are printed. Goal: at most 10 ms.
//   node bench/agentLoop.bench.mjs [--rounds N]
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const FRONTEND = resolve(fileURLToPath(new URL("..", import.meta.url)));
const ROUNDS = Number(process.argv[process.argv.indexOf("--rounds") + 1]) || 41;

// The window's two storages, in memory: what the iteration keeps there (the
// approvals' audit trail among it) is part of its cost.
function memoryStorage() {
  const mem = new Map();
  return {
    getItem: (k) => (mem.has(k) ? mem.get(k) : null),
    setItem: (k, v) => void mem.set(k, String(v)),
    removeItem: (k) => void mem.delete(k),
    key: (i) => [...mem.keys()][i] ?? null,
    get length() {
      return mem.size;
    },
    clear: () => mem.clear(),
  };
}
globalThis.localStorage = memoryStorage();
globalThis.sessionStorage = memoryStorage();

async function bundle() {
  const { build } = await import("vite");
  const out = mkdtempSync(join(tmpdir(), "zem-bench-agent-"));
  await build({
    configFile: false,
    logLevel: "error",
    build: { outDir: out, emptyOutDir: true, minify: false, lib: { entry: join(FRONTEND, "bench", "agentLoopEntry.ts"), formats: ["es"], fileName: () => "entry.mjs" } },
  });
  return { mod: await import(pathToFileURL(join(out, "entry.mjs")).href), cleanup: () => rmSync(out, { recursive: true, force: true }) };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[Math.floor(s.length * 0.1)].toFixed(3)}–${s[Math.floor(s.length * 0.9)].toFixed(3)}`;
};

const call = (tool, args) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;
const REPLY = `Reading both, then fixing.\n${call("Read", { path: "src/a.ts" })}\n${call("Read", { path: "src/b.ts" })}\n${call("Edit", { path: "src/a.ts", old_string: "a - b", new_string: "a + b" })}`;
// 200 earlier turns, a few hundred characters each, as a long chat has.
const HISTORY = Array.from({ length: 200 }, (_, i) => ({
  role: i % 2 ? "assistant" : "user",
  content: `Turn ${i}: ${"the agent looked at src/module" + i + ".ts and changed a function; ".repeat(6)}`,
}));
const FILE = Array.from({ length: 120 }, (_, i) => `export const v${i} = (a, b) => ${i ? "a * b" : "a - b"}; // line ${i}`).join("\n");

function memoryIo() {
  const files = new Map([["/w/src/a.ts", FILE], ["/w/src/b.ts", FILE]]);
  const ok = { success: true, code: 0, stdout: "", stderr: "" };
  return {
    readFile: async (p) => {
      if (!files.has(p)) throw new Error(`No such file or directory: ${p}`);
      return files.get(p);
    },
    writeFile: async (p, c) => void files.set(p, c),
    createDir: async () => undefined,
    runCommandLine: async () => ok,
    runToolCommand: async () => ok,
  };
}

async function oneIteration({ ZemraAgentRunner }) {
  let replied = 0;
  let next = 0;
  const model = {
    call: async () => {
      if (replied) {
        next = performance.now();
        return { result: "Done." };
      }
      replied = performance.now();
      return { result: REPLY };
    },
  };
  const runner = new ZemraAgentRunner({
    workspacePath: "/w",
    accountManager: model,
    io: memoryIo(),
    fileHistory: null,
    approvalMode: "auto",
    askPermission: async () => true,
    maxIterations: 2,
    // The memories and summary after a run are model calls of their own,
    // outside any iteration.
    afterRun: false,
    memoryFs: { readDir: async () => [], readFile: async () => "", writeFile: async () => undefined, createDir: async () => undefined },
  });
  const result = await runner.run("fix the subtraction in src/a.ts", { history: HISTORY });
  if (result.toolsUsed.length !== 2 || result.filesChanged.length !== 1) throw new Error(`the iteration did not run its tools: ${JSON.stringify(result)}`);
  return next - replied;
}

function peer() {
  const t0 = performance.now();
  const calls = [...REPLY.matchAll(/<tool_call>([\s\S]*?)<\/tool_call>/g)].map((m) => JSON.parse(m[1]));
  const prompt = HISTORY.map((m) => `${m.role.toUpperCase()}:\n${m.content}`).join("\n\n---\n\n");
  if (calls.length !== 3 || !prompt) throw new Error("peer");
  return performance.now() - t0;
}

const { mod, cleanup } = await bundle();
try {
  for (let i = 0; i < 5; i++) await oneIteration(mod), peer();
  const ours = [];
  const floor = [];
  const load0 = loadavg()[0];
  for (let r = 0; r < ROUNDS; r++) {
    // The first side alternates from round to round, so both see the same load.
    if (r % 2) {
      floor.push(peer());
      ours.push(await oneIteration(mod));
    } else {
      ours.push(await oneIteration(mod));
      floor.push(peer());
    }
  }
  const m = median(ours);
  const p = median(floor);
  console.log(`agent iteration overhead, 200-message conversation, ${ROUNDS} rounds`);
  console.log(`  runner iteration: median ${m.toFixed(3)} ms (p10–p90 ${spread(ours)} ms)`);
  console.log(`  floor (parse + join): median ${p.toFixed(3)} ms (p10–p90 ${spread(floor)} ms)`);
  const perRound = ours.map((o, i) => o / floor[i]).sort((a, b) => a - b);
  console.log(`  ratio ${(m / p).toFixed(1)}x (rounds ${perRound[0].toFixed(1)}..${perRound[perRound.length - 1].toFixed(1)}, load ${load0.toFixed(1)}..${loadavg()[0].toFixed(1)}); goal ≤ 10 ms: ${m <= 10 ? "met" : "NOT met"}`);
  if (m > 10) process.exitCode = 1;
} finally {
  cleanup();
}
