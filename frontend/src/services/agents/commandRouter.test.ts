import { describe, expect, it } from "vitest";
import { parseCommand } from "./commandRouter";

describe("parseCommand", () => {
  it.each([
    ["/review this", { type: "skill", agentId: "reviewer", skillId: "code_review", command: "/review", argsText: "this", source: "slash" }],
    ["/REVIEW  src/a.ts", { type: "skill", command: "/review", argsText: "src/a.ts" }],
    ["/nosuch x", { type: "unknown_command", command: "/nosuch", argsText: "x" }],
    ["/skills", { type: "open_panel", panel: "skills" }],
    ["/system volume up", { type: "system_control", agentId: "elvy_assistant", capability: "system.control" }],
    ["/generate a site", { type: "project_builder", action: "generate" }],
    ["/forget-project-memory", { type: "memory", action: "clear" }],
    ["/smart3d chair", { skillId: "shapecraft_3d_engine" }],
  ])("%s", (input, expected) => {
    expect(parseCommand(input)).toMatchObject(expected);
  });

  it.each([
    ["", "empty", undefined],
    ["   ", "empty", undefined],
    ["please review my parser", "skill", "code_review"],
    ["the login is broken", "skill", "bug_fix"],
    ["add coverage for the parser", "skill", "write_tests"],
    ["what does this function do", "skill", "explain_code"],
    ["clean up the helpers", "skill", "refactor"],
    ["update the readme", "skill", "generate_docs"],
    ["check for vulnerabilities", "skill", "security_audit"],
    ["help me make a reel", "skill", "the_creator"],
    // Whole words only for the creator and advertising groups.
    ["read the shortcut list", "chat", undefined],
    ["run an ad campaign", "skill", "elvy_ads_studio"],
    ["make a 3d model of this chair", "skill", "shapecraft_3d_engine"],
    ["ఈ కుర్చీకి 3d చేయి", "skill", "shapecraft_3d_engine"],
    ["draft the architecture", "plan", undefined],
    ["start a swarm", "swarm", undefined],
    ["why did we choose sqlite", "memory", undefined],
    ["hey jarvis", "elvy", undefined],
    ["hello there", "chat", undefined],
  ])("%j → %s %s", (input, type, skillId) => {
    const routed = parseCommand(input);
    expect(routed.type).toBe(type);
    expect(routed.skillId).toBe(skillId);
  });
});
