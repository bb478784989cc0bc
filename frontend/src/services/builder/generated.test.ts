// The generated projects as a user meets them: the App module through
// Vite's own transform and rendered by React, the expense kit run by node,
// the project summary PDF read by qpdf.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer as netServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { createServer } from "vite";
import { afterAll, describe, expect, it } from "vitest";
import { buildFinanceAppStarterFiles } from "./finance";
import { buildProjectSpecPdf, PDF_TEXT_LIMIT } from "./pdf";
import { plainAppJsx } from "./projectBuilder";
import { buildWebsiteStarterFiles } from "../website/studio";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

const HOSTILE = [
  ['quotes', 'Say "hi" to \'them\''],
  ["backslash", "C:\\new\\table \\"],
  ["back-quote and placeholder", "`${process.exit(1)}` and ${globalThis.pwned = 1}"],
  ["markup", "</script><img src=x onerror=alert(1)>{title}"],
  ["Telugu", "తెలుగు వెబ్‌సైట్ కోసం ల్యాండింగ్ పేజీ"],
] as const;

// Inside the front-end folder so the module's "react" import resolves.
const root = mkdtempSync(join(FRONTEND, ".generated-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));

async function renderApp(files: Record<string, string>): Promise<Document> {
  const dir = mkdtempSync(join(root, "app-"));
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), content);
  }
  const server = await createServer({ root: dir, configFile: false, logLevel: "silent", appType: "custom", server: { middlewareMode: true, hmr: false, ws: false } });
  try {
    const mod = await server.ssrLoadModule("/src/App.jsx");
    return new JSDOM(renderToStaticMarkup(createElement(mod.default))).window.document;
  } finally {
    await server.close();
  }
}

describe("generated App modules with hostile briefs", () => {
  it.each(HOSTILE)("website studio App renders the %s title as text", async (_name, title) => {
    const { files } = buildWebsiteStarterFiles({ title, prompt: `${title} landing page` });
    const doc = await renderApp({ "src/App.jsx": files.appJsx, "src/index.css": files.indexCss, "src/styles/motion.css": files.motionCss });
    expect(doc.querySelector("h1")!.textContent).toBe(title);
    expect(doc.querySelector("img")).toBeNull();
    expect((globalThis as { pwned?: unknown }).pwned).toBeUndefined();
    expect(JSON.parse(files.studioJson).website.designRead.kind).toBeTruthy();
  });

  it.each(HOSTILE)("plain App renders the %s title as text", async (_name, title) => {
    const doc = await renderApp({ "src/App.jsx": plainAppJsx(title), "src/index.css": "" });
    expect(doc.querySelector("h1")!.textContent).toBe(title);
    expect(doc.querySelector("img")).toBeNull();
  });
});

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const s = netServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => ok(port));
    });
  });
}

describe("expense kit in a folder of its own", () => {
  const title = HOSTILE.map(([, t]) => t).join(" ");
  const dir = mkdtempSync(join(tmpdir(), "zem-expense-"));
  for (const f of buildFinanceAppStarterFiles({ title, prompt: title })) {
    mkdirSync(dirname(join(dir, f.path)), { recursive: true });
    writeFileSync(join(dir, f.path), f.content);
  }
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it("node test.js passes every assertion", () => {
    const run = spawnSync(process.execPath, ["test.js"], { cwd: dir, encoding: "utf8", timeout: 20_000 });
    expect(run.stdout).toMatch(/Summary: (\d+)\/\1 test assertions passed \(100% SUCCESS\)/);
    expect(run.status).toBe(0);
  });

  it("the page keeps the title as text and its script parses", () => {
    const html = buildFinanceAppStarterFiles({ title }).find((f) => f.path === "index.html")!.content;
    const doc = new JSDOM(html).window.document;
    expect(doc.title).toBe(`${title} — Zemora`);
    expect(doc.querySelector("img")).toBeNull();
    expect(doc.querySelectorAll("script")).toHaveLength(1);
    expect(() => new Function(doc.querySelector("script")!.textContent!)).not.toThrow();
  });

  it("test.js stops with exit 1 at the first failure", () => {
    const broken = mkdtempSync(join(tmpdir(), "zem-expense-broken-"));
    try {
      const kit = buildFinanceAppStarterFiles();
      for (const f of kit) if (f.path === "test.js" || f.path === "package.json") writeFileSync(join(broken, f.path), f.content);
      writeFileSync(join(broken, "index.html"), kit[0].content.replace("#C5A059", "#000000").replaceAll("#C5A059", "#000000"));
      const run = spawnSync(process.execPath, ["test.js"], { cwd: broken, encoding: "utf8", timeout: 20_000 });
      expect(run.status).toBe(1);
      expect(run.stdout).toContain("❌ FAIL: theme colour #C5A059 is used");
    } finally {
      rmSync(broken, { recursive: true, force: true });
    }
  });

  it("node server.js answers /health and serves the page", async () => {
    const port = await freePort();
    const child = spawn(process.execPath, ["server.js"], { cwd: dir, env: { ...process.env, PORT: String(port) }, stdio: ["ignore", "pipe", "pipe"] });
    try {
      await new Promise<void>((ok, fail) => {
        const timer = setTimeout(() => fail(new Error("server.js did not start")), 10_000);
        child.stdout!.on("data", (d) => String(d).includes("Expense control app") && (clearTimeout(timer), ok()));
        child.once("exit", (code) => fail(new Error(`server.js exited ${code}`)));
      });
      const health = await fetch(`http://127.0.0.1:${port}/health`);
      expect(await health.json()).toEqual({ status: "ok", app: "expense-control-app", port });
      expect(await (await fetch(`http://127.0.0.1:${port}/`)).text()).toContain('id="summary-chart-svg"');
    } finally {
      child.kill();
    }
  });
});

describe("project-spec PDF", () => {
  const dir = mkdtempSync(join(tmpdir(), "zem-pdf-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  // A backslash as the very last character kept by the cut.
  const edge = `${"x".repeat(PDF_TEXT_LIMIT - 1)}\\tail (cut here)`;
  it.each([
    ["plain features", "CRM for a team", ["Lead management", "Sales pipeline"]],
    ["parentheses and backslashes", "Q(1) \\ (draft", ["a) b", "c \\", "(("]],
    ["a backslash at the cut", edge, []],
    ["Telugu and emoji", "తెలుగు ప్రాజెక్ట్ 🚀", ["బడ్జెట్"]],
    ["no features", "", []],
  ])("%s passes qpdf --check", (_name, title, lines) => {
    const pdf = buildProjectSpecPdf(title, lines);
    const file = join(dir, "spec.pdf");
    writeFileSync(file, pdf, "latin1");
    const check = spawnSync("qpdf", ["--check", file], { encoding: "utf8" });
    expect(check.error).toBeUndefined();
    expect(check.stdout + check.stderr).not.toMatch(/WARNING|damaged|reconstruct/i);
    expect(check.stdout).toContain("No syntax or stream encoding errors found");
    expect(check.status).toBe(0);
    // Every shown string is closed: no escape swallowed its closing ")".
    const stream = pdf.slice(pdf.indexOf("stream\n") + 7, pdf.indexOf("endstream"));
    for (const line of stream.split("\n").filter((l) => l.endsWith("Tj"))) expect(line).toMatch(/^(T\* )?\((?:[^\\()]|\\[\\()])*\) Tj$/);
  });
});
