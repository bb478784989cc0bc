// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { setSystemControlMode } from "../../security";
import { installWorkspaceContext } from "../../../lib/workspaceContext";
import type { ApprovalMode } from "../../approvals";
import { forgetDisabledCacheForTests } from "../tools/catalogue";
import type { BashResult } from "../tools/types";
import { installServiceContributions } from "../../shell/contributions";
import { allowedToolSet, isReadOnlyRun, shellWrites, skillRefusal } from "./skillGate";
import { ZemraAgentRunner, type RunnerIo, type ToolUse } from "./ZemraAgentRunner";

installServiceContributions();

beforeEach(() => {
  localStorage.clear();
  forgetDisabledCacheForTests();
  installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }] });
});

const READ_ONLY = ["read_file", "search_files", "run_bash"];

describe("what a skill's tool list lets through", () => {
  it.each([
    // call, the skill's tools, refused with (null: goes on to the mode)
    [{ tool: "Write", args: { path: "a.md", content: "x" } }, READ_ONLY, /^Tool "Write" is not permitted for this skill \(allowed: Read, Grep, Bash\)\. Try a different approach/],
    [{ tool: "Edit", args: { path: "a.md" } }, READ_ONLY, /^Tool "Edit" is not permitted/],
    [{ tool: "Agent", args: { task: "write it" } }, READ_ONLY, /^Tool "Agent" is not permitted/],
    [{ tool: "Read", args: { path: "a.md" } }, READ_ONLY, null],
    [{ tool: "Grep", args: { pattern: "x" } }, READ_ONLY, null],
    [{ tool: "Bash", args: { command: "npm test && git diff --stat 2>&1 | tail -5" } }, READ_ONLY, null],
    [{ tool: "Bash", args: { command: "grep -n '>' src/a.js 2>/dev/null" } }, READ_ONLY, null],
    [{ tool: "Bash", args: { command: "echo done > notes.md" } }, READ_ONLY, /read-only.*"echo done > notes\.md" was not run because it redirects output into notes\.md\./],
    [{ tool: "Bash", args: { command: "cat a >>b" } }, READ_ONLY, /redirects output into b/],
    [{ tool: "Bash", args: { command: "ls | tee out.txt" } }, READ_ONLY, /writes through tee/],
    [{ tool: "Bash", args: { command: "sed -i 's/a/b/' x.js" } }, READ_ONLY, /edits files in place/],
    [{ tool: "Bash", args: { command: "git status && git commit -am wip" } }, READ_ONLY, /runs git commit, which changes the repository/],
    [{ tool: "Bash", args: { command: "find . -name '*.log' | xargs rm" } }, READ_ONLY, /runs rm, which deletes files/],
    [{ tool: "Bash", args: { command: "sudo npm install left-pad" } }, READ_ONLY, /runs npm install, which changes the installed packages/],
    [{ tool: "Bash", args: { command: "npx prettier --write src" } }, READ_ONLY, /--write/],
    // A skill that may write keeps its shell as the mode decides.
    [{ tool: "Bash", args: { command: "echo done > notes.md" } }, ["Read", "Write", "Bash"], null],
    // No list: nothing is refused here.
    [{ tool: "Write", args: { path: "a.md" } }, [], null],
  ])("%j under %j", (call, tools, refused) => {
    const reason = skillRefusal(call, allowedToolSet(tools));
    if (refused === null) expect(reason).toBeNull();
    else expect(reason).toMatch(refused);
  });

  it.each([
    [READ_ONLY, null, ["Read", "Grep", "Bash"], true],
    [["Read", "Write", "Brief", "AskUser"], null, ["Read", "Write", "Brief", "AskUser"], false],
    // A sub-agent keeps its parent's list, whatever it asks for.
    [["Write", "Read"], new Set(["Read", "Grep"]), ["Read"], true],
    [["Write"], new Set(["Read", "Grep"]), [], true],
    [[], new Set(["Read"]), ["Read"], true],
  ])("%j inside %j keeps %j (read-only %s)", (tools, inherited, kept, readOnly) => {
    const set = allowedToolSet(tools, inherited as Set<string> | null);
    expect([...set!]).toEqual(kept);
    expect(isReadOnlyRun(set)).toBe(readOnly);
  });

  it("a command that only reads has nothing to say", () => {
    for (const c of ["git log --oneline -5", "cat package.json", "npm run build", "ls -la 2>&1", "node -e \"console.log(1 > 0)\""]) expect(shellWrites(c), c).toBeNull();
  });
});

function fakeIo(initial: Record<string, string>) {
  const files = new Map(Object.entries(initial));
  const commands: string[] = [];
  const io: RunnerIo = {
    readFile: async (p) => {
      if (!files.has(p)) throw new Error(`No such file or directory: ${p}`);
      return files.get(p)!;
    },
    writeFile: async (p, c) => void files.set(p, c),
    createDir: async () => undefined,
    runCommandLine: async (_cwd, command): Promise<BashResult> => {
      commands.push(command);
      return { success: true, code: 0, stdout: "ok", stderr: "" };
    },
    runToolCommand: async (): Promise<BashResult> => ({ success: false, code: 128, stdout: "", stderr: "not a git repository" }),
  };
  return { files, commands, io };
}

const call = (tool: string, args: Record<string, unknown>) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;

function skillRun(replies: string[], mode: ApprovalMode, skills?: ConstructorParameters<typeof ZemraAgentRunner>[0]["skills"]) {
  const disk = fakeIo({ "/w/notes.md": "before\n" });
  const prompts: string[] = [];
  const uses: ToolUse[] = [];
  const r = new ZemraAgentRunner({
    workspacePath: "/w",
    accountManager: { call: async (p: string) => (prompts.push(p), { result: replies.shift() ?? "Done." }) },
    io: disk.io,
    approvalMode: mode,
    // The user would allow anything: the skill's list is what refuses.
    askPermission: async () => true,
    afterRun: false,
    onToolUse: (u) => uses.push(u),
    ...(skills ? { skills } : {}),
  });
  return { r, disk, prompts, uses };
}

describe("a read-only skill in the runner", () => {
  it.each(["manual", "auto_edit", "plan", "auto"] as const)("under %s, /release-check cannot write, by tool or by shell", async (mode) => {
    setSystemControlMode("developer");
    const { r, disk, prompts, uses } = skillRun(
      [call("Write", { path: "notes.md", content: "after\n" }), call("Bash", { command: "echo after > notes.md" }), "Write notes.md:\n```\nafter\n```", "NO-GO: nothing was verified."],
      mode,
    );
    const result = await r.runSkill("release-check", "v2");
    expect(result.status).toBe("done");
    expect(disk.files.get("/w/notes.md")).toBe("before\n");
    expect(disk.commands).toEqual([]);
    // The brief is the system prompt's active skill; the refusals reach the model.
    expect(prompts[0]).toContain("## Active Skill\n# Release check");
    expect(prompts[0]).toContain("Change: v2");
    expect(prompts[1]).toContain('<tool_error tool="Write">\nTool "Write" is not permitted for this skill (allowed: Read, Grep, Bash).');
    expect(prompts[2]).toContain("was not run because it redirects output into notes.md");
    expect(prompts[3]).toContain('<tool_error tool="Write">\nTool "Write" is not permitted');
    expect(uses.filter((u) => u.status === "blocked").map((u) => u.tool)).toEqual(["Write", "Bash", "Write"]);
  });

  it("a sub-agent of a skill run cannot ask for more tools than the skill has", async () => {
    const skills = { getSkill: () => ({ name: "survey", prompt: "Survey only.", allowedTools: ["Read", "Agent"] }) };
    const { r, disk, prompts } = skillRun(
      [call("Agent", { task: "update notes.md", allowedTools: ["Write", "Read"] }), call("Write", { path: "notes.md", content: "after\n" }), "I could not write.", "Done."],
      "auto",
      skills,
    );
    await r.runSkill("survey");
    expect(disk.files.get("/w/notes.md")).toBe("before\n");
    expect(prompts[2]).toContain('Tool "Write" is not permitted for this skill (allowed: Read)');
  });
});
