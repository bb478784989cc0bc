// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { SLASH_COMMANDS } from "./commandRouter";
import { SkillRegistry, skillId } from "./skillRegistry";

beforeEach(() => localStorage.clear());

describe("skills", () => {
  it.each([
    ["My  Great Skill!", "my_great_skill"],
    ["--API / Docs--", "api_docs"],
  ])("%s → %s", (name, id) => {
    expect(skillId(name)).toBe(id);
  });

  it("custom skills follow the built-ins and replace one of the same id", () => {
    const skills = new SkillRegistry();
    skills.createSkill({ name: "Lint Fix", tools: ["read_file"] });
    skills.createSkill({ name: "lint fix", description: "newer" });
    const custom = skills.listSkills().filter((s) => s.custom);
    expect(custom).toMatchObject([{ id: "lint_fix", description: "newer", custom: true }]);
    expect(skills.listSkills()[0].id).toBe("code_review");
    expect(skills.removeCustomSkill("lint_fix").ok).toBe(true);
    expect(skills.getSkill("lint_fix")).toBeNull();
    expect(() => skills.createSkill({ name: " " })).toThrow("Skill requires a name");
  });

  it("every skill the router names exists", () => {
    const skills = new SkillRegistry();
    const routed = ["code_review", "bug_fix", "write_tests", "explain_code", "refactor", "generate_docs", "security_audit", "deploy_help", "the_creator", "elvy_ads_studio", "shapecraft_3d_engine"];
    for (const id of routed) expect(skills.getSkill(id), id).not.toBeNull();
    expect(SLASH_COMMANDS).toContain("/review");
  });
});
