// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { completeDeliveryStage, createDeliveryRun, loadDeliveryRun, saveDeliveryRun } from "./delivery";
import { SkillLoader, SkillMarketplace } from "./marketplace";
import { DEPLOY_NOTE, executeSkill, getAllSkills, getSkill, loadCustomSkills, onSkillsChange, parseSkillMarkdown, registerSkill, switchWorkspaceSkills, workspaceSkillsRoot } from "./registry";
import { SkillRegistry } from "../agents/skillRegistry";

const runner = () => ({
  run: vi.fn(async () => "ran"),
  runTool: vi.fn(async () => "tool"),
  runLoop: vi.fn(async () => "looping"),
  contextStats: () => ({ used: 3 }),
  post: vi.fn(),
});

describe("the skills registry", () => {
  it("finds a skill whatever its case or leading slash", () => {
    expect(getSkill("/Debug")?.name).toBe("debug");
  });

  it("holds two thousand universal skills, the last generated one being zem-community-map", () => {
    const universal = getAllSkills().filter((s) => s.category === "zem-tools");
    expect(universal).toHaveLength(2000);
    expect(universal.at(-1)?.name).toBe("zem-community-map");
    expect(universal.at(-1)?.tokenBudget).toBe(8000);
  });

  it("never lets a universal skill replace a hand-written one", () => {
    expect(getSkill("debug")?.category).toBe("code");
    expect(getSkill("review")?.category).toBe("code");
  });

  it.each([
    ["5m run the linter", 300_000, "run the linter"],
    ["2h", 7_200_000, "Run maintenance checks"],
    ["", 30_000, "Check the codebase for issues, run focused verification, and fix anything broken."],
    ["tidy the docs", 30_000, "tidy the docs"],
  ])("/loop %j", async (args, intervalMs, task) => {
    const r = runner();
    await executeSkill("loop", args, r);
    expect(r.runLoop).toHaveBeenCalledWith({ type: "loop", intervalMs, task, prompt: `Run this recurring task: ${task}` });
    expect(r.run).not.toHaveBeenCalled();
  });

  it.each([
    ["cost", "Cost", { action: "summary" }],
    ["rewind", "Rewind", { action: "list" }],
  ])("the %s marker runs the agent's %s tool", async (name, tool, args) => {
    const r = runner();
    await executeSkill(name, "", r);
    expect(r.runTool).toHaveBeenCalledWith(tool, args);
  });

  it("answers the deploy marker in words and posts token statistics as JSON", async () => {
    const r = runner();
    expect(await executeSkill("share", "", r)).toBe(DEPLOY_NOTE);
    expect(await executeSkill("tokens", "", r)).toEqual({ used: 3 });
    expect(r.post).toHaveBeenCalledWith('```json\n{\n  "used": 3\n}\n```');
  });

  it("runs a prompt skill with its brief as the system prompt and its tools only", async () => {
    const r = runner();
    await executeSkill("acceptance-check", "the login change", r);
    const [task, options] = r.run.mock.calls[0] as unknown as [string, { systemPromptOverride: string; allowedTools: string[] }];
    expect(task).toBe("the login change");
    expect(options.systemPromptOverride).toContain("Change: the login change");
    expect(options.allowedTools).toEqual(["read_file", "search_files", "run_bash", "run_tests"]);
    await executeSkill("debug", "", r);
    expect(r.run.mock.calls[1][0]).toBe("/debug");
    expect(r.run.mock.calls[1][1]).not.toHaveProperty("allowedTools");
  });

  it.each([
    ["nope", runner(), "Unknown skill: /nope"],
    ["debug", null, "Skill execution requires an agent runner."],
  ])("refuses %s", async (name, r, error) => {
    await expect(executeSkill(name, "", r)).rejects.toThrow(error);
  });
});

describe("workspace skills", () => {
  it.each([
    ["---\nname: /My-Skill\nicon: 🐙\ndescription: a: b\n---\nDo the thing.", "my-skill", "a: b"],
    ["no front matter\nname: x", null, null],
    ["---\nicon: 🐙\n---\nbody", null, null],
  ])("parses %j", (text, name, description) => {
    const skill = parseSkillMarkdown(text);
    expect(skill?.name ?? null).toBe(name);
    if (skill) {
      expect(skill.description).toBe(description);
      expect(skill.getPrompt("now")).toBe("Do the thing.\n\n## User Input\nnow");
    }
  });

  it("loads the workspace's files, replaces a built-in of the same name, and stops at a read error", async () => {
    const files: Record<string, string> = {
      "/w/.zem-skills/a.md": "---\nname: debug\n---\nOur own debug.",
      "/w/.zem-skills/c.md": "---\nname: never\n---\nx",
    };
    const loaded = await loadCustomSkills("/w", {
      readDir: async () => [{ name: "a.md" }, { name: "notes.txt" }, { name: "b.md" }, { name: "c.md" }] as never,
      readFile: async (p: string) => {
        if (!(p in files)) throw new Error("EACCES");
        return files[p];
      },
    });
    expect(loaded.map((s) => s.name)).toEqual(["debug"]);
    expect(getSkill("debug")?.custom).toBe(true);
    expect(getSkill("never")).toBeNull();
  });

  it("answers nothing for a workspace without the folder", async () => {
    expect(await loadCustomSkills("/none", { readDir: async () => Promise.reject(new Error("ENOENT")) })).toEqual([]);
  });

  it("gives a registered skill without a name no entry", () => {
    expect(registerSkill({ name: "  " })).toBeNull();
  });
});

describe("the delivery loop", () => {
  beforeEach(() => localStorage.clear());

  it("completes only the current stage and keeps the last one current", () => {
    let run = createDeliveryRun({ workspaceId: "W" });
    run = completeDeliveryStage(run);
    run = completeDeliveryStage(run);
    expect(run.currentStageId).toBe("build");
    expect(completeDeliveryStage(run, "verify")).toBe(run);
    for (let i = 0; i < 10; i++) run = completeDeliveryStage(run);
    expect(run.currentStageId).toBe("learn");
    expect(run.completedStageIds).toEqual(["shape", "design", "build", "verify", "release", "learn"]);
    saveDeliveryRun(run);
    expect(loadDeliveryRun("w")?.id).toBe(run.id);
  });

  it("reads a stored run with an unknown stage as none", () => {
    localStorage.setItem("zemra.delivery-run.v1:x", JSON.stringify({ id: "d", currentStageId: "party" }));
    expect(loadDeliveryRun("X")).toBeNull();
  });
});

describe("the skill marketplace", () => {
  beforeEach(() => localStorage.clear());

  it("installs into the agent-skill registry and no longer lists what is installed", () => {
    const created: string[] = [];
    const loader = new SkillLoader({ registry: { createSkill: (s) => created.push(String(s.id)) } });
    const market = new SkillMarketplace({ loader });
    expect(market.install("react_builder").status).toBe("installed");
    expect(created).toEqual(["react_builder"]);
    expect(market.listAvailable().some((s) => s.id === "react_builder")).toBe(false);
    expect(() => market.install("nope")).toThrow("Unknown marketplace skill: nope");
    expect(() => loader.install({ id: "x" })).toThrow("Skill requires id and name");
    // A loader made later adds what was installed before.
    const again: string[] = [];
    new SkillLoader({ registry: { createSkill: (s) => again.push(String(s.id)) } });
    expect(again).toEqual(["react_builder"]);
  });
});

describe("workspace skills follow the open workspace", () => {
  const io = (files: Record<string, string>) => ({
    readDir: async (p: string) => {
      const names = Object.keys(files).filter((f) => f.startsWith(`${p}/`)).map((f) => ({ name: f.slice(p.length + 1) }));
      if (!names.length) throw new Error(`No such file or directory: ${p}`);
      return names as never;
    },
    readFile: async (p: string) => files[p],
  });
  const md = (name: string, body: string) => `---\nname: ${name}\ndescription: d\n---\n${body}`;

  it("a switch drops the earlier workspace's skills and brings back a built-in one it replaced", async () => {
    const builtIn = getSkill("docs")!.getPrompt("");
    await switchWorkspaceSkills("/a", io({ "/a/.zem-skills/deploy-check.md": md("deploy-check", "Check it."), "/a/.zem-skills/docs.md": md("docs", "Our docs way.") }));
    expect(getSkill("deploy-check")?.getPrompt("")).toBe("Check it.");
    expect(getSkill("docs")?.getPrompt("")).toBe("Our docs way.");
    await switchWorkspaceSkills("/b", io({ "/b/.zem-skills/lint.md": md("lint", "Lint it.") }));
    expect(getSkill("deploy-check")).toBeNull();
    expect(getSkill("docs")?.getPrompt("")).toBe(builtIn);
    expect(getSkill("lint")?.custom).toBe(true);
    await switchWorkspaceSkills("", io({}));
    expect(getSkill("lint")).toBeNull();
  });
});

describe("each hand-written skill's brief", () => {
  const briefs = getAllSkills().filter((s) => s.source === "built-in" && typeof s.getPrompt("") === "string" && !String(s.getPrompt("")).startsWith("__"));

  it("has phases and rules of its own: no two skills share them", () => {
    const sections = briefs.map((s) => String(s.getPrompt("")).split("## Task")[0].split("## Phases")[1]);
    expect(briefs.length).toBeGreaterThan(80);
    expect(sections.every((p) => /^\n1\. .+\n2\. /.test(p) && p.includes("## Rules\n- "))).toBe(true);
    expect(new Set(sections).size).toBe(briefs.length);
  });

  it.each([
    ["debug", ["1. Understand the error", "2. Trace the root cause", "3. Apply the smallest fix", "4. Verify", "- Fix the root cause, not the symptom", "- Prefer deleting code", "- One change at a time"]],
    ["fullstack-dev", ["1. API design", "2. Authentication", "3. Real-time channels", "4. Production hardening"]],
    ["ultra-plan", ["1. Requirements", "2. Architecture", "3. Implementation", "4. Testing"]],
    ["test", ["State the contract", "happy path", "edge cases"]],
  ])("/%s keeps what its job needs", (name, parts) => {
    const prompt = String(getSkill(name)!.getPrompt("the login form"));
    for (const part of parts) expect(prompt).toContain(part);
    expect(prompt.endsWith("## Task\nthe login form")).toBe(true);
  });

  it.each([
    ["delivery-plan", ["Outcome", "Scope", "Approach", "Build sequence", "Verification", "Release notes", 'End with "Ready for approval".']],
    ["change-audit", ["blocker, important or follow-up", "location, evidence and recommendation", "A release-confidence statement"]],
    ["acceptance-check", ["An acceptance matrix", "An evidence table", "Defects", "The commands actually run", "pass, conditional pass or fail"]],
    ["release-check", ["GO, NO-GO or GO WITH CONDITIONS", "Do not deploy, push or edit anything."]],
  ])("the delivery skill /%s", (name, parts) => {
    const skill = getSkill(name)!;
    const prompt = String(skill.getPrompt(""));
    for (const part of parts) expect(prompt).toContain(part);
    expect(prompt.endsWith("Change: the current workspace change")).toBe(true);
    expect(skill.source).toBe("delivery");
  });

  it("keeps the registration order of each category", () => {
    const code = getAllSkills().filter((s) => s.category === "code" && s.source === "built-in").map((s) => s.name);
    expect(code.slice(0, 3)).toEqual(["debug", "simplify", "review"]);
    expect(code.at(-1)).toBe("fullstack-dev");
    const ai = getAllSkills().filter((s) => s.category === "ai").map((s) => s.name);
    expect(ai).toEqual(["tokens", "dream", "create-agent", "swarm", "memory", "session", "compact", "summarize", "cost", "multiagent", "suggest", "zem-illustration-gen", "graph", "sync"]);
  });

  it("the context marker answers with the statistics, without a model run", async () => {
    const r = runner();
    expect(await executeSkill("context", "", r)).toEqual({ used: 3 });
    expect(r.run).not.toHaveBeenCalled();
  });
});

describe("where a skill comes from", () => {
  it("names its source and tells listeners when the workspace's skills change", async () => {
    expect([getSkill("debug")?.source, getSkill("release-check")?.source, getSkill("meal-plan")?.source]).toEqual(["built-in", "delivery", "universal"]);
    const seen: number[] = [];
    const off = onSkillsChange(() => seen.push(getAllSkills().filter((s) => s.custom).length));
    await switchWorkspaceSkills("/s", {
      readDir: async () => [{ name: "ship.md" }] as never,
      readFile: async () => "---\nname: ship\n---\nShip it.",
    });
    expect(getSkill("ship")?.source).toBe(".zem-skills/ship.md");
    expect(workspaceSkillsRoot()).toBe("/s");
    await switchWorkspaceSkills("", {});
    off();
    expect(seen).toEqual([1, 0]);
  });

  it("a workspace opened while another's skills were still read gets only its own", async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const first = switchWorkspaceSkills("/slow", {
      readDir: async () => [{ name: "old.md" }] as never,
      readFile: async () => (await slow, "---\nname: old-one\n---\nOld."),
    });
    await switchWorkspaceSkills("/fast", { readDir: async () => [{ name: "new.md" }] as never, readFile: async () => "---\nname: new-one\n---\nNew." });
    release();
    expect(await first).toEqual([]);
    expect(getSkill("old-one")).toBeNull();
    expect(getSkill("new-one")?.source).toBe(".zem-skills/new.md");
    await switchWorkspaceSkills("", {});
  });

  it("uninstalling a marketplace skill takes it from the rule agents too", () => {
    localStorage.clear();
    const registry = new SkillRegistry();
    const loader = new SkillLoader({ registry });
    new SkillMarketplace({ loader }).install("node_builder");
    expect(registry.getSkill("node_builder")?.custom).toBe(true);
    loader.uninstall("node_builder");
    expect(registry.getSkill("node_builder")).toBeNull();
    expect(loader.listInstalled()).toEqual([]);
  });
});
