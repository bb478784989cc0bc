import { describe, expect, it } from "vitest";
import { WEEK_MS, weeklyRecap } from "./weeklyRecap";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const ago = (days: number) => NOW - days * 24 * 60 * 60 * 1000;

describe("the weekly recap", () => {
  it("counts only the last seven days, from what is stored", () => {
    const r = weeklyRecap(
      {
        sessions: [
          { ts: ago(1), projectPath: "/home/u/Projects/shop", messageCount: 6 },
          { ts: ago(2), projectPath: "/home/u/Projects/shop", messageCount: 2 },
          { ts: ago(9), projectPath: "/home/u/old", messageCount: 40 },
        ],
        traces: [
          { status: "completed", startedAt: new Date(ago(1)).toISOString(), toolsUsed: ["Read", "Edit"] },
          { status: "failed", startedAt: new Date(ago(3)).toISOString(), toolsUsed: ["Read"] },
          { status: "completed", startedAt: "not a date", toolsUsed: ["Bash"] },
        ],
        projects: [
          { name: "snake-game", createdAt: new Date(ago(2)).toISOString(), updatedAt: new Date(ago(1)).toISOString() },
          { name: "old-site", createdAt: new Date(ago(30)).toISOString(), updatedAt: new Date(ago(4)).toISOString() },
        ],
        jobs: [
          { status: "completed", createdAt: ago(1) },
          { status: "queued", createdAt: ago(1) },
          { status: "completed", createdAt: ago(8) },
        ],
      },
      NOW,
    );
    expect(r).toMatchObject({
      from: NOW - WEEK_MS,
      sessions: 2,
      messages: 8,
      projectsTouched: ["shop"],
      agentRuns: 2,
      agentRunsCompleted: 1,
      agentRunsFailed: 1,
      topTools: [
        { name: "Read", count: 2 },
        { name: "Edit", count: 1 },
      ],
      projectsBuilt: ["snake-game"],
      projectsUpdated: ["old-site"],
      jobsCompleted: 1,
      jobsOpen: 1,
    });
  });

  it("has no busiest day for an empty week", () => {
    expect(weeklyRecap({ sessions: [], traces: [], projects: [], jobs: [] }, NOW).busiestDay).toBeNull();
  });
});
