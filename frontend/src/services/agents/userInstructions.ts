// The user's own standing instructions for the coding agent, written in the
// agent workspace's Instructions section and added to every run's prompt.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";

export const USER_INSTRUCTIONS_KEY = "zemra.workspace.instructions";
export const MAX_INSTRUCTION_CHARS = 8000;

export interface InstructionEntry {
  id: string;
  name: string;
  text: string;
}

export const DEFAULT_INSTRUCTIONS: readonly InstructionEntry[] = [{ id: "global", name: "Global Instructions", text: "" }];

// The section's entries as the user wrote them, else the one global entry.
export function instructionEntries(): InstructionEntry[] {
  const stored = readJson<unknown>(USER_INSTRUCTIONS_KEY, DEFAULT_INSTRUCTIONS);
  return Array.isArray(stored) && stored.length ? (stored as InstructionEntry[]) : [...DEFAULT_INSTRUCTIONS];
}

export function saveInstructionEntries(list: readonly InstructionEntry[]): WriteResult {
  return writeJson(USER_INSTRUCTIONS_KEY, list);
}

export function userInstructions(): string {
  const stored = readJson<unknown>(USER_INSTRUCTIONS_KEY, []);
  if (!Array.isArray(stored)) return "";
  return stored
    .map((e) => (e && typeof (e as { text?: unknown }).text === "string" ? (e as { text: string }).text.trim() : ""))
    .filter(Boolean)
    .join("\n\n")
    .slice(0, MAX_INSTRUCTION_CHARS);
}
