// Benchmarks of the terminal's output path, each against a peer in the same
// run, on a real pseudo-terminal (util-linux `script` holds its other side):
//  1. a 50 MB flood: `cat` on the terminal, its output in the chunks the
//     host reads, through the escape filter and the terminal view's output
//     path into an emulator, four chunks out at most until acknowledged as
//     the host's flow control allows; against `cat` of the same file to
//     /dev/null, and against the same flood read off the pseudo-terminal
//     and thrown away (what the pseudo-terminal alone allows);
//  2. key-to-echo latency: a key written to the terminal until its echo has
//     been parsed by the emulator (200 keys, p50 and p99).
// The desktop host's bridge and the page's drawing are not in this path.
// Rounds interleave the sides, the first side changing from round to round.
//   node bench/terminal.bench.mjs [--rounds N] [--mb N]
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";
import headless from "@xterm/headless";

const { Terminal } = headless;

const FRONTEND = resolve(fileURLToPath(new URL("..", import.meta.url)));
const arg = (name, d) => Number(process.argv[process.argv.indexOf(name) + 1]) || d;
const ROUNDS = arg("--rounds", 5);
const MB = arg("--mb", 50);
const KEYS = 200;

async function bundle() {
  const { build } = await import("vite");
  const out = mkdtempSync(join(tmpdir(), "zem-bench-terminal-"));
  await build({
    configFile: false,
    logLevel: "error",
    build: { outDir: out, emptyOutDir: true, minify: false, lib: { entry: join(FRONTEND, "bench", "terminal-entry.ts"), formats: ["es"], fileName: () => "entry.mjs" } },
  });
  return { mod: await import(pathToFileURL(join(out, "entry.mjs")).href), cleanup: () => rmSync(out, { recursive: true, force: true }) };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// Shell-like output: words, colours, line ends.
function floodFile(dir) {
  const line = "\x1b[32mok\x1b[0m  src/components/terminal/TerminalPanel.tsx  12 passed  ünïcode ✓ 3.2 ms\n";
  const block = line.repeat(Math.ceil((1 << 20) / line.length)).slice(0, 1 << 20);
  const file = join(dir, "flood.txt");
  writeFileSync(file, block.repeat(MB));
  return file;
}

function onTerminal(command) {
  return spawn("script", ["-qfec", command, "/dev/null"], { stdio: ["pipe", "pipe", "inherit"] });
}

// As many chunks as the host lets out before it waits for acknowledgements.
const HOST_UNACKED = 4;

async function throughTerminal(mod, file) {
  const term = new Terminal({ cols: 120, rows: 40, scrollback: 5000, allowProposedApi: true });
  const filter = new mod.EscapeFilter({ keep: "terminal" });
  const child = onTerminal(`stty -echo; cat '${file}'`);
  const decoder = new TextDecoder();
  let unacked = 0;
  const out = new mod.TerminalOutput(term, (n) => {
    unacked -= n;
    if (unacked < HOST_UNACKED) child.stdout.resume();
  });
  const t0 = performance.now();
  let bytes = 0;
  await new Promise((done) => {
    child.stdout.on("data", (chunk) => {
      bytes += chunk.length;
      if (++unacked >= HOST_UNACKED) child.stdout.pause();
      out.push(filter.push(decoder.decode(chunk, { stream: true })));
    });
    child.on("close", done);
  });
  out.push(filter.end(), false);
  await new Promise((done) => term.write("", done));
  const ms = performance.now() - t0;
  term.dispose();
  return { ms, bytes };
}

// The same flood read off the pseudo-terminal and dropped.
async function ptyAlone(file) {
  const child = onTerminal(`stty -echo; cat '${file}'`);
  const t0 = performance.now();
  await new Promise((done) => {
    child.stdout.on("data", () => {});
    child.on("close", done);
  });
  return performance.now() - t0;
}

function toDevNull(file) {
  const t0 = performance.now();
  spawnSync("sh", ["-c", `cat '${file}' > /dev/null`]);
  return performance.now() - t0;
}

async function keyLatency(mod) {
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  const filter = new mod.EscapeFilter({ keep: "terminal" });
  const child = onTerminal("cat > /dev/null");
  let waiting = null;
  const out = new mod.TerminalOutput(term, () => waiting?.());
  child.stdout.on("data", (chunk) => {
    out.push(filter.push(chunk.toString("utf8")));
  });
  await new Promise((r) => setTimeout(r, 300));
  const times = [];
  for (let i = 0; i < KEYS; i++) {
    const key = String.fromCharCode(97 + (i % 26));
    const t0 = performance.now();
    await new Promise((done) => {
      waiting = done;
      child.stdin.write(i % 40 === 39 ? "\r" : key);
    });
    times.push(performance.now() - t0);
  }
  child.stdin.write("\x04");
  child.kill();
  term.dispose();
  return times;
}

const { mod, cleanup } = await bundle();
const dir = mkdtempSync(join(tmpdir(), "zem-bench-flood-"));
try {
  const file = floodFile(dir);
  const ratios = [], ptyRatios = [], runs = [], bares = [], ptys = [];
  for (let r = 0; r < ROUNDS; r++) {
    let bare, pty, run;
    if (r % 2 === 0) {
      bare = toDevNull(file);
      pty = await ptyAlone(file);
      run = await throughTerminal(mod, file);
    } else {
      run = await throughTerminal(mod, file);
      pty = await ptyAlone(file);
      bare = toDevNull(file);
    }
    ratios.push(bare / run.ms);
    ptyRatios.push(pty / run.ms);
    runs.push(run.ms);
    bares.push(bare);
    ptys.push(pty);
    console.log(`round ${r + 1}: ${MB} MB through the terminal ${run.ms.toFixed(0)} ms (${((run.bytes / run.ms) * 1000 / 2 ** 20).toFixed(1)} MiB/s), pseudo-terminal alone ${pty.toFixed(0)} ms, cat > /dev/null ${bare.toFixed(0)} ms`);
  }
  const spread = (xs) => `rounds ${Math.min(...xs).toFixed(3)}..${Math.max(...xs).toFixed(3)}`;
  console.log(`flood: terminal / cat > /dev/null speed ${(median(bares) / median(runs)).toFixed(3)}x (${spread(ratios)}; goal >= 0.3x)`);
  console.log(`flood: terminal / pseudo-terminal alone speed ${(median(ptys) / median(runs)).toFixed(3)}x (${spread(ptyRatios)}), over ${ROUNDS} rounds, load ${loadavg()[0].toFixed(1)}`);
  const lat = await keyLatency(mod);
  console.log(`key to echo over ${KEYS} keys: p50 ${pct(lat, 50).toFixed(2)} ms, p99 ${pct(lat, 99).toFixed(2)} ms, max ${Math.max(...lat).toFixed(2)} ms (goal p99 <= 30 ms)`);
} finally {
  rmSync(dir, { recursive: true, force: true });
  cleanup();
}
