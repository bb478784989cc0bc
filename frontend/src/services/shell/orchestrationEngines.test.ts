// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let stop: (() => void) | null = null;
beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
});
afterEach(() => {
  stop?.();
  window.history.replaceState(null, "", "/");
});

// A fresh page: the module state of each import is its own.
async function page(search = "") {
  window.history.replaceState(null, "", `/index.html${search}`);
  const shell = await import("./orchestrationEngines");
  const slots = await import("../orchestration/slots");
  const bots = await import("../bots/projectSlot");
  const library = await import("../workflows/library");
  stop = shell.installOrchestration();
  return { slots, bots, library };
}

describe("the orchestration the app hands in", () => {
  it("the workspace window answers the other windows' commands and routine requests", async () => {
    const { slots, library } = await page();
    expect(await slots.askMainWindow({ kind: "command", command: "pause", args: "" })).toEqual({ ok: true, text: "No orchestration is running. Start one with /orchestrate <task>." });
    const made = await slots.askMainWindow({ kind: "routine", input: "post my new blog articles to linkedin" });
    expect(made?.ok).toBe(true);
    const [stored] = library.readLibrary().workflows;
    expect(made?.text).toBe(`Rudo routine "${stored.name}" is in My Workflows (${stored.nodes.length} steps, draft).`);
  });

  it("a companion panel answers nothing itself, and builds a routine in its own page when no main window answers", { timeout: 10_000 }, async () => {
    const { slots, library } = await page("?panel=elvy-companion-popup");
    expect(await slots.askMainWindow({ kind: "command", command: "pause", args: "" })).toBeNull();
    const engines = await slots.contributedEngines()!();
    const r = await engines.runRoutine!("post my new blog articles to linkedin");
    expect(r.ok).toBe(true);
    expect(library.readLibrary().workflows).toHaveLength(1);
    expect(await engines.crossWorkspace!("build a todo app and automate a daily summary", {})).toEqual({ ok: false, text: slots.NO_MAIN_WINDOW });
  });

  it("the bots' project builder plans the builder's stages and builds its files, the model's failure kept", async () => {
    const { bots } = await page();
    const builder = bots.contributedProjectBuilder()!;
    const plan = await builder.plan("build a todo app");
    expect(plan.stages).toEqual(["Requirement", "Architecture", "Tasks", "Coding", "Review", "Testing", "Summary"]);
    expect(plan.tasks).toBeGreaterThan(0);
    const built = await builder.build("build a todo app", "/w/todo");
    expect(built.files.map((f) => f.path)).toEqual(expect.arrayContaining(["docs/architecture.md", "src/App.jsx", "src/index.css"]));
    expect(built.byModel).toBe(false);
    expect(built.modelError).toBeTruthy();
  });
});
