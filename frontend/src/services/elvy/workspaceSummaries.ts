// The workspace slash commands the companion answers itself with a short
// summary (health, plugins, team, activity). Those that change something
// (fix, build, generate, install, share, assign, review requests) go to the
// workbench, where their own panels and approvals are.
import { workspaceContext } from "../../lib/workspaceContext";
import { ActivityFeed, TeamManager } from "../extensions/collaboration";
import { loadInstalled } from "../extensions/extensionStore";
import type { HealthReport } from "../orchestration/health";
import { scanWorkspaceHealth } from "../orchestration/healthFiles";

export interface SummarySources {
  root: () => string;
  health: (root: string) => Promise<HealthReport>;
  plugins: () => Array<{ name: string; version?: string }>;
  teams: () => Array<{ name: string; members: unknown[] }>;
  activity: (limit: number) => Array<{ summary: string }>;
}

export const defaultSummarySources: SummarySources = {
  root: () => workspaceContext().activePath(),
  health: (root) => scanWorkspaceHealth(root),
  plugins: () => loadInstalled(),
  teams: () => new TeamManager().listTeams(),
  activity: (limit) => new ActivityFeed().list({ limit }),
};

const names = (list: string[], max = 5) => (list.length > max ? `${list.slice(0, max).join(", ")} and ${list.length - max} more` : list.join(", "));

// The summary, or null when the command is for the workbench (or, for
// health, no workspace folder is open in this window).
export async function workspaceSummary(command: string, src: SummarySources = defaultSummarySources): Promise<string | null> {
  const t = command.trim();
  if (/^\/health\b/i.test(t)) {
    const root = src.root();
    if (!root) return null;
    const r = await src.health(root);
    const top = r.issues
      .filter((i) => i.severity === "critical")
      .concat(r.issues.filter((i) => i.severity !== "critical"))
      .slice(0, 3)
      .map((i) => i.message);
    return `Workspace health: ${r.score}/100 over ${r.scannedFiles} files, ${r.critical} critical and ${r.warnings} warnings.${top.length ? ` First: ${top.join("; ")}.` : ""}`;
  }
  if (/^\/plugins\b/i.test(t)) {
    const list = src.plugins();
    return list.length ? `${list.length} plugin${list.length === 1 ? "" : "s"} installed: ${names(list.map((p) => p.name))}.` : "No plugins are installed.";
  }
  if (/^\/team\b/i.test(t)) {
    const teams = src.teams();
    return teams.length ? `Teams: ${names(teams.map((x) => `${x.name} (${x.members.length} member${x.members.length === 1 ? "" : "s"})`))}.` : "There is no team yet; create one in the workbench's Team panel.";
  }
  if (/^\/activity\b/i.test(t)) {
    const recent = src.activity(5);
    return recent.length ? `Recent activity: ${recent.map((a) => a.summary).join("; ")}.` : "No team activity yet.";
  }
  return null;
}
