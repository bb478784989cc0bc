// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { BUILTIN_COMMANDS } from "../../../services/chat/commands";
import { SkillRegistry } from "../../../services/agents/skillRegistry";
import { getSkill } from "../../../services/skills/registry";
import { PALETTE } from "./workspaceData";

// What the chat answers to by name: its own commands, the agent's skills
// and the skills of the skill library.
function chatKnows(command: string): boolean {
  const id = command.replace(/^\//, "").toLowerCase();
  if (BUILTIN_COMMANDS.some((c) => c.id.toLowerCase() === id)) return true;
  if (new SkillRegistry().listSkills().some((s) => s.command.replace(/^\//, "").toLowerCase() === id)) return true;
  return !!getSkill(id);
}

describe("the agent workspace's palette", () => {
  it.each(PALETTE.filter((p) => "chat" in p.action).map((p) => [p.command, (p.action as { chat: string }).chat]))("%s goes to the chat as %s, a command the chat runs", (_command, chat) => {
    expect(chatKnows(chat)).toBe(true);
  });

  it("no command is listed twice, and the views are never sent to the chat", () => {
    expect(new Set(PALETTE.map((p) => p.command)).size).toBe(PALETTE.length);
    for (const c of ["/squad", "/mascot", "/wardrobe", "/hub", "/recap", "/routines", "/swarm", "/health", "/build"]) {
      expect(PALETTE.find((p) => p.command === c)?.action, c).not.toHaveProperty("chat");
    }
  });
});
