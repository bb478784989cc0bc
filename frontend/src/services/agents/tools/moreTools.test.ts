// @vitest-environment jsdom
import { execFileSync } from "node:child_process";
import { beforeEach, describe, expect, it } from "vitest";
import { ZEMRA_TOOLS, forgetDisabledCache, selectTools } from "./catalogue";
import { TOOL_ALIASES, parseToolCalls } from "./parse";
import { editNotebook, forgetPwshProbe, NO_PWSH, replArgv, SCHEDULES_KEY } from "./moreTools";
import { contrastRatio, explainRegex, inferInterface, jsonPath } from "./analysisTools";
import type { BashOptions, BashResult, ZemraToolContext } from "./types";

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
  forgetDisabledCache();
  forgetPwshProbe();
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
    const f = fixture({}, { line: () => ({ success: false, code: 127, stdout: "", stderr: ".PSEdition: command not found" }) });
    expect(await run("PowerShell", { command: "Get-ChildItem" }, f.ctx)).toBe(NO_PWSH);
    expect(f.lines.map((l) => l.command)).toEqual(["$PSVersionTable.PSEdition"]);
    expect(f.asked).toEqual([]);
  });

  it("PowerShell with pwsh asks, then runs the command as given", async () => {
    const f = fixture({}, { line: (c) => ({ success: true, code: 0, stdout: c.startsWith("$PSVersionTable") ? "Core\n" : "listing", stderr: "" }) });
    expect(await run("PowerShell", { command: "Get-ChildItem" }, f.ctx)).toBe("listing");
    expect(f.asked).toEqual(["shell_execution pwsh -Command Get-ChildItem"]);
    expect(f.lines[1]).toMatchObject({ command: "Get-ChildItem", options: { cwd: "/w" } });
  });

  it.each([
    ["Swarm", { tasks: ["a"] }],
    ["TeamCreate", { teamName: "t", agents: [] }],
    ["ScaffoldProject", { prompt: "a shop" }],
  ])("%s answers not available yet", async (tool, args) => {
    expect(await run(tool, args, fixture().ctx)).toMatch(new RegExp(`^${tool} is not available yet: `));
  });

  it("ScheduleCron keeps a schedule record and says nothing runs it yet", async () => {
    const answer = String(await run("ScheduleCron", { task: "run the tests", intervalMs: 10, id: "nightly" }, fixture().ctx));
    expect(answer).toMatch(/^Schedule nightly saved: .* every 1000 ms, at most 10 runs\. Nothing runs it yet: the desktop flow scheduler is not available yet/);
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
