import { describe, expect, it } from "vitest";
import { cronMatches, missedRunTimes } from "./cron";

const at = (iso: string) => new Date(iso);

describe("cron matching", () => {
  it.each([
    ["*/15 9-17 * * 1-5", "2026-12-14T09:00:00Z", true],
    ["*/15 9-17 * * 1-5", "2026-12-14T09:15:00Z", true],
    ["*/15 9-17 * * 1-5", "2026-12-14T17:45:00Z", true],
    ["*/15 9-17 * * 1-5", "2026-12-14T09:10:00Z", false],
    ["*/15 9-17 * * 1-5", "2026-12-14T18:00:00Z", false],
    ["*/15 9-17 * * 1-5", "2026-12-13T09:00:00Z", false],
    ["0 10 1 * 1", "2026-12-01T10:00:00Z", true],
    ["0 10 1 * 1", "2026-12-14T10:00:00Z", true],
    ["0 10 1 * 1", "2026-12-15T10:00:00Z", false],
    ["0 10 * * 7", "2026-12-13T10:00:00Z", true],
    ["0 10 * * 0", "2026-12-13T10:00:00Z", true],
    ["0 10 * * 7", "2026-12-14T10:00:00Z", false],
    ["5/20 * * * *", "2026-12-14T03:45:00Z", true],
    ["5/20 * * * *", "2026-12-14T03:55:00Z", false],
    ["1,2,30 * * * *", "2026-12-14T03:30:00Z", true],
    ["*/0 * * * *", "2026-12-14T03:30:00Z", false],
    ["* * *", "2026-12-14T03:30:00Z", false],
    ["0 9 * 13 *", "2026-12-14T09:00:00Z", false],
  ])("%s at %s: %s", (expr, iso, expected) => {
    expect(cronMatches(expr, at(iso), "UTC")).toBe(expected);
  });

  it.each([
    ["Asia/Kolkata", "2026-12-14T04:30:00Z", true],
    ["America/New_York", "2026-12-14T15:00:00Z", true],
    ["UTC", "2026-12-14T04:30:00Z", false],
    ["Mars/Olympus", "2026-12-14T10:00:00Z", false],
  ])("10:00 in %s at %s: %s", (tz, iso, expected) => {
    expect(cronMatches("0 10 * * *", at(iso), tz)).toBe(expected);
  });
});

describe("missed runs", () => {
  it("an hourly schedule asleep from 06:00 to 19:00 lists the last 12 hours, newest first", () => {
    const out = missedRunTimes("0 * * * *", "UTC", Date.parse("2026-12-14T06:00:30Z"), Date.parse("2026-12-14T19:00:20Z"));
    expect(out[0]).toBe("2026-12-14T18:00:00.000Z");
    expect(out.at(-1)).toBe("2026-12-14T08:00:00.000Z");
    expect(out).toHaveLength(11);
  });

  it("stops at the limit and never reaches back past the last check", () => {
    expect(missedRunTimes("* * * * *", "UTC", 0, Date.parse("2026-12-14T19:00:00Z"))).toHaveLength(24);
    expect(missedRunTimes("*/5 * * * *", "UTC", Date.parse("2026-12-14T18:50:00Z"), Date.parse("2026-12-14T19:00:00Z"))).toEqual(["2026-12-14T18:55:00.000Z"]);
  });
});
