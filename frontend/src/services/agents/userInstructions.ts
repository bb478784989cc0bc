// The user's own standing instructions for the coding agent, written in the
// agent workspace's Instructions section and added to every run's prompt.
import { readJson } from "../../lib/storage";

export const USER_INSTRUCTIONS_KEY = "zemra.workspace.instructions";
export const MAX_INSTRUCTION_CHARS = 8000;

export function userInstructions(): string {
  const stored = readJson<unknown>(USER_INSTRUCTIONS_KEY, []);
  if (!Array.isArray(stored)) return "";
  return stored
    .map((e) => (e && typeof (e as { text?: unknown }).text === "string" ? (e as { text: string }).text.trim() : ""))
    .filter(Boolean)
    .join("\n\n")
    .slice(0, MAX_INSTRUCTION_CHARS);
}
