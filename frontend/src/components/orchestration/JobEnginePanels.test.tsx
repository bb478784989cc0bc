// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { collectHealthFiles } from "../../services/orchestration/healthFiles";
import { JOB_ENGINE_KEY } from "../../services/orchestration/jobTracker";
import { companionRoute, jobEngineView } from "../../services/shell/companionActions";
import { useShell } from "../../store/shellStore";
import JobsMode from "../workspaces/JobsMode";
import { JobTrackerPanel } from "./JobEnginePanels";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLDivElement;
beforeEach(() => {
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  localStorage.clear();
});

describe("the companion's commands", () => {
  it.each([
    [{ command: "/swarm review the auth module" }, { screen: "jobs", text: "/swarm review the auth module" }],
    [{ command: "/health" }, { screen: "jobs", text: "/health" }],
    [{ prompt: "  /fix imports " }, { screen: "jobs", text: "/fix imports" }],
    [{ command: "/fixture please" }, { screen: "chat", text: "/fixture please" }],
    [{ command: "ship it", route: { destination: "orchestrator" } }, { screen: "chat", text: "/orchestrate ship it" }],
    [{}, { screen: "chat", text: "Explain the active file." }],
  ])("%j goes to %j", (data, expected) => {
    expect(companionRoute(data)).toEqual(expected);
  });

  it.each([
    ["/swarm x", "swarm"],
    ["/HEALTH", "health"],
    ["/fix", "health"],
    ["/healthy", null],
    ["swarm", null],
  ])("%s opens %s", (command, view) => {
    expect(jobEngineView(command)).toBe(view);
  });

  it.each([
    ["/swarm review the auth module", "Swarm", "review the auth module"],
    ["/fix imports", "Health", "imports"],
  ])("%s handed over opens its view with the text filled in and nothing started", async (text, tab, field) => {
    useShell.setState({ modeText: { jobs: text } });
    await act(async () => root.render(<JobsMode />));
    expect(box.querySelector("[aria-selected='true']")!.textContent).toBe(tab);
    expect((box.querySelector("[role='tabpanel'] input") as HTMLInputElement).value).toBe(field);
    expect(box.querySelector("[data-swarm-status],[data-health-score]")).toBeNull();
    useShell.setState({ modeText: {} });
  });
});

describe("a command handed over while the job engine is open", () => {
  it("turns to its view, the same command a second time too", async () => {
    useShell.setState({ modeText: {} });
    await act(async () => root.render(<JobsMode />));
    const selected = () => box.querySelector("[aria-selected='true']")!.textContent;
    expect(selected()).toBe("Bots");
    await act(async () => useShell.getState().activateMode("jobs", "/health"));
    expect(selected()).toBe("Health");
    await act(async () => (box.querySelector("[role='tab']") as HTMLButtonElement).click());
    expect(selected()).toBe("Bots");
    await act(async () => useShell.getState().activateMode("jobs", "/health"));
    expect(selected()).toBe("Health");
    useShell.setState({ modeText: {} });
  });
});

describe("job engine views", () => {
  it("the job tracker adds a job, keeps it, and a title written as markup stays text", async () => {
    const title = `<img src=x onerror="window.__pwned=1">`;
    await act(async () => root.render(<JobTrackerPanel />));
    const set = (label: string, value: string) => {
      const el = [...box.querySelectorAll("label")].find((l) => l.textContent!.startsWith(label))!.querySelector("input,textarea") as HTMLInputElement;
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    };
    await act(async () => {
      set("Job title", title);
      set("Description", "TypeScript and React work");
    });
    await act(async () => box.querySelector("form[aria-label='Add a job']")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    expect(box.querySelector("[data-job]")!.textContent).toContain(title);
    expect(box.querySelector("img")).toBeNull();
    expect(JSON.parse(localStorage.getItem(JOB_ENGINE_KEY)!).jobs[0].title).toBe(title);
  });

  it("the health scan reads source files only, skipping dependency and hidden folders", async () => {
    const tree: Record<string, Array<{ name: string; is_dir?: boolean }>> = {
      "/w": [{ name: "src", is_dir: true }, { name: "node_modules", is_dir: true }, { name: ".git", is_dir: true }, { name: "package.json" }, { name: ".env" }, { name: "notes.txt" }],
      "/w/src": [{ name: "a.ts" }, { name: "b.tsx" }, { name: "huge.js" }, { name: "gone.ts" }],
    };
    const read: string[] = [];
    const files = await collectHealthFiles("/w/", {
      readDir: async (p) => {
        if (!tree[p]) throw new Error(`not listed: ${p}`);
        return tree[p];
      },
      readFile: async (p) => {
        read.push(p);
        if (p.endsWith("gone.ts")) throw new Error("No such file or directory");
        return p.endsWith("huge.js") ? "x".repeat(300_000) : `// ${p}`;
      },
    });
    expect(files.map((f) => f.path)).toEqual(["/w/package.json", "/w/src/a.ts", "/w/src/b.tsx"]);
    expect(read.some((p) => p.includes("node_modules") || p.endsWith(".env"))).toBe(false);
  });
});
