// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { contextPercent, costNotice, logFromOutside } from "./controller";
import { panelSessions } from "./panelSessions";

beforeEach(() => {
  sessionStorage.clear();
  panelSessions.reset();
});

describe("what other panels put in the chat", () => {
  it.each([
    [{ source: "Git", message: "Committed 2 files", level: "success" }, { level: "success", message: "[Git] Committed 2 files" }],
    [{ message: "Renamed a.ts" }, { level: "info", message: "[Explorer] Renamed a.ts" }],
    [{ message: "x", level: "<script>" }, { level: "info", message: "[Explorer] x" }],
  ])("a log line %j", (detail, entry) => {
    logFromOutside("workspace:/w", detail);
    expect(panelSessions.get("workspace:/w").logs.at(-1)).toMatchObject(entry);
  });

  it.each([null, { message: "   " }])("an empty log line %j adds nothing", (detail) => {
    logFromOutside("workspace:/w", detail);
    expect(panelSessions.get("workspace:/w").logs).toEqual([]);
  });

  it.each([
    [1.234, "Session cost $1.23. Switch to local models to save."],
    ["0.7", "Session cost $0.70. Switch to local models to save."],
    [undefined, "Session cost $0.50+. Switch to local models to save."],
    ["lots", "Session cost $0.50+. Switch to local models to save."],
  ])("the cost %j reads %j", (cost, text) => expect(costNotice(cost)).toBe(text));

  it.each([
    [[], 0],
    [[{ content: "x".repeat(4000) }], 0.8],
    [Array.from({ length: 10 }, () => ({ content: "x".repeat(51_196) })), 100],
  ])("the context gauge of %# reads %d%%", (messages, percent) => expect(contextPercent(messages)).toBe(percent));
});
