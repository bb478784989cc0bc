// The code index over a real workspace: files listed and read through the
// native commands of `zemora-cli session`, chunks kept in the page's
// IndexedDB, a saved file re-indexed from the bus, and the parser's
// WebAssembly and the embedder loading under the application's script
// policy (no inline script, WebAssembly from its own assets only), served as
// the desktop host serves its pages.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, normalize } from "node:path";
import { after, before, describe, it } from "node:test";
import { FRONTEND, launchBrowser, servePages, startBridge } from "./support.mjs";
import { DIMS, writeStandInModel } from "./standInModel.mjs";

const OUT = join(FRONTEND, "e2e", `.memory-dist-${process.pid}`);

let browser, site, bridge, base, modelsRoot;
// The stand-in model is served only while a test asks for it; without it
// the model's paths get what the host answers for any missing file.
let serveModel = false;
const ORT = join(FRONTEND, "node_modules", "onnxruntime-web", "dist");

function fileFor(path) {
  if (path.startsWith("/models/")) return serveModel ? normalize(join(modelsRoot, path.slice("/models/".length))) : null;
  if (path.startsWith("/ort/")) return normalize(join(ORT, path.slice("/ort/".length)));
  return null;
}

before(async () => {
  const { build } = await import("vite");
  await build({ root: join(FRONTEND, "e2e", "memoryHarness"), base: "./", logLevel: "error", configFile: false, build: { outDir: OUT, emptyOutDir: true } });
  site = await servePages(OUT, { extra: (path) => {
    const file = fileFor(path);
    return file && (file.startsWith(ORT + "/") || file.startsWith(modelsRoot + "/")) ? file : null;
  } });
  browser = await launchBrowser();
  bridge = await startBridge();
  base = realpathSync(mkdtempSync(join(tmpdir(), "zem-memory-")));
  modelsRoot = join(base, "models");
  writeStandInModel(modelsRoot);
});

after(async () => {
  rmSync(OUT, { recursive: true, force: true });
  await browser?.close();
  await bridge?.close();
  await site?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

function project(name) {
  const root = join(base, name);
  const files = {
    "package.json": JSON.stringify({ name, scripts: { dev: "vite" }, dependencies: { react: "19" } }, null, 2),
    "src/auth/login.ts": "export async function loginUser(email: string, password: string) {\n  return authClient.signInWithPassword({ email, password });\n}\n",
    "src/shop/cart.ts": "export function addToCart(cart: Cart, item: Item) {\n  cart.items.push(item);\n  return cart.total + item.price;\n}\n",
    "src/config.ts": "export const config = {\n  apiKey = 'abc',\n  region: 'eu-west',\n};\n",
    "README.md": "# Shop\nA small shop with a cart and a login page.\n",
    ".env": "OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwxyz0123456789\n",
    "node_modules/dep/index.js": "export function loginUser() { return 'from a dependency' }\n",
  };
  for (const [rel, body] of Object.entries(files)) {
    mkdirSync(join(root, rel, ".."), { recursive: true });
    writeFileSync(join(root, rel), body);
  }
  execFileSync("git", ["init", "-q", root]);
  execFileSync("git", ["-C", root, "add", "-A"]);
  execFileSync("git", ["-C", root, "-c", "user.email=t@example.invalid", "-c", "user.name=t", "commit", "-qm", "start"]);
  return root;
}

async function openPage(context) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(bridge.initScript("main"));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => document.title === "memory harness ready");
  return { page, problems };
}

describe("the code index over a workspace", () => {
  it("indexes through the native commands, finds content, re-indexes a saved file and keeps the index", async () => {
    const root = project("shop");
    const context = await browser.newContext();
    const { page, problems } = await openPage(context);
    await page.evaluate((p) => window.zem.workspaceManager.openByPath(p), root);

    // The bridge takes the workspace from the workspace state.
    const first = await page.evaluate(async () => {
      const lines = [];
      const b = window.zem.rag.getRAGBridge();
      const stats = await window.zem.rag.ensureWorkspaceIndexed(b.workspacePath, (l) => lines.push(l));
      return { root: b.workspacePath, stats, lines };
    });
    assert.equal(first.root, root);
    assert.deepEqual(first.lines, ["✅ RAG indexed 5 files · 5 chunks"]);
    assert.equal(first.stats.totalFiles, 5);

    const found = await page.evaluate(() => window.zem.rag.getRAGBridge().getContextForTask("loginUser signInWithPassword email password"));
    assert.equal(found.sources[0], "src/auth/login.ts");
    assert.match(found.context, /^\/\/ File: src\/auth\/login\.ts \(lines 1-3\)\nexport async function loginUser/);
    assert.ok(!found.sources.some((s) => s.includes("node_modules")));

    // Secrets never reach the stored chunks; .env is not indexed at all.
    const stored = await page.evaluate(
      () =>
        new Promise((ok, fail) => {
          const r = indexedDB.open("zemra_rag", 1);
          r.onsuccess = () => {
            const q = r.result.transaction("vectors").objectStore("vectors").getAll();
            q.onsuccess = () => ok(q.result.map((c) => ({ filePath: c.filePath, text: c.text, kind: c.embeddingKind, dims: c.embedding.length })));
            q.onerror = () => fail(q.error);
          };
          r.onerror = () => fail(r.error);
        }),
    );
    assert.deepEqual(stored.map((c) => c.filePath).sort(), ["README.md", "package.json", "src/auth/login.ts", "src/config.ts", "src/shop/cart.ts"]);
    assert.ok(stored.find((c) => c.filePath === "src/config.ts").text.includes("[REDACTED]"));
    assert.ok(stored.every((c) => !c.text.includes("'abc'") && !c.text.includes("sk-abcdef")));
    // No model weights in this build: one kind, the hashed words, throughout.
    assert.deepEqual([...new Set(stored.map((c) => `${c.kind}/${c.dims}`))], ["hash-512/512"]);

    // Save through the native command, announce it on the bus as the editor
    // does, and the new text is found.
    const cart = join(root, "src/shop/cart.ts");
    await page.evaluate(async (p) => {
      await window.zem.fileFunctions.writeFile(p, "export function applyVoucherCode(cart: Cart, code: string) {\n  return vouchers.redeem(code, cart.total);\n}\n");
      window.zem.bus.broadcastElvyEvent("zemra:file:saved", { filePath: p });
    }, cart);
    assert.match(readFileSync(cart, "utf8"), /applyVoucherCode/);
    let after = null;
    for (const end = Date.now() + 15_000; !after && Date.now() < end; await new Promise((ok) => setTimeout(ok, 200))) {
      const r = await page.evaluate(() => window.zem.rag.getRAGBridge().getContextForTask("applyVoucherCode vouchers redeem code cart total"));
      if (r.sources[0] === "src/shop/cart.ts" && r.context.includes("applyVoucherCode")) after = r;
    }
    assert.ok(after, "the saved text is found");
    assert.ok(after.context.includes("vouchers.redeem"));

    // A new page finds the index in IndexedDB and does not rebuild it.
    await page.reload();
    await page.waitForFunction(() => document.title === "memory harness ready");
    const reloaded = await page.evaluate(async (p) => {
      const lines = [];
      const stats = await window.zem.rag.ensureWorkspaceIndexed(p, (l) => lines.push(l));
      const hits = await window.zem.rag.getRAGBridge({ workspacePath: p }).getContextForTask("applyVoucherCode vouchers redeem code cart total");
      return { stats, lines, source: hits.sources[0] };
    }, root);
    assert.equal(reloaded.stats.totalChunks, 5);
    assert.deepEqual(reloaded.lines, []);
    assert.equal(reloaded.source, "src/shop/cart.ts");

    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("saves and loads workspace notes through the native commands", async () => {
    const root = project("notes");
    const context = await browser.newContext();
    const { page } = await openPage(context);
    await page.evaluate((p) => window.zem.workspaceManager.openByPath(p), root);
    const out = await page.evaluate(async (p) => {
      const m = new window.zem.ZemMemory(p);
      const path = await m.save("Package Manager", "Use pnpm, never npm.");
      const again = new window.zem.ZemMemory(p);
      await again.load();
      return { path, section: again.toPromptSection(), list: again.list() };
    }, root);
    assert.match(out.path, new RegExp(`^${root}/\\.zemra/memory/\\d{13}_package-manager\\.md$`));
    assert.match(readFileSync(out.path, "utf8"), /^# package-manager\nSaved: \d{4}-\d\d-\d\dT.*Z\n\nUse pnpm, never npm\.$/);
    assert.match(out.section, /^## Saved Memories\n### \d{13}_package-manager \(today\)\n# package-manager/);
    assert.equal(out.list.length, 1);
    await context.close();
  });
});

describe("WebAssembly under the application's policy", () => {
  it("loads the parser runtime and grammars from the build's own assets, lazily", async () => {
    const context = await browser.newContext();
    const { page, problems } = await openPage(context);
    const before = site.requests.filter((p) => p.endsWith(".wasm")).length;
    assert.equal(before, 0, "no grammar is fetched before a file is parsed");
    const result = await page.evaluate(async () => {
      const p = window.zem.parser;
      const ts = await p.parseFile("src/a.ts", "import x from './x';\nexport function run(a: number) { if (a) { return 1 } }\n");
      const py = await p.parseFile("tool.py", "import os\ndef main():\n    for x in []:\n        pass\n");
      const none = await p.parseFile("notes.txt", "text");
      return {
        ts: { lang: ts?.lang, language: ts?.language, imports: p.getImports(ts), functions: p.getFunctions(ts).map((f) => f.name), branches: p.getBranchCount(ts), error: ts?.tree.rootNode.hasError },
        py: { lang: py?.lang, imports: p.getImports(py), functions: p.getFunctions(py).map((f) => f.name), branches: p.getBranchCount(py) },
        none,
      };
    });
    assert.deepEqual(result, {
      ts: { lang: "typescript", language: "typescript", imports: ["./x"], functions: ["run"], branches: 1, error: false },
      py: { lang: "python", imports: ["os"], functions: ["main"], branches: 1 },
      none: null,
    });
    const wasm = site.requests.filter((p) => p.endsWith(".wasm")).map((p) => p.split("/").pop().replace(/-[\w-]{8}\.wasm$/, ".wasm"));
    assert.deepEqual(wasm.sort(), ["tree-sitter-python.wasm", "tree-sitter-typescript.wasm", "tree-sitter.wasm"]);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("falls back from the missing sentence model to hash vectors without reaching outside", async () => {
    const context = await browser.newContext();
    const outside = [];
    context.on("request", (r) => {
      const u = new URL(r.url());
      if (u.hostname !== "127.0.0.1") outside.push(r.url());
    });
    const { page, problems } = await openPage(context);
    const out = await page.evaluate(async () => {
      const e = window.zem.embeddings;
      const ml = await new e.TransformersEmbeddingProvider().embedWithKind("const a = 1");
      const chosen = await e.chooseChunkEmbedder({});
      return { mlKind: ml.kind, mlLength: ml.vector.length, chosen: chosen.kind, length: (await chosen.embed("x y")).length };
    });
    assert.deepEqual(out, { mlKind: "hash-96", mlLength: 96, chosen: "hash-512", length: 512 });
    assert.ok(site.requests.some((p) => p.endsWith("/models/Xenova/all-MiniLM-L6-v2/config.json")));
    assert.deepEqual(outside, []);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("the sentence model's runtime", () => {
  it("runs a stand-in model in the page, on one thread, with nothing fetched from outside", async () => {
    serveModel = true;
    try {
      const context = await browser.newContext();
      const outside = [];
      context.on("request", (r) => {
        if (new URL(r.url()).hostname !== "127.0.0.1") outside.push(r.url());
      });
      const { page, problems } = await openPage(context);
      const out = await page.evaluate(async () => {
        const e = window.zem.embeddings;
        e.setMlRuntimeAssetsForTests({ mjs: "./ort/ort-wasm-simd-threaded.asyncify.mjs", wasm: "./ort/ort-wasm-simd-threaded.asyncify.wasm" });
        const p = new e.TransformersEmbeddingProvider();
        let error = "";
        const a = await p.embedStrict("addToCart cart total price").catch((x) => ((error = String(x?.stack ?? x)), null));
        if (!a) return { error };
        const again = await p.embedStrict("addToCart cart total price");
        const other = await p.embedStrict("login user password");
        const chosen = await e.chooseChunkEmbedder({});
        const dot = (x, y) => x.reduce((s, v, i) => s + v * y[i], 0);
        return {
          length: a.length,
          norm: Math.sqrt(dot(a, a)),
          repeatable: dot(a, again),
          otherText: dot(a, other),
          chosen: chosen.kind,
          shared: typeof SharedArrayBuffer !== "undefined" && crossOriginIsolated,
        };
      });
      assert.equal(out.error, undefined, out.error);
      assert.equal(out.length, DIMS);
      assert.ok(Math.abs(out.norm - 1) < 1e-4, `unit length, got ${out.norm}`);
      assert.ok(Math.abs(out.repeatable - 1) < 1e-4);
      assert.ok(out.otherText < 0.99, `different words, different vector (${out.otherText})`);
      assert.equal(out.chosen, "local-ml");
      assert.equal(out.shared, false);
      assert.ok(site.requests.includes("/models/Xenova/all-MiniLM-L6-v2/onnx/model_quantized.onnx"));
      assert.ok(site.requests.includes("/ort/ort-wasm-simd-threaded.asyncify.wasm"));
      assert.deepEqual(outside, []);
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      serveModel = false;
    }
  });
});
