// @vitest-environment jsdom
import { defaultSwarmManager } from "../../orchestration/swarm";
import { agentTeams } from "../../orchestration/teams";
import { execFileSync } from "node:child_process";
import { beforeEach, describe, expect, it } from "vitest";
import { ZEMRA_TOOLS, forgetDisabledCacheForTests, selectTools } from "./catalogue";
import { TOOL_ALIASES, parseToolCalls } from "./parse";
import { editNotebook, forgetPwshProbeForTests, NO_PWSH, replArgv, SCHEDULES_KEY } from "./moreTools";
import { contrastRatio, explainRegex, inferInterface, jsonPath } from "./analysisTools";
import type { BashOptions, BashResult, ZemraToolContext } from "./types";
import { installServiceContributions } from "../../shell/contributions";

// The swarm, the teams and the scaffold as the app's start hands them in.
installServiceContributions();

interface Fixture {
  ctx: ZemraToolContext;
  disk: Map<string, string>;
  runs: Array<{ tool: string; args: string[]; cwd?: string }>;
  lines: Array<{ command: string; options?: BashOptions }>;
  asked: string[];
  posted: string[];
}

function fixture(files: Record<string, string> = {}, opts: { allow?: boolean; tool?: (tool: string, args: string[]) => BashResult; line?: (command: string) => BashResult } = {}): Fixture {
  const disk = new Map(Object.entries(files));
  const runs: Fixture["runs"] = [];
  const lines: Fixture["lines"] = [];
  const asked: string[] = [];
  const posted: string[] = [];
  const ok = (stdout = ""): BashResult => ({ success: true, code: 0, stdout, stderr: "" });
  const tasks = new Map<string, import("./types").BackgroundTask>();
  const ctx: ZemraToolContext = {
    workspacePath: "/w",
    outsideWorkspace: false,
    sessionId: "s",
    log: () => undefined,
    fileHistory: null,
    readFile: async (p) => {
      if (!disk.has(p)) throw new Error(`No such file or directory: ${p}`);
      return disk.get(p)!;
    },
    writeFile: async (p, c) => (disk.set(p, c), p),
    bash: async (command, options) => (lines.push({ command, options }), opts.line ? opts.line(command) : ok()),
    runTool: async (tool, args, o) => (runs.push({ tool, args, cwd: o?.cwd }), opts.tool ? opts.tool(tool, args) : ok("out")),
    requestFilePermission: async (p) => (asked.push(`file ${p}`), opts.allow !== false),
    requestActionPermission: async (action, detail) => (asked.push(`${action} ${detail}`), opts.allow !== false),
    recordFileChange: () => undefined,
    tasks: {
      add: (t) => {
        const id = t.id || `t${tasks.size + 1}`;
        tasks.set(id, { ...t, id, ts: 0 });
        return id;
      },
      update: (id, u) => {
        const t = tasks.get(id);
        if (!t) throw new Error(`Task not found: ${id}`);
        tasks.set(id, { ...t, ...u });
        return tasks.get(id)!;
      },
      get: (id) => tasks.get(id),
      list: () => [...tasks.values()],
    },
    postMessage: (c) => void posted.push(c),
    lastUserMessage: "",
    usedTools: () => [],
    allTools: () => [...ZEMRA_TOOLS],
  };
  return { ctx, disk, runs, lines, asked, posted };
}

const run = (name: string, args: Record<string, unknown>, ctx: ZemraToolContext) => {
  const t = ZEMRA_TOOLS.find((x) => x.name === name);
  if (!t) throw new Error(`no tool ${name}`);
  return Promise.resolve().then(() => t.execute(args, ctx));
};

beforeEach(() => {
  localStorage.clear();
  forgetDisabledCacheForTests();
  forgetPwshProbeForTests();
});

describe("the catalogue", () => {
  it("every alias names a tool that exists, and each name is used once", () => {
    const names = new Set(ZEMRA_TOOLS.map((t) => t.name));
    expect(Object.entries(TOOL_ALIASES).filter(([, v]) => !names.has(v))).toEqual([]);
    expect(names.size).toBe(ZEMRA_TOOLS.length);
  });

  it.each([
    ["notebook_edit", "NotebookEdit"],
    ["schedule_cron", "ScheduleCron"],
    ["repl", "REPL"],
    ["powershell", "PowerShell"],
    ["git_rudo", "GitRudo"],
    ["regex_explain", "RegexExplain"],
    ["export_conversation", "ExportConversation"],
    ["swarm", "Swarm"],
  ])("a parsed %s call is the %s tool", (alias, tool) => {
    expect(parseToolCalls(`<tool_call>{"tool":"${alias}","args":{}}</tool_call>`)[0].tool).toBe(tool);
  });

  it.each([
    ["convert this csv to json", "CSVToJSON"],
    ["optimize the svg logo", "SVGOptimize"],
    ["check the wcag contrast of two colours", "ContrastCheck"],
    ["edit the notebook cell", "NotebookEdit"],
  ])("the request %j brings %s into the selection", (prompt, tool) => {
    expect(selectTools(ZEMRA_TOOLS, { prompt }).map((t) => t.name)).toContain(tool);
  });
});

describe("arguments a model can get wrong or make hostile", () => {
  it.each([
    ["REPL", { code: "x", language: "ruby" }, /REPL runs javascript or python, not ruby/],
    ["REPL", { code: "  " }, /REPL requires code/],
    ["NotebookEdit", { notebookPath: "a.txt", newSource: "x" }, /\.ipynb notebooks only/],
    ["EnterWorktree", { branch: "-f" }, /Unsafe branch: -f/],
    ["EnterWorktree", { branch: "a..b" }, /Unsafe branch: a\.\.b/],
    ["EnterWorktree", { branch: "x", baseBranch: "main@{1}" }, /Unsafe base branch/],
    ["EnterWorktree", { branch: "a b; rm -rf ~" }, /Unsafe branch/],
    ["GitRudo", { feature: "!!!" }, /requires a feature name/],
    ["Rollback", { target: "--hard" }, /Unsafe git ref/],
    ["ScheduleCron", { task: "", intervalMs: 1000 }, /requires a task/],
    ["ScheduleCron", { task: "x", intervalMs: -5 }, /positive intervalMs/],
    ["MockData", { schema: ["name"] }, /requires a schema object/],
    ["RegexExplain", { regex: "(" }, /Not a valid regular expression/],
    ["Snippet", { type: "virus", filePath: "a.ts" }, /Unknown snippet type: virus/],
    ["Swarm", { tasks: [] }, /Swarm requires at least one task/],
    ["APIClient", { url: "http://127.0.0.1:8080/admin" }, /local\/loopback address/],
    ["RemoteTrigger", { url: "http://192.168.1.1/" }, /private\/internal IP/],
    ["HTTPGet", { url: "file:///etc/passwd" }, /only http\/https/],
    ["CircularDepFind", { path: "../../etc" }, /Access denied outside workspace/],
    ["DataAnalyze", { filePath: "/etc/passwd" }, /Access denied outside workspace/],
    ["ComponentGenExtended", { name: "../evil" }, /PascalCase/],
    ["MockGenerate", { module: "../../x" }, /Not a module name/],
  ])("%s %j fails with its reason before anything is asked or run", async (tool, args, message) => {
    const f = fixture({ "/w/a.ts": "x\n", "/w/a.txt": "x" });
    await expect(run(tool, args, f.ctx)).rejects.toThrow(message);
    expect(f.asked).toEqual([]);
    expect(f.runs).toEqual([]);
    expect(f.lines).toEqual([]);
  });

  it("code, paths and names reach programs as single arguments, never a shell line", async () => {
    const f = fixture();
    const code = 'console.log("x"); require("child_process"); // ; rm -rf ~ $(reboot)';
    await run("REPL", { code }, f.ctx);
    await run("CircularDepFind", { path: "--help" }, f.ctx);
    await run("CommitHistory", { days: 3, author: "--exec=touch /tmp/x" }, f.ctx);
    expect(f.runs.map((r) => [r.tool, r.args.at(-1)])).toEqual([
      ["node", code],
      ["npx", "./--help"],
      ["git", "--author=--exec=touch /tmp/x"],
    ]);
    expect(f.runs[1].args.slice(0, 2)).toEqual(["--no-install", "madge"]);
    expect(f.lines).toEqual([]);
    expect(f.asked.length).toBe(2);
  });

  it("a denied approval runs nothing", async () => {
    const f = fixture({}, { allow: false });
    await expect(run("REPL", { code: "1" }, f.ctx)).rejects.toThrow("REPL cancelled by user.");
    await expect(run("GitRudo", { feature: "login page", commitMessage: "wip" }, f.ctx)).rejects.toThrow("GitRudo cancelled by user.");
    expect(f.runs).toEqual([]);
  });
});

describe("the REPL's wrappers on the real interpreters", () => {
  it.each([
    ["javascript", "return 1 + 2", true, "3"],
    ["javascript", "return { a: [1] }", true, '{\n  "a": [\n    1\n  ]\n}'],
    ["javascript", "const x = 1;", true, "undefined"],
    ["javascript", "undeclared = 5; return undeclared", false, "ReferenceError"],
    ["javascript", "-1", true, "undefined"],
    ["python", "print(2 + 3)", true, "5"],
  ])("%s %j", (language, code, ok, out) => {
    const { tool, args } = replArgv(language, code);
    let text: string;
    try {
      text = execFileSync(tool, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
      expect(ok).toBe(true);
    } catch (error) {
      expect(ok).toBe(false);
      text = String((error as { stderr?: string }).stderr);
    }
    expect(text).toContain(out);
  });
});

describe("tools whose service is not here say so", () => {
  it("PowerShell without pwsh answers that it is missing and runs nothing the model wrote", async () => {
    const f = fixture({}, { tool: () => { throw new Error("pwsh not found. Ensure it is installed and available to the app process PATH."); } });
    expect(await run("PowerShell", { command: "Get-ChildItem" }, f.ctx)).toBe(NO_PWSH);
    expect(f.runs.map((r) => [r.tool, r.args.at(-1)])).toEqual([["pwsh", "$PSVersionTable.PSEdition"]]);
    expect(f.lines).toEqual([]);
    expect(f.asked).toEqual([]);
  });

  it("PowerShell with pwsh asks, then runs the command as given", async () => {
    const f = fixture({}, { tool: (_t, a) => ({ success: true, code: 0, stdout: a.at(-1)!.startsWith("$PSVersionTable") ? "Core\n" : "listing", stderr: "" }) });
    expect(await run("PowerShell", { command: "Get-ChildItem; 'a b'" }, f.ctx)).toBe("listing");
    expect(f.asked).toEqual(["shell_execution pwsh -Command Get-ChildItem; 'a b'"]);
    // pwsh is started by name with the script as one argument, never as a bash line.
    expect(f.runs[1]).toMatchObject({ tool: "pwsh", args: ["-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "Get-ChildItem; 'a b'"], cwd: "/w" });
    expect(f.lines).toEqual([]);
  });

  it.each([
    ["no prompt", { prompt: "  " }, "/w", "ScaffoldProject needs a prompt describing the project."],
    ["no workspace folder", { prompt: "a shop" }, "", "Choose a workspace folder before Engineer writes files."],
  ])("ScaffoldProject refuses with %s, asking nothing", async (_label, args, workspacePath, message) => {
    const f = fixture();
    await expect(run("ScaffoldProject", args, { ...f.ctx, workspacePath })).rejects.toThrow(message);
    expect(f.asked).toEqual([]);
  });

  it("ScheduleCron keeps a schedule record that the desktop scheduler runs", async () => {
    const answer = String(await run("ScheduleCron", { task: "run the tests", intervalMs: 10, id: "nightly" }, fixture().ctx));
    expect(answer).toMatch(/^Schedule nightly saved: .* every 1000 ms, at most 10 runs\. The desktop app runs it while it is open/);
    expect(JSON.parse(localStorage.getItem(SCHEDULES_KEY)!)).toMatchObject([{ id: "nightly", task: "run the tests", intervalMs: 1000, maxRuns: 10 }]);
  });

  it("ExitWorktree keeps the worktree and the branch", async () => {
    const f = fixture();
    const answer = await run("ExitWorktree", { branch: "feat/x", merge: true }, f.ctx);
    expect(f.runs.map((r) => r.args.join(" "))).toEqual(["merge --no-edit feat/x"]);
    expect(answer).toMatch(/are kept: agent tools never delete/);
  });

  it("Session refuses to delete a conversation", async () => {
    expect(await run("Session", { action: "delete", sessionId: "x" }, fixture().ctx)).toMatch(/^Agents do not delete conversations/);
  });
});

describe("notebooks", () => {
  const nb = JSON.stringify({ cells: [{ id: "a", cell_type: "code", source: ["x = 1\n"], outputs: [{ text: "1" }], execution_count: 3, metadata: {} }, { id: "b", cell_type: "markdown", source: ["# T"], metadata: {} }], nbformat: 4 });
  it.each([
    [{ cellId: "a", newSource: "x = 2\n" }, [["code", "x = 2\n", 0], ["markdown", "# T", -1]]],
    [{ cellId: "b", newSource: "y", editMode: "insert" }, [["code", "x = 1\n", 1], ["markdown", "# T", -1], ["code", "y", 0]]],
    [{ cellId: "a", editMode: "delete" }, [["markdown", "# T", -1]]],
    [{ cellId: "b", newSource: "print(1)", cellType: "code" }, [["code", "x = 1\n", 1], ["code", "print(1)", 0]]],
  ])("%j", (args, cells) => {
    const out = JSON.parse(editNotebook(nb, args)) as { cells: Array<{ cell_type: string; source: string[]; outputs?: unknown[] }>; nbformat: number };
    expect(out.nbformat).toBe(4);
    expect(out.cells.map((c) => [c.cell_type, c.source.join(""), c.outputs ? c.outputs.length : -1])).toEqual(cells);
  });

  it.each([
    ["{not json", {}, /not valid JSON/],
    [nb, { cellId: "zz" }, /Cell not found: zz/],
    [nb, { editMode: "shred" }, /Unknown editMode: shred/],
  ])("refuses %s %j", (raw, args, message) => {
    expect(() => editNotebook(raw, args)).toThrow(message);
  });

  it("writes only after the diff is approved, with two-space indentation", async () => {
    const f = fixture({ "/w/n.ipynb": nb });
    expect(await run("NotebookEdit", { notebookPath: "n.ipynb", cellId: "a", newSource: "z" }, f.ctx)).toBe("Notebook edited: n.ipynb (replace)");
    expect(f.asked).toEqual(["file /w/n.ipynb"]);
    expect(f.disk.get("/w/n.ipynb")).toMatch(/^\{\n {2}"cells": \[/);
  });
});

describe("small analyses", () => {
  it.each([
    ["#000000", "#ffffff", 21],
    ["#777", "#fff", 4.48],
    ["#34363a", "#34363a", 1],
  ])("contrast of %s on %s is %s", (a, b, ratio) => expect(contrastRatio(a, b)).toBe(ratio));

  it.each([
    [{ a: { b: [5, 6] } }, "$.a.b[1]", 6],
    [{ a: 1 }, "$.x.y", undefined],
  ])("jsonPath %j %s", (v, p, want) => expect(jsonPath(v, p)).toBe(want));

  it("TypeInfer names nested objects", () => {
    expect(inferInterface({ id: 1, user: { name: "a" }, tags: ["x"] })).toBe("interface User {\n  name: string;\n}\n\ninterface Root {\n  id: number;\n  user: User;\n  tags: string[];\n}");
  });

  it("RegexExplain reads the common tokens", () => {
    expect(explainRegex("^\\d+$")).toEqual(["the start", "a digit", "repeated one or more times", "the end"]);
  });

  it.each([
    ["a,b\n1,2\n3,4\n", "b", { count: 2, min: 2, max: 4, average: 3, median: 3 }],
    ['name,price\n"A, Inc",10\n"B ""x""",x\n', "price", { count: 1, min: 10, max: 10, average: 10, median: 10 }],
    ["a\tb\n1\t5\n2\t6\n9\t7\n", "b", { count: 3, min: 5, max: 7, average: 6, median: 6 }],
  ])("DataAnalyze of %j column %s", async (csv, column, stats) => {
    const f = fixture({ "/w/d.csv": csv });
    const r = (await run("DataAnalyze", { filePath: "d.csv", column }, f.ctx)) as { stats: Record<string, unknown> };
    expect(r.stats[column]).toEqual(stats);
  });
});

describe("swarms and teams run in sub-agents of the calling run", () => {
  const withSubAgents = (answer: (task: string) => Promise<string> | string) => {
    const f = fixture();
    const started: string[] = [];
    let running = 0;
    let widest = 0;
    f.ctx.runSubAgent = async (task) => {
      started.push(task);
      widest = Math.max(widest, ++running);
      try {
        await new Promise((r) => setTimeout(r, 5));
        return await answer(task);
      } finally {
        running--;
      }
    };
    return { ...f, started, widest: () => widest };
  };

  it.each([
    // tasks, maxWorkers, answer, started, widest
    [["a", "b", "c"], undefined, "3 tasks completed in parallel", 3, 3],
    [["a", "b", "c", "d", "e", "f", "g"], 9, "5 tasks completed in parallel. 2 more not started: a swarm runs at most 5 tasks.", 5, 5],
    [["a", "b", "c"], 2, "2 tasks completed in parallel. 1 more not started: a swarm runs at most 2 tasks.", 2, 2],
    [["a", " ", "boom"], 4, "1 of 2 tasks completed in parallel; 1 failed", 2, 2],
  ])("Swarm %j with maxWorkers %s", async (tasks, maxWorkers, answer, started, widest) => {
    const f = withSubAgents((t) => {
      if (t === "boom") throw new Error("sub-agent failed");
      return `did ${t}`;
    });
    expect(await run("Swarm", { tasks, maxWorkers }, f.ctx)).toBe(answer);
    expect(f.started).toHaveLength(started);
    expect(f.widest()).toBe(widest);
    expect(f.posted.at(-1)).toMatch(/^## Swarm Complete\n\n### a\ndid a/);
    const state = defaultSwarmManager().getState()!;
    expect(state.assignments.map((a) => a.status)).toEqual(f.started.map((t) => (t === "boom" ? "error" : "completed")));
  });

  it("Swarm inside a sub-agent and without tasks is refused", async () => {
    await expect(run("Swarm", { tasks: ["a"] }, fixture().ctx)).rejects.toThrow("A sub-agent cannot start further sub-agents.");
    await expect(run("Swarm", { tasks: [] }, withSubAgents(() => "x").ctx)).rejects.toThrow("Swarm requires at least one task.");
  });

  it("TeamCreate runs every member at once, SendMessage reaches the team, TeamDelete dissolves it", async () => {
    const f = withSubAgents((t) => `${t.split("\n")[0]} done ${"x".repeat(300)}`);
    const answer = String(await run("TeamCreate", { teamName: "web", agents: [{ name: "Ada", role: "frontend", task: "build the page" }, { name: "Lin", role: "tester", task: "test it" }] }, f.ctx));
    expect(f.started).toEqual(["You are Ada, a frontend agent.\n\nTask: build the page", "You are Lin, a tester agent.\n\nTask: test it"]);
    expect(f.widest()).toBe(2);
    expect(answer.split("\n").map((l) => l.length)).toEqual([205, 205]);
    expect(answer).toMatch(/^Ada: You are Ada, a frontend agent\. done x+\nLin: /);
    expect(f.posted[0]).toBe("## Team web\n\n- **Ada** (frontend): build the page\n- **Lin** (tester): test it");
    await expect(run("TeamCreate", { teamName: "Web", agents: [{ name: "B", task: "t" }] }, f.ctx)).rejects.toThrow("Team Web already exists.");

    expect(await run("SendMessage", { to: "lin", message: "ready?" }, f.ctx)).toBe("Message sent to lin");
    expect(await run("SendMessage", { to: "web", message: "all" }, f.ctx)).toBe("Message sent to web");
    await expect(run("SendMessage", { to: "web/Bob", message: "x" }, f.ctx)).rejects.toThrow("Team web has no agent named Bob.");
    await expect(run("SendMessage", { to: "nobody", message: "x" }, f.ctx)).rejects.toThrow("No team or team agent is named nobody.");
    expect(agentTeams.messages("web", "Lin").map((m) => [m.from, m.to, m.content])).toEqual([
      ["Ada", "all", expect.stringMatching(/^You are Ada/)],
      ["Lin", "all", expect.stringMatching(/^You are Lin/)],
      ["agent", "Lin", "ready?"],
      ["agent", "all", "all"],
    ]);

    expect(await run("TeamDelete", { teamName: "web" }, f.ctx)).toBe("Team web dissolved");
    await expect(run("TeamDelete", { teamName: "web" }, f.ctx)).rejects.toThrow("Team not found: web");
  });

  it.each([
    [{ teamName: "", agents: [{ name: "a", task: "t" }] }, /^A team name is/],
    [{ teamName: "../x", agents: [{ name: "a", task: "t" }] }, /^A team name is/],
    [{ teamName: "t1", agents: [] }, "TeamCreate requires at least one agent {name, role, task}."],
    [{ teamName: "t2", agents: [{ name: "a" }] }, "Agent a of team t2 needs a task."],
    [{ teamName: "t3", agents: [{ name: "a", task: "x" }, { name: "A", task: "y" }] }, "Team t3 names A twice."],
  ])("TeamCreate %j is refused", async (args, message) => {
    await expect(run("TeamCreate", args, withSubAgents(() => "x").ctx)).rejects.toThrow(message);
  });
});
