// What the browser tests share: Debian's Chromium through playwright-core,
// the built pages served as the desktop host serves them, a fake product API,
// and the loopback WebSocket bridge that lets a page talk to
// `zemora-cli session` as if it ran in the desktop host.
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { WebSocketServer } from "ws";

export const FRONTEND = resolve(fileURLToPath(new URL("..", import.meta.url)));
export const DIST = join(FRONTEND, "dist");
// One build per test process: the test files run side by side.
export const HARNESS_DIST = join(FRONTEND, "e2e", `.harness-dist-${process.pid}`);

export async function buildHarness() {
  const { build } = await import("vite");
  await build({
    root: join(FRONTEND, "e2e", "harness"),
    base: "./",
    logLevel: "error",
    configFile: false,
    build: { outDir: HARNESS_DIST, emptyOutDir: true },
  });
}

export function removeHarness() {
  rmSync(HARNESS_DIST, { recursive: true, force: true });
}

// playwright-core starts Chromium on a fresh, empty profile of its own.
// `args` adds switches, e.g. Chromium's fake camera and microphone.
export function launchBrowser({ args = [] } = {}) {
  return chromium.launch({
    executablePath: process.env.ZEM_CHROMIUM || "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...args,
    ],
  });
}

// A mono 16-bit PCM WAV of `n` samples at `rate`; `sample(t)` gives each in -1..1.
export function wavBytes(rate, n, sample) {
  const out = Buffer.alloc(44 + n * 2);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + n * 2, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36);
  out.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) out.writeInt16LE(Math.round(Math.max(-1, Math.min(1, sample(i / rate))) * 32767), 44 + i * 2);
  return out;
}

// The same as a file of `seconds`.
export function writeWav(path, { rate = 48_000, seconds = 2, sample }) {
  writeFileSync(path, wavBytes(rate, Math.round(rate * seconds), sample));
}

function listen(server, host = "127.0.0.1") {
  return new Promise((ok) => server.listen(0, host, () => ok(server.address().port)));
}

// The build the tests run against: zemora-cli's folder.
function buildDir() {
  const cli = process.env.ZEM_CLI;
  if (!cli || !existsSync(cli)) throw new Error(`zemora-cli not found (set ZEM_CLI): ${cli}`);
  return dirname(cli);
}

// ZEMORA_<NAME> variables for settings given by name.
function settingsEnv(settings) {
  const env = {};
  for (const [k, v] of Object.entries(settings)) env[`ZEMORA_${k.toUpperCase().replace(/[^A-Z0-9]/g, "_")}`] = String(v);
  return env;
}

// Content types of the files a test adds beside the packed pages.
const EXTRA_TYPES = { ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm", ".json": "application/json", ".onnx": "application/octet-stream" };

// The pages as the desktop host serves them: `zemora-cli pages` answers from
// a packed asset table with the host's own lookup, content types and
// headers, the page policy built from `settings` the way the host builds it
// from its own. The built front end comes from the build's table; another
// folder (a test harness) is packed first. In front of it a small proxy
// records every path asked for (`requests`) and answers the paths for which
// `extra(path)` names a file (files the app's own table would hold, such as
// model weights a test provides; they carry no policy, like every asset that
// is not a page).
export async function servePages(root = DIST, { settings = {}, extra = null } = {}) {
  const build = buildDir();
  const scratch = mkdtempSync(join(tmpdir(), "zem-pages-"));
  let table = join(build, "assets", "zemora-assets.bin");
  if (resolve(root) !== DIST) {
    table = join(scratch, "assets.bin");
    execFileSync(join(build, "tools", "asset-gen", "asset-gen"), [root, table, "--quality", "1"], { stdio: ["ignore", "ignore", "inherit"] });
  } else if (!existsSync(table)) {
    throw new Error(`the packed front end is missing: ${table} (run ./zem build)`);
  }
  const home = join(scratch, "home");
  mkdirSync(home, { recursive: true });
  const env = { PATH: process.env.PATH, LANG: "C.UTF-8", HOME: home, XDG_CONFIG_HOME: join(home, ".config"), ...settingsEnv(settings) };
  const child = spawn(process.env.ZEM_CLI, ["pages", table], { env, stdio: ["pipe", "pipe", "inherit"] });
  const nativePort = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once("line", (line) => ok(JSON.parse(line).port));
    child.once("exit", (code) => fail(new Error(`zemora-cli pages ended with ${code}`)));
  });
  const requests = [];
  const front = createServer({ maxHeaderSize: 1 << 18 }, (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    requests.push(path);
    const file = extra?.(path);
    if (file && existsSync(file) && statSync(file).isFile()) {
      res.writeHead(200, { "content-type": EXTRA_TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-cache" });
      return createReadStream(file).pipe(res);
    }
    // A page's policy names a hash for every script of the table, which
    // passes Node's default 16 KiB header limit; browsers take far more.
    const upstream = httpRequest({ host: "127.0.0.1", port: nativePort, path: req.url, method: req.method, headers: req.headers, maxHeaderSize: 1 << 18 }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on("error", (e) => {
      res.writeHead(502, { "content-type": "text/plain" });
      res.end(String(e));
    });
    req.pipe(upstream);
  });
  const port = await listen(front);
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    async close() {
      await new Promise((ok) => front.close(ok));
      child.stdin.end();
      if (child.exitCode === null) await new Promise((ok) => child.once("exit", ok));
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

// A signed-in session as an earlier version left it: the token in clear
// local storage (the app seals it at start), put there once per tab so a
// reload finds what the app made of it; `apiBase` names the account service.
export function seedSignedIn(context, token, apiBase) {
  return context.addInitScript(
    ({ token, apiBase }) => {
      if (apiBase) window.__ZEMORA_CONFIG__ = { apiBase };
      if (!sessionStorage.getItem("seeded")) {
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem("zem-auth", JSON.stringify({ token }));
      }
    },
    { token, apiBase },
  );
}

// A loopback server that records every request and answers with `handler`.
export async function recordingServer(handler = () => ({ status: 200, body: {} }), { host = "127.0.0.1" } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const raw = Buffer.concat(chunks);
      const entry = { method: req.method, path: req.url, headers: req.headers, body: raw.toString("utf8"), raw };
      requests.push(entry);
      const answer = handler(entry) ?? { status: 200, body: {} };
      const headers = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*", ...answer.headers };
      if (req.method === "OPTIONS") {
        res.writeHead(204, headers);
        return res.end();
      }
      if (answer.body === undefined || answer.body === null) {
        res.writeHead(answer.status, headers);
        return res.end();
      }
      if (Buffer.isBuffer(answer.body)) {
        res.writeHead(answer.status, { "content-type": "application/octet-stream", ...headers });
        return res.end(answer.body);
      }
      const text = typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
      res.writeHead(answer.status, { "content-type": typeof answer.body === "string" ? "text/plain" : "application/json", ...headers });
      res.end(text);
    });
  });
  const port = await listen(server, host);
  return { url: `http://${host}:${port}`, port, requests, close: () => new Promise((ok) => server.close(ok)) };
}

// The bridge: pages connect with the random token and their window label;
// commands go to one `zemora-cli session`, its events come back to the pages,
// and the host's built-in operations that the page uses are answered here.
// `env` adds variables to the session's environment (a test's fake tools);
// `settings` become ZEMORA_<NAME> variables of the session. The creative
// bridge listens where the system puts it (bridge_port 0) unless a test says
// otherwise: its fixed port is shared by every session on the machine, and a
// signed-in page starts it on its own.
export async function startBridge({ cli = process.env.ZEM_CLI, env: extra = {}, settings = {} } = {}) {
  if (!cli || !existsSync(cli)) throw new Error(`zemora-cli not found (set ZEM_CLI): ${cli}`);
  const home = mkdtempSync(join(tmpdir(), "zem-bridge-"));
  const env = { PATH: process.env.PATH, LANG: "C.UTF-8", HOME: join(home, "home"), TMPDIR: join(home, "tmp"), ...settingsEnv({ bridge_port: 0, ...settings }) };
  for (const [k, d] of [["XDG_CONFIG_HOME", ".config"], ["XDG_DATA_HOME", ".local/share"], ["XDG_CACHE_HOME", ".cache"]]) env[k] = join(home, "home", d);
  env.XDG_RUNTIME_DIR = join(home, "run");
  Object.assign(env, typeof extra === "function" ? extra(home) : extra);
  for (const d of [env.HOME, env.TMPDIR, env.XDG_RUNTIME_DIR]) mkdirSync(d, { recursive: true, mode: 0o700 });

  const child = spawn(cli, ["session"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const token = randomBytes(16).toString("hex");
  const clients = new Set();
  const pending = new Map();
  let seq = 0;
  // `events` counts the native events the session sent, by name.
  // `createWindow`: the host's answer to a new window (null: made; a text:
  // refused with it).
  const state = { dialogOpen: null, dialogSave: null, confirm: false, createWindow: null, allowOrigin: null, calls: [], dialogs: [], events: {} };

  createInterface({ input: child.stdout }).on("line", (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg.event !== undefined) {
      state.events[msg.event] = (state.events[msg.event] ?? 0) + 1;
      for (const c of clients) if (!msg.target || c.label === msg.target) c.send(JSON.stringify({ type: "event", event: msg.event, payload: msg.payload }));
      return;
    }
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    p.ws.send(JSON.stringify({ type: "answer", id: p.id, ok: msg.ok, value: msg.value, error: msg.error }));
  });

  const builtin = (ws, cmd, args) => {
    const [plugin, op] = cmd.slice("plugin:".length).split("|");
    if (plugin === "event") {
      if (op === "listen" || op === "unlisten") return { ok: true, value: args.handler ?? args.eventId ?? null };
      const frame = JSON.stringify({ type: "event", event: args.event, payload: args.payload ?? null });
      const target = op === "emit_to" ? (typeof args.target === "string" ? args.target : args.target?.label) : null;
      for (const c of clients) if (!target || c.label === target) c.send(frame);
      return { ok: true, value: null };
    }
    if (plugin === "dialog") {
      state.dialogs.push({ op, args, label: ws.label });
      if (op === "open") return { ok: true, value: state.dialogOpen };
      if (op === "save") return { ok: true, value: state.dialogSave };
      if (op === "message") return { ok: true, value: args.buttons === "OkCancel" || args.buttons === "YesNo" ? state.confirm : null };
    }
    if (plugin === "window") return { ok: true, value: null };
    // The desktop's own question before a page may reach an address: the
    // test gives the user's answer (`allowOrigin`, declined when unset).
    if (plugin === "policy" && op === "origins") return { ok: true, value: [] };
    if (plugin === "policy" && op === "allow_origin") return { ok: true, value: { origin: args.origin, ...(state.allowOrigin ?? { allowed: false }) } };
    if (plugin === "webview" && op === "create_webview_window")
      return state.createWindow ? { ok: false, error: state.createWindow } : { ok: true, value: null };
    return { ok: false, error: `Command ${cmd} not allowed by ACL` };
  };

  const http = createServer();
  const wss = new WebSocketServer({ server: http });
  wss.on("connection", (ws, req) => {
    const url = new URL(req.url, "http://x");
    if (url.searchParams.get("token") !== token) return ws.close(1008, "bad token");
    ws.label = url.searchParams.get("label") || "main";
    clients.add(ws);
    ws.on("close", () => clients.delete(ws));
    ws.on("message", (data) => {
      let m;
      try {
        m = JSON.parse(String(data));
      } catch {
        return;
      }
      state.calls.push({ label: ws.label, cmd: m.cmd, args: m.args, ...(typeof m.bytesBase64 === "string" ? { headers: m.headers ?? {}, bytes: Math.floor((m.bytesBase64.length * 3) / 4) } : {}) });
      if (String(m.cmd).startsWith("plugin:")) {
        const r = builtin(ws, m.cmd, m.args ?? {});
        return ws.send(JSON.stringify({ type: "answer", id: m.id, ...r }));
      }
      const id = ++seq;
      pending.set(id, { ws, id: m.id });
      const line = { id, cmd: m.cmd, args: m.args ?? {}, window: ws.label };
      // A raw-bytes call (the host's invokeBytes) goes on as the session's
      // base64 body with its headers.
      if (typeof m.bytesBase64 === "string") Object.assign(line, { bytesBase64: m.bytesBase64, headers: m.headers ?? {} });
      child.stdin.write(`${JSON.stringify(line)}\n`);
    });
  });
  const port = await listen(http);

  return {
    port,
    token,
    state,
    home,
    initScript: (label, options) => bridgeInitScript(port, token, label, options),
    // A command straight to the native side, from no page.
    invoke(cmd, args = {}) {
      return new Promise((ok, fail) => {
        const id = ++seq;
        const reply = { send: (text) => ((m) => (m.ok ? ok(m.value) : fail(m.error)))(JSON.parse(text)) };
        pending.set(id, { ws: reply, id });
        child.stdin.write(`${JSON.stringify({ id, cmd, args, window: "main" })}\n`);
      });
    },
    // An event from the native side, as the host sends one to every page.
    emit(event, payload) {
      const frame = JSON.stringify({ type: "event", event, payload: payload ?? null });
      for (const c of clients) c.send(frame);
    },
    async close() {
      for (const c of clients) c.terminate();
      wss.close();
      await new Promise((ok) => http.close(ok));
      child.stdin.end();
      await new Promise((ok) => {
        const t = setTimeout(() => {
          child.kill("SIGKILL");
          ok();
        }, 3000);
        child.on("exit", () => {
          clearTimeout(t);
          ok();
        });
      });
      // A program the session started may still be writing its files.
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// The desktop's opener: records each link instead of starting a browser or
// a music player. Put `bin` first on the session's PATH.
export function fakeOpener(root) {
  const bin = join(root, "bin");
  mkdirSync(bin, { recursive: true });
  const log = join(root, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return { bin, links: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []) };
}

// A profile past its first run: the welcome splash seen and onboarding
// done, unless a test stored something else. Pages of the tests that are
// not about the first run start at the workbench.
export const PAST_FIRST_RUN = `try {
  if (localStorage.getItem("zemra:onboarding:v2") === null && localStorage.getItem("zemra:onboarding:v1") === null)
    localStorage.setItem("zemra:onboarding:v2", JSON.stringify({ completedAt: "2026-01-01T00:00:00.000Z" }));
  if (localStorage.getItem("zemra.welcome.seenVersion") === null) localStorage.setItem("zemra.welcome.seenVersion", "2.50.4");
} catch {}`;

// The page side: the object the desktop host injects, forwarding over the
// WebSocket. Calls made before the socket opens wait for it.
export function bridgeInitScript(port, token, label, { firstRun = false } = {}) {
  return `${firstRun ? "" : PAST_FIRST_RUN}
  (() => {
    const ws = new WebSocket("ws://127.0.0.1:${port}/?token=${token}&label=" + encodeURIComponent(${JSON.stringify(label)}));
    const open = new Promise((ok) => ws.addEventListener("open", ok));
    const waiting = new Map();
    const listeners = new Map();
    let next = 1;
    ws.addEventListener("message", (m) => {
      const msg = JSON.parse(m.data);
      if (msg.type === "answer") {
        const w = waiting.get(msg.id);
        waiting.delete(msg.id);
        if (w) msg.ok ? w.ok(msg.value) : w.fail(msg.error);
      } else if (msg.type === "event") {
        for (const l of [...listeners.values()]) if (l.event === msg.event) {
          try { l.cb({ event: msg.event, payload: msg.payload }); } catch (e) { setTimeout(() => { throw e; }); }
        }
      }
    });
    const invoke = (cmd, args) => open.then(() => new Promise((ok, fail) => {
      const id = next++;
      waiting.set(id, { ok, fail });
      ws.send(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }));
    }));
    Object.defineProperty(window, "__ZEMORA_INTERNALS__", { value: Object.freeze({
      label: ${JSON.stringify(label)},
      invoke,
      invokeBytes: (cmd, bytes, headers) => open.then(() => new Promise((ok, fail) => {
        const id = next++;
        const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
        let text = "";
        for (let i = 0; i < view.length; i += 0x8000) text += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
        waiting.set(id, { ok, fail });
        ws.send(JSON.stringify({ id, cmd: String(cmd), args: {}, bytesBase64: btoa(text), headers: headers ?? {} }));
      })),
      listen: (event, cb) => { const id = next++; listeners.set(id, { event: String(event), cb }); return invoke("plugin:event|listen", { event, handler: id }).then(() => id); },
      unlisten: (event, id) => { listeners.delete(id); return invoke("plugin:event|unlisten", { event, eventId: id }); },
    }) });
  })();`;
}

// The bridge's page object with the host operations zemora-cli does not
// have answered in the test process: "plugin:store|…" by `__zemStore` (see
// withHostStore) and, where a test exposes `__zemShellOpen`, the shell's
// open (the system browser).
export function initScriptWithStore(bridge, label) {
  const script = bridgeInitScript(bridge.port, bridge.token, label);
  const marker = "const invoke = (cmd, args) =>";
  if (!script.includes(marker)) throw new Error("the bridge's page script changed");
  return script
    .replace(marker, "const sendInvoke = (cmd, args) =>")
    .replace(
      "Object.defineProperty(window",
      `const invoke = (cmd, args) => String(cmd).startsWith("plugin:store|") ? window.__zemStore(String(cmd), args ?? {})
      : String(cmd) === "plugin:shell|open" && typeof window.__zemShellOpen === "function" ? window.__zemShellOpen(String(args?.path ?? ""))
      : sendInvoke(cmd, args);
    Object.defineProperty(window`,
    );
}

// The settings-store stand-in: one map per store file, kept for the whole
// browser context (every page of it sees the same files); each call is
// logged in `calls`.
export async function withHostStore(context, calls = []) {
  const files = new Map();
  await context.exposeBinding("__zemStore", (_source, cmd, args) => {
    calls.push({ cmd, args });
    const op = cmd.split("|")[1];
    if (op === "load") {
      if (!files.has(args.path)) files.set(args.path, new Map());
      return [...files.keys()].indexOf(args.path) + 1;
    }
    const store = [...files.values()][args.rid - 1];
    if (!store) throw new Error("unknown store");
    if (op === "get") return store.has(args.key) ? [store.get(args.key), true] : [null, false];
    if (op === "set") return void store.set(args.key, args.value);
    if (op === "delete") return store.delete(args.key);
    if (op === "entries") return [...store.entries()];
    return null;
  });
  return { files, calls };
}

// Adds an OpenAI-compatible account at `baseUrl` through the Settings
// screen, as a user does, and closes the screen again.
export async function addModelAccount(page, { baseUrl, label = "Agent", model = "gpt-4o" }) {
  await page.getByTitle("Settings").click();
  const form = page.getByRole("group", { name: "Add an account" });
  await form.getByLabel("Provider").selectOption("chatgpt");
  await form.getByLabel("Account label").fill(label);
  await form.getByLabel("API key").fill(`sk-live-${label.toLowerCase()}-aaaaaaaaaaaaaaaa`);
  await form.getByLabel("Base address").fill(baseUrl);
  await form.getByLabel("Model").fill(model);
  await form.getByRole("button", { name: "Add account" }).click();
  await page.waitForSelector(`tr[data-account-label='${label}']`);
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-accounts-panel]", { state: "detached" });
}

// `what` names the condition in the failure; a function is asked at the time.
export function until(fn, { timeout = 10_000, interval = 50, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  return new Promise((ok, fail) => {
    const tick = async () => {
      try {
        const v = await fn();
        if (v) return ok(v);
      } catch {
        // keep trying
      }
      if (Date.now() > end) return fail(new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`));
      setTimeout(tick, interval);
    };
    tick();
  });
}

// The code editor of the tab showing `name`, with the calls the tests make
// of a text field: its whole text, replacing it, clicking into it.
export function codeEditor(page, name) {
  const box = page.locator(`[data-monaco-editor='${name}'], [data-monaco-editor$='/${name}']`).first();
  return {
    box,
    waitFor: (options) => box.waitFor(options),
    click: () => box.locator(".view-lines").click(),
    inputValue: () => page.evaluate(() => window.__zemLSP?.getModel()?.getValue?.() ?? null),
    async fill(text) {
      await box.locator(".view-lines").click();
      await page.keyboard.press("Control+a");
      await page.keyboard.insertText(text);
    },
    hasFocus: () => box.evaluate((el) => el.contains(document.activeElement)),
  };
}

// A mono 16-bit PCM WAV of a steady tone, for stand-in voice engines.
export function toneWav({ ms = 300, rate = 22050, hz = 440 } = {}) {
  return wavBytes(rate, Math.round((rate * ms) / 1000), (t) => (8000 / 32767) * Math.sin(2 * Math.PI * hz * t));
}

// A private X display for cases on the real capture and focus commands;
// answers the child and the display's name.
export function startXvfb({ width = 1280, height = 800 } = {}) {
  return new Promise((ok, fail) => {
    const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    let out = "";
    child.stdio[3].on("data", (d) => {
      out += String(d);
      if (out.includes("\n")) ok({ child, display: `:${out.trim()}` });
    });
    child.on("error", fail);
  });
}

// Opens a terminal titled `title` on `display` and waits until the native
// side reads it as the focused window; the terminal joins `windows`, for
// the caller to end.
export async function focusXWindow({ bridge, display, title, windows }) {
  const term = spawn("xterm", ["-T", title], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  windows.push(term);
  await until(
    () =>
      new Promise((ok) => {
        const p = spawn("xdotool", ["search", "--name", title, "windowactivate"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
        p.on("exit", (code) => ok(code === 0));
      }),
    { what: `window ${title}`, timeout: 10_000, interval: 200 },
  );
  await until(async () => (await bridge.invoke("os_active_window_info"))?.title === title, { what: `focus on ${title}` });
}

// `zemora-cli session` has no window system of its own: the overlay's
// window commands (open, bounds, click-through, input regions) are answered
// in the page as the desktop program answers them, and recorded in
// `window.__zemWindowCalls`; everything else stays the native commands.
const WINDOW_LAYER = ["elvy_overlay_open", "elvy_overlay_close", "elvy_overlay_set_visual_bounds", "elvy_overlay_set_ignore_cursor", "elvy_overlay_set_input_regions"];

export function withWindowLayer(script) {
  const marker = "const invoke = (cmd, args) =>";
  if (!script.includes(marker)) throw new Error("the bridge's page script changed");
  return script
    .replace(marker, "const sendWindowInvoke = (cmd, args) =>")
    .replace("Object.defineProperty(window", `const invoke = (cmd, args) => ${JSON.stringify(WINDOW_LAYER)}.includes(String(cmd)) ? (window.__zemWindowCalls = [...(window.__zemWindowCalls ?? []), [cmd, args]], Promise.resolve(null)) : sendWindowInvoke(cmd, args);
    Object.defineProperty(window`);
}
