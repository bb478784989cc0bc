import { describe, expect, it } from "vitest";
import { COVER_LETTER_SYSTEM, coverLetterRequest, generateCoverLetterWithAI, type CoverLetterDeps } from "./jobTracker";

const profile = { resumeText: "  Five years of React and TypeScript at a bank.  ", answerBank: { noticePeriod: "30 days", expectedSalary: " ", workAuthorization: "EU citizen" } };
const job = { title: "UI engineer", company: "Acme", description: "Build React interfaces." };
const ASK =
  "Write one original, specific cover letter (3-4 short paragraphs) connecting this candidate's real background to this specific role and company — no generic filler, no placeholder brackets, ready to send as-is.";

describe("the cover-letter request", () => {
  it("joins the résumé, the non-blank notes, the role and the description", () => {
    expect(coverLetterRequest(profile, job)).toBe(
      [
        "Candidate resume / background:\nFive years of React and TypeScript at a bank.",
        "Candidate notes (notice period, salary, work authorization, etc.):\nnoticePeriod: 30 days\nworkAuthorization: EU citizen",
        "Target role: UI engineer at Acme",
        "Job description:\nBuild React interfaces.",
        ASK,
      ].join("\n\n"),
    );
  });

  it("leaves out the notes and the company when there are none", () => {
    const bare = coverLetterRequest({ resumeText: "CV", answerBank: { noticePeriod: "", expectedSalary: "", workAuthorization: "" } }, { ...job, company: "" });
    expect(bare).toBe(["Candidate resume / background:\nCV", "Target role: UI engineer", "Job description:\nBuild React interfaces.", ASK].join("\n\n"));
  });

  it.each([
    [{ ...profile, resumeText: "   " }, job, "Add a resume in Profile & Knowledge Bank first."],
    [profile, { ...job, title: " " }, "This job needs a title and description first."],
    [profile, { ...job, description: "" }, "This job needs a title and description first."],
  ])("refuses %#", (p, j, message) => expect(() => coverLetterRequest(p, j)).toThrow(message));
});

describe("writing the letter", () => {
  const manager = (result: string, seen: string[] = []) => ({ call: async (prompt: string) => (seen.push(prompt), { result }) });

  it("asks the layers with the coach's system message and at most 900 tokens, trimmed", async () => {
    const calls: Array<{ prompt: string; messages: unknown; maxTokens?: number }> = [];
    const route = (async (prompt, messages, opts) => (calls.push({ prompt, messages, maxTokens: opts?.maxTokens }), { text: "  Dear Acme,\n\nHello.  " })) as NonNullable<CoverLetterDeps["route"]>;
    await expect(generateCoverLetterWithAI({ profile, job, manager: manager("unused") }, { route })).resolves.toBe("Dear Acme,\n\nHello.");
    expect(calls[0].maxTokens).toBe(900);
    expect(calls[0].messages).toEqual([
      { role: "system", content: COVER_LETTER_SYSTEM },
      { role: "user", content: coverLetterRequest(profile, job) },
    ]);
  });

  it("falls back to the user's own accounts with the whole conversation", async () => {
    const seen: string[] = [];
    const route = (async (prompt, messages, opts) => ({ text: String(await opts!.fallbackToAccountManager!(prompt, messages)) })) as NonNullable<CoverLetterDeps["route"]>;
    await expect(generateCoverLetterWithAI({ profile, job, manager: manager(" Letter ", seen) }, { route })).resolves.toBe("Letter");
    expect(seen[0]).toMatch(/^SYSTEM:\nYou are a career coach[\s\S]*\n\nUSER:\nCandidate resume \/ background:/);
  });

  it("an empty answer is an error, not a letter", async () => {
    const route = (async () => ({ text: " \n " })) as unknown as NonNullable<CoverLetterDeps["route"]>;
    await expect(generateCoverLetterWithAI({ profile, job, manager: manager("") }, { route })).rejects.toThrow("AI returned an empty cover letter — try again.");
  });
});
