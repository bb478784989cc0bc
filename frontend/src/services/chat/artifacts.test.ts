// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { ArtifactManager, ARTIFACT_EVENT, artifactType, extractSnippets, previewHtml, titleSlug } from "./artifacts";

beforeEach(() => localStorage.clear());

describe("snippets of an answer", () => {
  it("each non-empty fenced block is a snippet named by its language", () => {
    const text = "Here:\n```html\n<div>hi</div>\n```\nand\n```py\nprint(1)\n```\n```\n\n```\n```weird-lang\nx\n```";
    expect(extractSnippets(text)).toEqual([
      { lang: "html", code: "<div>hi</div>\n", name: "snippet-1.html" },
      { lang: "py", code: "print(1)\n", name: "snippet-2.py" },
      { lang: "weird-lang", code: "x\n", name: "snippet-3.txt" },
    ]);
  });

  it.each([
    [{ lang: "html", code: "<p>x</p>", name: "a" }, "<p>x</p>"],
    [{ lang: "", code: "  <svg></svg>", name: "a" }, "  <svg></svg>"],
    [{ lang: "js", code: "alert(1)", name: "a" }, null],
  ])("preview of %j", (s, want) => expect(previewHtml(s)).toBe(want));
});

describe("artifacts", () => {
  it.each([
    ["fix the login form!! now please and also more words here", "fix_the_login_form_now_please_and"],
    ["!!!", "Draft_Plan"],
    // Only letters, digits and blanks count.
    ["Add a dark-mode toggle to the settings page, please!", "Add_a_darkmode_toggle_to_the_settin"],
    ["snake_case and-dash", "snakecase_anddash"],
    ["  fix   it ", "fix_it"],
  ])("slug of %j", (t, want) => expect(titleSlug(t)).toBe(want));

  it.each([
    ["plan_x.md", "plan"],
    ["walkthrough.md", "walkthrough"],
    ["security_audit.md", "report"],
    ["shot.PNG", "media"],
    ["notes.md", "doc"],
  ])("type of %s is %s", (n, t) => expect(artifactType(n)).toBe(t));

  it("saves under the project's .zemra/artifacts, records newest first (50 kept), announces it, and records a file it could not write", async () => {
    const files = new Map<string, string>();
    let fail = false;
    const m = new ArtifactManager({ createDir: async () => undefined, writeFile: async (p, c) => (fail ? Promise.reject(new Error("EACCES")) : void files.set(p, c)) });
    const events: unknown[] = [];
    window.addEventListener(ARTIFACT_EVENT, (e) => events.push((e as CustomEvent).detail));
    for (let i = 0; i < 52; i++) await m.saveArtifact("/w", { title: `plan_${i}`, content: "# Plan" });
    expect(files.get("/w/.zemra/artifacts/plan_51.md")).toBe("# Plan");
    const list = m.listArtifacts("/w");
    expect(list).toHaveLength(50);
    expect(list[0]).toMatchObject({ name: "plan_51.md", path: "/w/.zemra/artifacts/plan_51.md", type: "plan", size: 6, location: "/w/.zemra/artifacts" });
    expect(events.at(-1)).toMatchObject({ type: "artifact", workspacePath: "/w", path: "/w/.zemra/artifacts/plan_51.md" });
    fail = true;
    const r = await m.saveArtifact("/w", { title: "../../report", content: "x" });
    expect(r).toMatchObject({ written: false, name: "_report.md" });
    expect(m.listArtifacts("/w")[0].name).toBe("_report.md");
  });

  it.each([
    ["a folder chosen for the project", () => localStorage.setItem("zemra_artifact_dir_/w".replace("/", "_"), "/mine"), "/w", "/mine"],
    ["a global folder", () => localStorage.setItem("zemra_global_artifact_dir", "/all"), "/w", "/all"],
    ["no project", () => undefined, "", "/home/u/Documents/Zemra/artifacts"],
  ])("the folder with %s", (_n, setup, root, want) => {
    setup();
    expect(new ArtifactManager({ createDir: async () => undefined, writeFile: async () => undefined }, () => "/home/u").resolveArtifactsDir(root)).toBe(want);
  });
});
