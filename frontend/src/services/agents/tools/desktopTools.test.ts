import { describe, expect, it } from "vitest";
import { contributeToAgents } from "../contributions";
import { describeDesktopAction, executeDesktopActionTool, furnitureScraperTool, readTarget, STEP_CHANGED } from "./desktopTools";

describe("furniture_scraper chooses its action", () => {
  const calls: Array<[string, unknown]> = [];
  contributeToAgents("scraper", async () => ({
    uiUrl: () => "http://127.0.0.1:8900",
    status: async () => (calls.push(["status", null]), { online: true }),
    check: async (url) => (calls.push(["check", url]), { ok: true }),
    scrape: async (args) => (calls.push(["scrape", args]), { started: true }),
  }));

  it.each([
    ["no action and no url is a status check", {}, { action: "status", online: true }, ["status", null]],
    ["a url alone is a scrape with the default limit", { url: "https://shop.example/sofas" }, { action: "scrape", started: true }, ["scrape", { url: "https://shop.example/sofas", limit: 20, default_category: "" }]],
    ["a scrape passes brand, limit and category", { action: "scrape", url: "https://shop.example", brand: "Acme", limit: 5, category: "chairs" }, { action: "scrape" }, ["scrape", { url: "https://shop.example", brand: "Acme", limit: 5, default_category: "chairs" }]],
    ["check sends the address", { action: "check", url: "https://shop.example" }, { action: "check", ok: true }, ["check", "https://shop.example"]],
    ["an unknown action says so", { action: "delete" }, { action: "delete", error: "Unknown action: delete" }, null],
  ])("%s", async (_label, args, answer, call) => {
    calls.length = 0;
    expect(await furnitureScraperTool(args, {})).toMatchObject(answer);
    expect(calls).toEqual(call ? [call] : []);
  });
});

describe("screen-guide targets", () => {
  it.each([
    [{ x: 100, y: 200, label: "Save" }, { x: 100, y: 200, width: 40, height: 40, label: "Save", action: "click" }, "Click “Save” at 120, 220"],
    [{ x: 0, y: 0, width: 10, height: 10, label: "Name", action: "type", text: "hello" }, { action: "type", text: "hello" }, "Type into the active window:\nhello"],
    [{ x: 5, y: 5, width: 10, height: 20, label: "Icon", action: "double_click" }, { action: "double_click" }, "Double-click “Icon” at 10, 15"],
  ])("%j", (raw, read, shown) => {
    const t = readTarget(raw);
    expect(t).toMatchObject(read);
    expect(describeDesktopAction(t)).toBe(shown);
  });

  it.each([
    [{ x: 1, y: 1 }, "screen_guide target.label is required: say what the step is."],
    [{ x: "a", y: 1, label: "A" }, "screen_guide target.x must be a number of screen pixels."],
    [{ x: 1, y: 1, label: "A", action: "drag" }, "Unknown desktop action: drag. Use click, double_click or type."],
  ])("%j is refused", (raw, message) => {
    expect(() => readTarget(raw)).toThrow(message);
  });

  it("a desktop action asks first, and runs only the step that was shown", async () => {
    const step = readTarget({ x: 100, y: 200, label: "Save" });
    let current = step;
    let ran = 0;
    contributeToAgents("screenGuide", async () => ({
      open: async () => undefined,
      setTarget: () => undefined,
      target: () => current,
      execute: async () => (ran++, { ok: true, message: "Done: Save" }),
    }));
    expect(await executeDesktopActionTool({}, { approval: { approved: false } })).toMatchObject({ status: "approval_required", preview: { text: "Click “Save” at 120, 220" } });
    expect(ran).toBe(0);
    current = readTarget({ x: 500, y: 200, label: "Delete all" });
    await expect(executeDesktopActionTool({ shown: step }, { approval: { approved: true } })).rejects.toThrow(STEP_CHANGED);
    expect(ran).toBe(0);
    current = step;
    expect(await executeDesktopActionTool({ shown: step }, { approval: { approved: true } })).toEqual({ executed: true, action: "click", message: "Done: Save" });
    expect(ran).toBe(1);
  });
});
