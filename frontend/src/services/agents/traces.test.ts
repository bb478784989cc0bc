// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { listDiagnostics } from "../session/diagnostics";
import { auditLog, AUDIT_KEY } from "../session/auditLog";

// The audit log as the session keeps it.
const readAuditLog = () => JSON.parse(sessionStorage.getItem(AUDIT_KEY) ?? "[]") as Array<{ action: string }>;
import { listTraces, MAX_TRACES, saveTrace, TRACES_KEY } from "./traces";

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.restoreAllMocks();
});

describe("traces", () => {
  it("saving an existing id moves it to the front instead of adding a second", () => {
    saveTrace({ id: "a", task: "first" });
    saveTrace({ id: "b", task: "second" });
    saveTrace({ id: "a", task: "first again", status: "error" });
    expect(listTraces().map((t) => [t.id, t.task, t.status])).toEqual([
      ["a", "first again", "error"],
      ["b", "second", "completed"],
    ]);
  });

  it("the 81st trace drops the oldest", () => {
    for (let i = 1; i <= MAX_TRACES + 1; i++) saveTrace({ id: `t${i}` });
    const ids = listTraces().map((t) => t.id);
    expect(ids).toHaveLength(MAX_TRACES);
    expect(ids[0]).toBe(`t${MAX_TRACES + 1}`);
    expect(ids).not.toContain("t1");
    expect(ids).toContain("t2");
  });

  it.each([
    ["completed", "passed"],
    ["error", "failed"],
    ["rejected", "stopped"],
    ["pending_approval", "progress"],
  ])("a %s trace is journalled as %s", (status, outcome) => {
    saveTrace({ id: "run-1", status });
    expect(listDiagnostics()[0]).toMatchObject({ source: "agent", stage: "trace-result", runId: "run-1", outcome });
  });

  it("a full storage is reported, not hidden", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const { stored } = saveTrace({ id: "x" });
    expect(stored.ok).toBe(false);
    vi.restoreAllMocks();
  });
});

describe("audit log", () => {
  it("redacts what it keeps and keeps the last 500", () => {
    auditLog("ai-core:shell_exec", { resource: "curl -H 'Authorization: Bearer abcdefghijklmnop' x", meta: { apiKey: "sk-abcdefghijklmnopqrstuv" } });
    const [entry] = readAuditLog();
    expect(entry).toMatchObject({ userId: "anonymous", result: "ok" });
    expect(JSON.stringify(entry)).not.toMatch(/abcdefghijklmnop/);
    for (let i = 0; i < 505; i++) auditLog(`a${i}`);
    const all = readAuditLog();
    expect(all).toHaveLength(500);
    expect(all.at(-1)!.action).toBe("a504");
  });

  it("says when the session storage refused the entry", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(auditLog("x")).toMatchObject({ stored: false });
  });
});

describe("diagnostics journal", () => {
  it.each([
    [{ source: "nosuch", stage: "s", outcome: "passed" }],
    [{ source: "agent", stage: "s", outcome: "done" }],
    [{ source: "agent", stage: "bad stage!", outcome: "passed" }],
  ])("refuses %j", async (input) => {
    const { recordDiagnostic } = await import("../session/diagnostics");
    expect(recordDiagnostic(input)).toBeNull();
    expect(listDiagnostics()).toEqual([]);
  });
});
