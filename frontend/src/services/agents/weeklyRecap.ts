// The weekly recap: what happened in the last seven days, counted from what
// this app already keeps (chat sessions, agent runs, engineer projects,
// companion jobs). Nothing is estimated; a source that holds nothing for
// the week says so.
export const WEEK_MS = 7 * 24 * 60 * 60 * 1000;

export interface RecapSources {
  sessions: ReadonlyArray<{ ts: number; projectPath: string; messageCount: number }>;
  traces: ReadonlyArray<{ status: string; startedAt: string; toolsUsed: readonly string[] }>;
  projects: ReadonlyArray<{ name: string; updatedAt: string; createdAt: string }>;
  jobs: ReadonlyArray<{ status: string; createdAt: string | number }>;
}

export interface Recap {
  from: number;
  to: number;
  sessions: number;
  messages: number;
  projectsTouched: string[];
  agentRuns: number;
  agentRunsCompleted: number;
  agentRunsFailed: number;
  topTools: Array<{ name: string; count: number }>;
  projectsBuilt: string[];
  projectsUpdated: string[];
  jobsCompleted: number;
  jobsOpen: number;
  busiestDay: string | null;
}

const time = (v: string | number) => (typeof v === "number" ? v : Date.parse(v));
const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

export function weeklyRecap(src: RecapSources, now = Date.now()): Recap {
  const from = now - WEEK_MS;
  const inWeek = (v: string | number) => {
    const t = time(v);
    return Number.isFinite(t) && t > from && t <= now;
  };
  const sessions = src.sessions.filter((s) => inWeek(s.ts));
  const traces = src.traces.filter((t) => inWeek(t.startedAt));
  const tools = new Map<string, number>();
  for (const t of traces) for (const name of t.toolsUsed) tools.set(name, (tools.get(name) ?? 0) + 1);
  const days = new Map<number, number>();
  const count = (v: string | number) => {
    const d = new Date(time(v)).getDay();
    days.set(d, (days.get(d) ?? 0) + 1);
  };
  sessions.forEach((s) => count(s.ts));
  traces.forEach((t) => count(t.startedAt));
  const busiest = [...days.entries()].sort((a, b) => b[1] - a[1] || a[0] - b[0])[0];
  const jobs = src.jobs.filter((j) => inWeek(j.createdAt));
  const built = src.projects.filter((p) => inWeek(p.createdAt));
  return {
    from,
    to: now,
    sessions: sessions.length,
    messages: sessions.reduce((n, s) => n + s.messageCount, 0),
    projectsTouched: [...new Set(sessions.map((s) => s.projectPath.split("/").pop() || s.projectPath).filter(Boolean))],
    agentRuns: traces.length,
    agentRunsCompleted: traces.filter((t) => t.status === "completed" || t.status === "ok").length,
    agentRunsFailed: traces.filter((t) => t.status === "failed" || t.status === "error").length,
    topTools: [...tools.entries()].map(([name, n]) => ({ name, count: n })).sort((a, b) => b.count - a.count || a.name.localeCompare(b.name)).slice(0, 5),
    projectsBuilt: built.map((p) => p.name),
    projectsUpdated: src.projects.filter((p) => inWeek(p.updatedAt) && !built.includes(p)).map((p) => p.name),
    jobsCompleted: jobs.filter((j) => j.status === "completed").length,
    jobsOpen: jobs.filter((j) => !["completed", "failed", "cancelled", "blocked", "interrupted"].includes(j.status)).length,
    busiestDay: busiest ? DAYS[busiest[0]] : null,
  };
}
