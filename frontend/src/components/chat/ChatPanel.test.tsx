// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The command-line tabs have tests of their own; each mount here loads the
// panel afresh, and without them it stays quick on a busy machine.
vi.mock("../cli", () => ({ CLI_TABS: [] }));
// Every mount imports the panel's module graph afresh; on two loaded cores
// the first one alone can take most of the default 30 s.
vi.setConfig({ testTimeout: 120_000 });

let root: Root | null = null;
let box: HTMLDivElement;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  box = document.body.appendChild(document.createElement("div"));
  delete (window as { __pwned?: unknown }).__pwned;
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box.remove();
});

interface Memory {
  files: Map<string, string>;
}

async function mount(opts: { workspace?: string; reply?: (prompt: string) => string[] } = {}) {
  vi.resetModules();
  if (opts.workspace) localStorage.setItem("zemra_workspace_state_v1", JSON.stringify({ activeWorkspacePath: opts.workspace }));
  // As the app's start does: the features plug into the engines below them.
  (await import("../../services/shell/contributions")).installServiceContributions();
  const controller = await import("../../services/chat/controller");
  const { ZemFileHistory } = await import("../../services/session/fileHistory");
  const mem: Memory = { files: new Map([["/w/src/app.ts", "v1"]]) };
  const fs = {
    readFile: async (p: string) => {
      if (!mem.files.has(p)) throw new Error(`No such file or directory: ${p}`);
      return mem.files.get(p)!;
    },
    writeFile: async (p: string, c: string) => void mem.files.set(p, c),
    createDir: async () => {},
  };
  const prompts: string[] = [];
  const runs: string[] = [];
  const roles: Array<string | undefined> = [];
  controller.setControllerDepsForTests({
    caller: () => ({
      call: async (prompt, o) => {
        prompts.push(prompt);
        const parts = opts.reply?.(prompt) ?? ["Hello ", "there"];
        for (const p of parts) o.onToken?.(p);
        return { result: parts.join("") };
      },
      getAll: () => [{ status: "active" }],
    }),
    context: async () => ({ text: "", sources: [], memories: 0 }),
    history: (r) => new ZemFileHistory("agent-ui", r, fs),
    agentsIo: {
      readDir: async (dir) => [...mem.files.keys()].filter((p) => p.startsWith(`${dir}/`)).map((p) => ({ name: p.slice(dir.length + 1), isFile: true })),
      readFile: fs.readFile,
      writeFile: fs.writeFile,
      createDir: fs.createDir,
      deleteEntry: async (p) => void mem.files.delete(p),
    },
    makeRunner: (o) => ({
      abort: () => {},
      run: async (prompt: string, runOpts?: { skillPrompt?: string }) => {
        runs.push(prompt);
        roles.push(runOpts?.skillPrompt);
        // The agent edits src/app.ts once, keeping the copy first.
        const entry = await o.fileHistory!.snapshotFile("/w/src/app.ts", "edit");
        mem.files.set("/w/src/app.ts", "v2 by the agent");
        o.onFileChange?.({ path: "/w/src/app.ts", snapshotId: entry?.id, at: Date.now() });
        o.onToolUse?.({ id: "t1", tool: "Edit", args: { path: "src/app.ts" }, status: "done", result: "edited" });
        o.onMessage?.({ role: "assistant", content: "Edited **src/app.ts**." });
        return { status: "done", result: "ok", iterations: 1, filesChanged: [], toolsUsed: ["Edit"] };
      },
    }),
  });
  const { ChatPanel } = await import("./ChatPanel");
  root = createRoot(box);
  await act(async () => root!.render(<ChatPanel />));
  return { prompts, runs, roles, mem, controller, ChatPanel };
}

const button = (text: string) => [...box.querySelectorAll("button")].find((b) => b.textContent === text);
const tab = (name: string) => box.querySelector<HTMLButtonElement>(`[data-chat-tab='${name}']`)!;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

async function type(text: string) {
  const area = box.querySelector<HTMLTextAreaElement>("textarea[aria-label='Message']")!;
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  await act(async () => {
    set.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return area;
}

async function press(key: string, init: KeyboardEventInit = {}) {
  const area = box.querySelector<HTMLTextAreaElement>("textarea[aria-label='Message']")!;
  await act(async () => {
    area.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
  await settle();
}

async function say(text: string) {
  await type(text);
  await press("Enter");
  await settle();
}

const answers = () => [...box.querySelectorAll("[data-chat-message='assistant']")];

// The template builder loads with its first conversation: its turn is over
// when the panel stops working.
async function turnDone() {
  for (const end = Date.now() + 20_000; box.querySelector("[data-chat-running]") && Date.now() < end; ) await settle();
}

// Whatever the model answers, nothing in it runs or navigates.
function assertInert(container: Element) {
  for (const el of container.querySelectorAll("*")) {
    for (const attr of el.getAttributeNames()) {
      expect(attr.startsWith("on"), `${el.tagName} ${attr}`).toBe(false);
      expect(attr, el.tagName).not.toBe("style");
    }
    for (const a of ["href", "src", "action", "formaction", "xlink:href"]) expect(el.getAttribute(a) ?? "").not.toMatch(/^\s*(javascript|vbscript|data:text)/i);
  }
  expect(container.querySelector("script, iframe, object, embed, svg, math, form, style, link, meta, base")).toBeNull();
  expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
}

describe("model text in the chat", () => {
  it.each([
    ["an image with onerror", ["<img src=x onerror=\"window.__pwned=1\">"]],
    ["an image tag split across streamed chunks", ["<im", "g src=x one", "rror=window.__pwned=1>"]],
    ["a script", ["<script>window.__pwned=1</script>"]],
    ["a javascript: link in Markdown", ["[click me](javascript:window.__pwned=1)"]],
    ["a javascript: image in Markdown", ["![x](javascript:window.__pwned=1)"]],
    ["an HTML anchor", ['<a href="javascript:window.__pwned=1">x</a>']],
    ["an svg with an event", ["<svg><animate onbegin=window.__pwned=1 attributeName=x dur=1s>"]],
    ["an iframe", ['<iframe src="https://evil.test/"></iframe>']],
    ["a styled overlay", ['<div style="position:fixed;inset:0">Click to continue</div>']],
    ["a form posting away", ['<form action="https://evil.test"><button formaction="javascript:1">Go</button></form>']],
    ["a data: page link", ["[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)"]],
    ["html inside a code fence", ["```html\n<img src=x onerror=window.__pwned=1>\n```"]],
  ])("%s stays inert", async (_what, reply) => {
    await mount({ reply: () => reply });
    await act(async () => tab("chat").click());
    await say("show me");
    const answer = answers().at(-1)!;
    assertInert(answer);
    expect(answer.textContent!.length).toBeGreaterThan(0);
  });

  it("keeps Markdown formatting and safe links", async () => {
    await mount({ reply: () => ["**bold** and [docs](https://example.test/a)"] });
    await act(async () => tab("chat").click());
    await say("format");
    const a = answers().at(-1)!;
    expect(a.querySelector("strong")?.textContent).toBe("bold");
    expect(a.querySelector("a")?.getAttribute("href")).toBe("https://example.test/a");
    expect(a.querySelector("a")?.getAttribute("rel")).toBe("noopener noreferrer");
  });

  it("shows the user's own HTML as text", async () => {
    await mount();
    await act(async () => tab("chat").click());
    await say("<img src=x onerror=window.__pwned=1>");
    const mine = box.querySelector("[data-chat-user-text]")!;
    expect(mine.textContent).toBe("<img src=x onerror=window.__pwned=1>");
    assertInert(mine);
  });
});

describe("the agent tab", () => {
  it("asks once per session before an actionable task, and runs later ones at once", async () => {
    const { runs } = await mount({ workspace: "/w" });
    await say("fix login");
    expect(runs).toEqual([]);
    expect(box.textContent).toContain("Should I proceed?");
    await act(async () => button("Yes, proceed")!.click());
    await settle();
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatch(/^fix login/);
    await say("update the readme");
    expect(runs).toHaveLength(2);
    expect(box.querySelectorAll("[data-chat-proceed]")).toHaveLength(1);
  });

  it("cancel answers and runs nothing", async () => {
    const { runs } = await mount({ workspace: "/w" });
    await say("please look at the thing in the corner of the screen");
    await act(async () => button("Cancel")!.click());
    await settle();
    expect(runs).toEqual([]);
    expect(answers().at(-1)!.textContent!.trim()).toBe("Cancelled. Let me know if you want to try differently.");
  });

  it("a question that acts on nothing runs without asking", async () => {
    const { runs } = await mount({ workspace: "/w" });
    await say("hello there");
    expect(runs).toEqual(["hello there"]);
  });

  it("without a workspace the agent says so", async () => {
    const { runs } = await mount();
    await say("hello there");
    expect(runs).toEqual([]);
    expect(box.querySelector("[data-chat-error]")?.textContent).toBe("Workspace required: open a folder before using Agent tools.");
  });

  it("undo puts the file back, redo brings the edit back, both from the one file history", async () => {
    const { mem } = await mount({ workspace: "/w" });
    await say("hello there");
    const row = () => box.querySelector("[data-chat-file-change='src/app.ts']")!;
    expect(row().getAttribute("data-change-state")).toBe("applied");
    await act(async () => [...row().querySelectorAll("button")].find((b) => b.textContent === "Undo")!.click());
    await settle();
    expect(mem.files.get("/w/src/app.ts")).toBe("v1");
    expect(row().getAttribute("data-change-state")).toBe("reverted");
    expect(box.textContent).toContain("↩ Reverted src/app.ts to its state before this edit.");
    await act(async () => [...row().querySelectorAll("button")].find((b) => b.textContent === "Redo")!.click());
    await settle();
    expect(mem.files.get("/w/src/app.ts")).toBe("v2 by the agent");
    expect(box.textContent).toContain("↪ Re-applied src/app.ts — the AI's edit is back.");

    await say("/rewind");
    const list = answers().at(-1)!.textContent!;
    expect(list).toContain("Rewind Snapshots");
    expect(list.match(/ - src\/app\.ts \(/g)).toHaveLength(2);
    expect(list).toContain("Run /rewind <id> to restore.");
  });

  it.each([
    ["/rewind", "No file snapshots yet. Edit or write files with the agent first."],
    ["/rewind 123_nope", "Snapshot not found: 123_nope"],
    ["/create-flow-template", "What should this workflow do? Describe it in a sentence — for example “every morning post my newest reel to Instagram”."],
  ])("%s answers %j", async (command, text) => {
    await mount({ workspace: "/w" });
    await say(command);
    await turnDone();
    expect(answers().at(-1)!.textContent!.trim()).toBe(text);
  });

  it("while the template builder is open plain messages answer it, the agent never sees them, and /cancel ends it", async () => {
    const { runs, prompts } = await mount({ workspace: "/w" });
    await say("/create-flow-template send an sms to the customer");
    await turnDone();
    expect(answers().at(-1)!.textContent).toContain("How should it start?");
    await say("manual");
    expect(answers().at(-1)!.textContent).toContain("Manual Trigger — Run when I press a button");
    await say("/cancel");
    expect(answers().at(-1)!.textContent!.trim()).toBe("Stopped the template builder. Nothing was saved.");
    expect([runs, prompts]).toEqual([[], []]);
  });

  it("the template builder's answers are buttons; a free answer goes to the message box instead", async () => {
    await mount({ workspace: "/w" });
    const { setTemplateBuilderForTests } = await import("../../services/chat/templateBuilder");
    const heard: string[] = [];
    let active = false;
    setTemplateBuilderForTests({
      startTemplateBuilder: () => ((active = true), { message: "Save it?", choices: ["Save it", "Something else…"], phase: "confirm" }),
      continueTemplateBuilder: (a) => (heard.push(a), (active = false), { message: "Saved.", choices: [], phase: "saved", template: { name: "Reels" } }),
      cancelTemplateBuilder: () => void (active = false),
      isBuilderActive: () => active,
    });
    await say("/create-flow-template");
    await act(async () => button("Something else…")!.click());
    expect(heard).toEqual([]);
    expect(document.activeElement).toBe(box.querySelector("textarea[aria-label='Message']"));
    await act(async () => button("Save it")!.click());
    await settle();
    expect(heard).toEqual(["Save it"]);
    expect(answers().at(-1)!.textContent!.trim()).toBe("Saved.");
    expect(button("Save it")).toBeUndefined();
    setTemplateBuilderForTests("installed");
  });

  it("/clear empties the conversation; /plan plans the next request and runs it only on approval", async () => {
    const { runs } = await mount({ workspace: "/w" });
    await say("hello there");
    await say("/clear");
    expect(box.querySelectorAll("[data-chat-message]")).toHaveLength(0);
    await say("/plan");
    await say("add a footer to #src/app.ts");
    expect(runs).toEqual(["hello there"]);
    expect(answers().at(-1)!.textContent).toContain("Read mentioned files first: #src/app.ts");
    await act(async () => button("Approve & Execute")!.click());
    await settle();
    expect(runs).toEqual(["hello there", "add a footer to #src/app.ts"]);
  });

  it("the slash menu filters, moves with the arrows and runs the highlighted command with Enter", async () => {
    await mount({ workspace: "/w" });
    await type("/rew");
    expect([...box.querySelectorAll("[role='option']")].map((o) => o.textContent)).toEqual(["/rewind List or restore file snapshots"]);
    await type("/c");
    const options = () => [...box.querySelectorAll("[role='option']")];
    expect(options()[0].getAttribute("aria-selected")).toBe("true");
    await press("ArrowDown");
    expect(options()[1].getAttribute("aria-selected")).toBe("true");
    await press("Escape");
    expect(options()).toHaveLength(0);
    await type("/rewin");
    await press("Enter");
    await settle();
    expect(answers().at(-1)!.textContent!.trim()).toBe("No file snapshots yet. Edit or write files with the agent first.");
  });

  it("Up on an empty input brings back earlier prompts, newest first", async () => {
    await mount({ workspace: "/w" });
    await say("hello there");
    await say("what now");
    const area = box.querySelector<HTMLTextAreaElement>("textarea")!;
    await press("ArrowUp");
    expect(area.value).toBe("what now");
    await press("ArrowUp");
    expect(area.value).toBe("hello there");
    await press("ArrowDown");
    expect(area.value).toBe("what now");
  });

  it("the conversation and its go-ahead survive the panel going away and coming back", async () => {
    const { runs } = await mount({ workspace: "/w" });
    await say("fix login");
    await act(async () => button("Yes, proceed")!.click());
    await settle();
    act(() => root!.unmount());
    const { ChatPanel } = await import("./ChatPanel");
    root = createRoot(box);
    await act(async () => root!.render(<ChatPanel />));
    expect(box.querySelector("[data-chat-user-text]")?.textContent).toBe("fix login");
    await say("fix the logout too");
    expect(runs).toHaveLength(2);
  });

  it("another workspace asks for the go-ahead again", async () => {
    const { runs } = await mount({ workspace: "/w" });
    await say("fix login");
    await act(async () => button("Yes, proceed")!.click());
    await settle();
    const { setActiveWorkspace } = await import("../../services/workspace/workspaceState");
    await act(async () => void setActiveWorkspace("/other"));
    await act(async () => void setActiveWorkspace("/w"));
    await say("fix the logout too");
    expect(runs).toHaveLength(1);
    expect(box.querySelectorAll("[data-chat-proceed='waiting']")).toHaveLength(1);
  });
});

describe("custom agents from the wizard", () => {
  async function fill(label: string, text: string) {
    const el = box.querySelector<HTMLInputElement>(`[aria-label='${label}']`)!;
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      set.call(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
  const wizardStep = () => box.querySelector("[data-agent-wizard]")?.getAttribute("data-agent-wizard");

  it("/create-agent walks the steps, saves the agent in .zem-agents, and its command runs with its prompt after the go-ahead", async () => {
    const { mem, runs, roles } = await mount({ workspace: "/w" });
    await say("/create-agent reviews pull requests");
    expect(wizardStep()).toBe("Type");
    const reviewer = [...box.querySelectorAll("label")].find((l) => l.textContent?.trim() === "Reviewer")!.querySelector("input")!;
    await act(async () => reviewer.click());
    await act(async () => button("Next")!.click());
    expect(wizardStep()).toBe("Location");
    await fill("Agent name", "PR Reviewer");
    for (const step of ["Prompt", "Description", "Tools", "Model", "Color", "Memory", "Confirm"]) {
      await act(async () => button("Next")!.click());
      expect(wizardStep()).toBe(step);
    }
    expect(box.querySelector<HTMLTextAreaElement>("[data-agent-summary]")!.textContent).toContain("/pr-reviewer");
    await act(async () => button("Create agent")!.click());
    await settle();
    const saved = JSON.parse(mem.files.get("/w/.zem-agents/pr-reviewer.json")!);
    expect(saved).toMatchObject({ identifier: "pr-reviewer", name: "PR Reviewer", description: "reviews pull requests", version: "1.0" });
    expect(saved.systemPrompt).toMatch(/^You are a code reviewer\./);
    expect(wizardStep()).toBeUndefined();
    expect(answers().at(-1)!.textContent).toContain("Created custom agent PR Reviewer. Run it with /pr-reviewer.");

    await type("/pr-rev");
    // The app's skills come first, then the custom agents.
    expect([...box.querySelectorAll("[role='option']")].map((o) => o.textContent)).toEqual(["/pr-review Review a pull request", "/pr-reviewer reviews pull requests"]);
    await say("/pr-reviewer check the last change");
    expect(runs).toEqual([]);
    await act(async () => button("Yes, proceed")!.click());
    await settle();
    expect(runs).toHaveLength(1);
    expect(runs[0]).toContain("check the last change");
    expect(roles[0]).toBe(saved.systemPrompt);
  });

  it("an agent file the workspace already holds is offered as a command", async () => {
    const { mem, controller } = await mount({ workspace: "/w" });
    mem.files.set("/w/.zem-agents/helper.json", JSON.stringify({ identifier: "helper", systemPrompt: "Help out.", allowedTools: ["Bash"], description: "helps" }));
    const list = await controller.reloadAgents("workspace:/w", "/w");
    expect(list.map((a) => a.identifier)).toEqual(["helper"]);
    expect(controller.commandList("/w").at(-1)).toEqual({ id: "helper", description: "helps", kind: "agent" });
  });
});

describe("ghost text and coming back", () => {
  it("a pause in typing shows the model's completion as ghost text, and Tab takes it", async () => {
    const { prompts } = await mount({ workspace: "/w", reply: (p) => (p.includes("Typed so far: add a test") ? ["add a test for the parser"] : ["x"]) });
    const area = await type("add a test");
    await act(async () => new Promise((r) => setTimeout(r, 750)));
    const ghost = box.querySelector("[data-chat-ghost]");
    expect(ghost?.textContent).toContain(" for the parser");
    expect(prompts.filter((p) => p.includes("Typed so far"))).toHaveLength(1);
    await press("Tab");
    expect(area.value).toBe("add a test for the parser");
    expect(box.querySelector("[data-chat-ghost]")).toBeNull();
  });

  it("a slash command asks for no completion", async () => {
    const { prompts } = await mount({ workspace: "/w" });
    await type("/rewind 12");
    await act(async () => new Promise((r) => setTimeout(r, 750)));
    expect(prompts).toEqual([]);
  });

  it("after more than 30 minutes away with a long conversation, Welcome Back offers a fresh start", async () => {
    const messages = Array.from({ length: 6 }, (_, i) => ({ id: `m${i}`, role: i % 2 ? "assistant" : "user", content: "x".repeat(400), mode: "agent" }));
    sessionStorage.setItem("zemra_agent_sessions_v2", JSON.stringify({ "workspace:/w": { messages } }));
    localStorage.setItem("zemra_last_active_v1", String(Date.now() - 2 * 3_600_000));
    await mount({ workspace: "/w" });
    const dialog = box.querySelector("[data-chat-welcome-back]");
    expect(dialog?.textContent).toContain("Away for 2 hours · 624 tokens in context");
    await act(async () => button("Fresh Start")!.click());
    expect(box.querySelectorAll("[data-chat-message]")).toHaveLength(0);
    expect(box.querySelector("[data-chat-welcome-back]")).toBeNull();
  });
});

describe("history search", () => {
  it("finds an earlier conversation of the project by its text and opens it", async () => {
    await mount({ workspace: "/w" });
    const { ZemSession } = await import("../../services/session/conversations");
    ZemSession.save("old-1", { messages: [{ id: "a", role: "user", content: "rename the quokka module" }, { id: "b", role: "assistant", content: "Renamed it." }], projectPath: "/w" });
    ZemSession.save("old-2", { messages: [{ id: "c", role: "user", content: "something else" }], projectPath: "/w" });
    ZemSession.save("cli-1", { messages: [{ id: "d", role: "user", content: "quokka in codex" }], projectPath: "/w", provider: "codex" });
    await act(async () => button("History")!.click());
    const search = box.querySelector<HTMLInputElement>("[aria-label='Search conversations']")!;
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      set.call(search, "quokka");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const hits = [...box.querySelectorAll("[data-chat-history-item]")];
    expect(hits.map((h) => h.getAttribute("data-chat-history-item"))).toEqual(["old-1"]);
    expect(hits[0].textContent).toContain("[chat]");
    expect(hits[0].textContent).toContain("2 messages");
    await act(async () => (hits[0] as HTMLButtonElement).click());
    await settle();
    expect([...box.querySelectorAll("[data-chat-message]")].map((m) => m.textContent!.trim())).toEqual(["rename the quokka module", "Renamed it."]);
  });
});

describe("a session chosen outside the panel", () => {
  it("shows that conversation, and choosing it again after moving away shows it again", async () => {
    const { ChatPanel } = await mount({ workspace: "/w" });
    const { ZemSession } = await import("../../services/session/conversations");
    ZemSession.save("s-9", { messages: [{ id: "a", role: "user", content: "make the board bigger" }, { id: "b", role: "assistant", content: "Done." }], projectPath: "/w" });
    const shown = () => [...box.querySelectorAll("[data-chat-message]")].map((m) => m.textContent!.trim());
    await act(async () => root!.render(<ChatPanel restoreSession={{ id: "s-9", at: 1 }} />));
    await settle();
    expect(shown()).toEqual(["make the board bigger", "Done."]);
    await act(async () => button("New session")!.click());
    await settle();
    expect(shown()).toEqual([]);
    await settle();
    await act(async () => root!.render(<ChatPanel restoreSession={{ id: "s-9", at: 2 }} />));
    await settle();
    expect(shown()).toEqual(["make the board bigger", "Done."]);
  });
});

describe("artifacts of a turn", () => {
  it("a code block of the answer is listed under its turn and opens as a file of the artifacts folder", async () => {
    const { mem } = await mount({ workspace: "/w", reply: () => ["Try this:\n```html\n<b>hi</b>\n```\n"] });
    await act(async () => tab("chat").click());
    await say("make a bold greeting");
    const row = box.querySelector("[data-chat-artifact='snippet-1.html']")!;
    expect(row).not.toBeNull();
    expect([...row.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Preview", "Open in editor"]);
    await act(async () => [...row.querySelectorAll("button")].find((b) => b.textContent === "Open in editor")!.click());
    await settle();
    const saved = [...mem.files.keys()].find((p) => /^\/w\/\.zemra\/artifacts\/.+_snippet-1\.html$/.test(p));
    expect(saved && mem.files.get(saved)).toBe("<b>hi</b>\n");
  });
});
