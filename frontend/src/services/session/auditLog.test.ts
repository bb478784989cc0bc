// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { AUDIT_KEY, MAX_AUDIT, auditLog } from "./auditLog";

const stored = () => JSON.parse(sessionStorage.getItem(AUDIT_KEY) ?? "[]") as Array<{ action: string }>;

describe("audit log", () => {
  beforeEach(() => sessionStorage.clear());

  it("keeps the latest entries in order, at most the cap", () => {
    for (let i = 0; i < MAX_AUDIT + 5; i++) expect(auditLog(`a${i}`).stored).toBe(true);
    const all = stored();
    expect(all).toHaveLength(MAX_AUDIT);
    expect([all[0].action, all[all.length - 1].action]).toEqual(["a5", `a${MAX_AUDIT + 4}`]);
  });

  // What storage holds is the truth: a cleared or rewritten list is not
  // overwritten with what this page wrote before.
  it.each([
    ["cleared", () => sessionStorage.removeItem(AUDIT_KEY), ["b"]],
    ["rewritten elsewhere", () => sessionStorage.setItem(AUDIT_KEY, JSON.stringify([{ action: "other" }])), ["other", "b"]],
    ["not a list", () => sessionStorage.setItem(AUDIT_KEY, "{"), ["b"]],
  ])("storage %s between two entries", (_name, between, actions) => {
    auditLog("a");
    between();
    auditLog("b");
    expect(stored().map((e) => e.action)).toEqual(actions);
  });
});
