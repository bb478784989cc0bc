// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_INSTRUCTIONS, USER_INSTRUCTIONS_KEY, instructionEntries, saveInstructionEntries, userInstructions } from "./userInstructions";

beforeEach(() => localStorage.clear());

// What the Instructions section writes is what every run's prompt gets:
// the entries' texts, blank ones left out; a store with no entries shows the
// one global entry and adds nothing.
describe("the user's standing instructions", () => {
  it.each([
    ["nothing stored", null, DEFAULT_INSTRUCTIONS, ""],
    ["an empty list", [], DEFAULT_INSTRUCTIONS, ""],
    ["not a list", { text: "x" }, DEFAULT_INSTRUCTIONS, ""],
    [
      "two entries, one blank",
      [
        { id: "global", name: "Global Instructions", text: " Use tabs. " },
        { id: "tests", name: "Tests", text: "" },
      ],
      [
        { id: "global", name: "Global Instructions", text: " Use tabs. " },
        { id: "tests", name: "Tests", text: "" },
      ],
      "Use tabs.",
    ],
  ])("%s", (_what, stored, entries, prompt) => {
    if (stored !== null) localStorage.setItem(USER_INSTRUCTIONS_KEY, JSON.stringify(stored));
    expect(instructionEntries()).toEqual(entries);
    expect(userInstructions()).toBe(prompt);
  });

  it("keeps what the section saves", () => {
    const next = [{ ...DEFAULT_INSTRUCTIONS[0], text: "Answer in Telugu." }, { id: "b", name: "More", text: "Never push." }];
    expect(saveInstructionEntries(next).ok).toBe(true);
    expect(instructionEntries()).toEqual(next);
    expect(userInstructions()).toBe("Answer in Telugu.\n\nNever push.");
  });
});
