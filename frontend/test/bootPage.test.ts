// The boot page's inline guards, run in a DOM without the application.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { JSDOM, VirtualConsole } from "jsdom";
import { describe, expect, it } from "vitest";

const html = readFileSync(fileURLToPath(new URL("../index.html", import.meta.url)), "utf8")
  // The entry module is not part of these checks.
  .replace(/<script type="module"[^>]*><\/script>/, "");

function boot(search = "") {
  const virtualConsole = new VirtualConsole();
  const dom = new JSDOM(html, {
    url: `http://localhost/index.html${search}`,
    runScripts: "dangerously",
    virtualConsole,
  });
  const win = dom.window as unknown as Window & typeof globalThis & {
    __zemChunkReload(e: unknown): boolean;
  };
  let now = 1_000_000;
  win.Date.now = () => now;
  return { win, doc: win.document, advance: (ms: number) => (now += ms) };
}

function fail(win: Window & typeof globalThis, message: string) {
  win.dispatchEvent(new win.ErrorEvent("error", { error: new Error(message), message, filename: "app.js" }));
}

describe("chunk-reload guard", () => {
  it("reloads once per 30 s, and only for chunk-load failures", () => {
    const { win, advance } = boot();
    expect(win.__zemChunkReload(new Error("TypeError: x is undefined"))).toBe(false);
    const chunk = new Error("Failed to fetch dynamically imported module: ./assets/a-1.js");
    expect(win.__zemChunkReload(chunk)).toBe(true);
    expect(win.sessionStorage.getItem("zemra_chunk_reload_at")).toBe("1000000");
    advance(10_000);
    expect(win.__zemChunkReload(chunk)).toBe(false);
    advance(21_000);
    expect(win.__zemChunkReload("error loading dynamically imported module")).toBe(true);
    // A matching failure right after that reload waits for the next 30 s.
    expect(win.__zemChunkReload(new Error("unable to preload css for x.css"))).toBe(false);
  });

  it("treats an unreadable stored time as 0", () => {
    const { win } = boot();
    win.sessionStorage.setItem("zemra_chunk_reload_at", "not a number");
    expect(win.__zemChunkReload(new Error("Importing a module script failed."))).toBe(true);
  });
});

describe("crash overlay", () => {
  it("covers the window before the first render, with Reload", () => {
    const { win, doc } = boot();
    fail(win, "boom");
    const overlay = doc.getElementById("zem-crash-overlay")!;
    expect(overlay.textContent).toContain("Zemora could not start.");
    expect(overlay.querySelector("button")!.textContent).toBe("Reload");
    expect(overlay.style.inset).toBe("0px");
    expect(doc.getElementById("zem-crash-log")!.textContent).toMatch(/^\[\d{4}-\d\d-\d\dT.*\] Uncaught error:\nError: boom/);
  });

  it("is a dismissable strip once the app runs, and shows at most 8 reports", () => {
    const { win, doc } = boot();
    const root = doc.getElementById("root")!;
    root.innerHTML = "<main>app</main>";
    for (let i = 0; i < 9; i++) fail(win, `boom ${i}`);
    const overlay = doc.getElementById("zem-crash-overlay")!;
    expect(overlay.textContent).toContain("Something went wrong in the background. The app is still running.");
    expect(overlay.style.maxHeight).toBe("30vh");
    const log = doc.getElementById("zem-crash-log")!;
    expect(log.textContent!.match(/Uncaught error:/g)!.length).toBe(8);
    overlay.querySelector("button")!.click();
    expect(doc.getElementById("zem-crash-overlay")).toBeNull();
    fail(win, "again");
    expect(doc.getElementById("zem-crash-log")!.textContent!.match(/Uncaught error:/g)!.length).toBe(1);
  });

  it("never shows the filtered reports", () => {
    const { win, doc } = boot();
    for (const m of ["ResizeObserver loop limit exceeded", "NotAllowedError: denied", "Command plugin:x|y not allowed by ACL",
                     "Failed to fetch dynamically imported module: x"])
      fail(win, m);
    win.dispatchEvent(new win.ErrorEvent("error", { message: "x", filename: "chrome-extension://abc/inject.js" }));
    expect(doc.getElementById("zem-crash-overlay")).toBeNull();
  });

  it("reports unhandled rejections that are not chunk failures", () => {
    const { win, doc } = boot();
    const ev = new win.Event("unhandledrejection") as Event & { reason: unknown };
    ev.reason = "plain reason";
    win.dispatchEvent(ev);
    expect(doc.getElementById("zem-crash-log")!.textContent).toContain("Unhandled rejection:\nplain reason");
  });
});

describe("early panel transparency", () => {
  it("marks panel windows before anything paints", () => {
    const { doc } = boot("?panel=visual-lesson");
    expect(doc.documentElement.getAttribute("data-panel")).toBe("visual-lesson");
    expect(doc.documentElement.classList.contains("transparent-panel-window")).toBe(true);
    expect(doc.getElementById("early-transparent-panel-style")).not.toBeNull();
    expect(doc.getElementById("zem-force-transparent-last")).toBeNull();
  });

  it("leaves the main window alone", () => {
    const { doc } = boot();
    expect(doc.documentElement.hasAttribute("data-panel")).toBe(false);
    expect(doc.getElementById("boot-splash")).not.toBeNull();
  });
});
