// Local team records: teams, roles, assignments, the activity feed and its
// audit copy, shares, comments, reviews, presence and shared memory. All in
// the page's storage, newest first, each list capped.
import { readJson, writeJson } from "../../lib/storage";

const KEYS = {
  teams: "zemra.collaboration.teams",
  activity: "zemra.collaboration.activity",
  audit: "zemra.collaboration.audit",
  shares: "zemra.collaboration.workspaceShares",
  comments: "zemra.collaboration.comments",
  reviews: "zemra.collaboration.reviews",
  presence: "zemra.collaboration.presence",
  memory: "zemra.collaboration.sharedMemory",
} as const;

export const ROLE_PERMISSIONS: Readonly<Record<string, readonly string[]>> = {
  Owner: ["memory", "plugins", "agents", "files", "health_tools"],
  Admin: ["memory", "plugins", "agents", "files", "health_tools"],
  Developer: ["memory", "agents", "files", "health_tools"],
  Reviewer: ["memory", "agents", "files", "health_tools"],
  Viewer: ["memory"],
};
const ALL_PERMISSIONS = ROLE_PERMISSIONS.Owner;
export const ASSIGNABLE_AGENTS: Readonly<Record<string, string>> = { security_agent: "Security Agent", qa_agent: "QA Agent", architect_agent: "Architect Agent", builder_agent: "Builder Agent" };
export const SHARE_TYPES = ["project_memory", "architecture_decisions", "agent_findings", "health_reports", "swarm_results"];
// The member permission each kind of share draws on.
export const SHARE_PERMISSION: Readonly<Record<string, string>> = {
  project_memory: "memory",
  architecture_decisions: "memory",
  agent_findings: "agents",
  health_reports: "health_tools",
  swarm_results: "agents",
};
export const COMMENT_TARGETS = ["file", "task", "agent_finding"];
export const REVIEW_STATUSES = ["requested", "approved", "rejected", "rerun_requested"];

const list = <T>(key: string): T[] => {
  const v = readJson<unknown>(key, []);
  return Array.isArray(v) ? (v as T[]) : [];
};
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());
function save(key: string, value: unknown[]): void {
  const r = writeJson(key, value);
  if (!r.ok) throw new Error(r.error);
  changed();
}

// Told after every change of the team records, this window's or another's.
export function onCollaborationChange(listener: () => void): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || Object.values(KEYS).includes(e.key as (typeof KEYS)[keyof typeof KEYS])) listener();
  };
  listeners.add(listener);
  if (typeof window !== "undefined") window.addEventListener("storage", onStorage);
  return () => {
    listeners.delete(listener);
    if (typeof window !== "undefined") window.removeEventListener("storage", onStorage);
  };
}
const iso = () => new Date().toISOString();
let n = 0;
const uid = (p: string) => `${p}-${Date.now()}${n++ ? `-${n}` : ""}`;

export interface Member {
  id: string;
  name: string;
  role: string;
  permissions: string[];
  joinedAt: string;
}
export interface Team {
  id: string;
  name: string;
  members: Member[];
  agentAssignments: Array<{ id: string; agentId: string; agentName: string; memberId: string; task: string; status: "assigned"; assignedAt: string }>;
  createdAt: string;
}
export interface Activity {
  id: string;
  teamId: string;
  actorId: string;
  type: string;
  targetId: string;
  summary: string;
  metadata: Record<string, unknown>;
  createdAt: string;
}

export class ActivityFeed {
  record({ teamId = "default", actorId = "system", type, targetId = "", summary, metadata = {} }: Partial<Activity> & { type: string; summary: string }): Activity {
    const entry: Activity = { id: uid("activity"), teamId, actorId, type, targetId, summary, metadata, createdAt: iso() };
    save(KEYS.activity, [entry, ...list<Activity>(KEYS.activity)].slice(0, 500));
    save(KEYS.audit, [entry, ...list<Activity>(KEYS.audit)].slice(0, 1000));
    return entry;
  }
  list({ teamId, type, limit = 100 }: { teamId?: string; type?: string; limit?: number } = {}): Activity[] {
    return list<Activity>(KEYS.activity).filter((a) => (!teamId || a.teamId === teamId) && (!type || a.type === type)).slice(0, limit);
  }
  listAudit({ teamId, actorId, limit = 200 }: { teamId?: string; actorId?: string; limit?: number } = {}): Activity[] {
    return list<Activity>(KEYS.audit).filter((a) => (!teamId || a.teamId === teamId) && (!actorId || a.actorId === actorId)).slice(0, limit);
  }
}

export class TeamManager {
  constructor(private readonly feed = new ActivityFeed()) {}
  listTeams(): Team[] {
    return list<Team>(KEYS.teams);
  }
  getTeam(id: string): Team | null {
    return this.listTeams().find((t) => t.id === id) ?? null;
  }
  private put(team: Team) {
    save(KEYS.teams, [team, ...this.listTeams().filter((t) => t.id !== team.id)]);
  }
  private need(id: string): Team {
    const t = this.getTeam(id);
    if (!t) throw new Error(`Unknown team: ${id}`);
    return t;
  }
  createTeam({ id, name, owner }: { id?: string; name: string; owner: { id: string; name?: string } }): Team {
    if (!String(name ?? "").trim() || !owner?.id) throw new Error("Team requires a name and owner");
    const team: Team = { id: id || uid("team"), name: name.trim(), members: [{ id: owner.id, name: owner.name ?? owner.id, role: "Owner", permissions: [...ALL_PERMISSIONS], joinedAt: iso() }], agentAssignments: [], createdAt: iso() };
    this.put(team);
    this.feed.record({ teamId: team.id, actorId: owner.id, type: "team_created", targetId: team.id, summary: `Created team ${team.name}` });
    return team;
  }
  addMember(teamId: string, member: { id: string; name?: string }, role = "Developer", actorId = "system"): Team {
    if (!ROLE_PERMISSIONS[role]) throw new Error(`Unknown team role: ${role}`);
    const team = this.need(teamId);
    const m: Member = { id: member.id, name: member.name ?? member.id, role, permissions: [...ROLE_PERMISSIONS[role]], joinedAt: iso() };
    const next = { ...team, members: [...team.members.filter((x) => x.id !== m.id), m] };
    this.put(next);
    this.feed.record({ teamId, actorId, type: "member_added", targetId: m.id, summary: `Added ${m.name} as ${role}` });
    return next;
  }
  setRole(teamId: string, memberId: string, role: string, actorId = "system"): Team {
    if (!ROLE_PERMISSIONS[role]) throw new Error(`Unknown team role: ${role}`);
    const team = this.need(teamId);
    const next = { ...team, members: team.members.map((m) => (m.id === memberId ? { ...m, role, permissions: [...ROLE_PERMISSIONS[role]] } : m)) };
    this.put(next);
    this.feed.record({ teamId, actorId, type: "role_changed", targetId: memberId, summary: `Changed role to ${role}` });
    return next;
  }
  setPermissions(teamId: string, memberId: string, permissions: string[], actorId = "system"): Team {
    const unknown = permissions.find((p) => !ALL_PERMISSIONS.includes(p));
    if (unknown) throw new Error(`Unknown team permission: ${unknown}`);
    const team = this.need(teamId);
    const next = { ...team, members: team.members.map((m) => (m.id === memberId ? { ...m, permissions: [...new Set(permissions)] } : m)) };
    this.put(next);
    this.feed.record({ teamId, actorId, type: "permissions_changed", targetId: memberId, summary: `Updated permissions for ${memberId}` });
    return next;
  }
  can(teamId: string, memberId: string, permission: string): boolean {
    return !!this.getTeam(teamId)?.members.find((m) => m.id === memberId)?.permissions.includes(permission);
  }
  // Throws, saying why, unless the member holds the permission.
  requirePermission(teamId: string, memberId: string, permission: string, what: string): void {
    const member = this.need(teamId).members.find((m) => m.id === memberId);
    if (!member) throw new Error(`Unknown team member: ${memberId}`);
    if (!member.permissions.includes(permission)) throw new Error(`${member.name} (${member.role}) may not ${what}: that needs the "${permission}" permission.`);
  }
  assignAgent(teamId: string, { agentId, memberId, task = "" }: { agentId: string; memberId: string; task?: string }, actorId = "system"): Team {
    const agentName = ASSIGNABLE_AGENTS[agentId];
    if (!agentName) throw new Error(`Unknown team agent: ${agentId}`);
    const team = this.need(teamId);
    const member = team.members.find((m) => m.id === memberId);
    if (!member) throw new Error(`Unknown team member: ${memberId}`);
    const next = { ...team, agentAssignments: [{ id: uid("assignment"), agentId, agentName, memberId, task, status: "assigned" as const, assignedAt: iso() }, ...team.agentAssignments] };
    this.put(next);
    this.feed.record({ teamId, actorId, type: "agent_assigned", targetId: memberId, summary: `${agentName} assigned to ${member.name}` });
    return next;
  }
}

export class WorkspaceShare {
  constructor(private readonly feed = new ActivityFeed()) {}
  share({ teamId, projectId, type, data, actorId = "system" }: { teamId: string; projectId: string; type: string; data: unknown; actorId?: string }) {
    if (!SHARE_TYPES.includes(type)) throw new Error(`Unknown workspace share type: ${type}`);
    const entry = { id: uid("share"), teamId, projectId, type, data, actorId, sharedAt: iso() };
    save(KEYS.shares, [entry, ...list(KEYS.shares)].slice(0, 500));
    this.feed.record({ teamId, actorId, type: "shared", targetId: projectId, summary: `Shared ${type}` });
    return entry;
  }
  listShares(teamId: string, projectId?: string) {
    return list<{ teamId: string; projectId: string }>(KEYS.shares).filter((s) => s.teamId === teamId && (!projectId || s.projectId === projectId));
  }
  addComment({ teamId, targetType, targetId, body, actorId = "system" }: { teamId: string; targetType: string; targetId: string; body: string; actorId?: string }) {
    if (!COMMENT_TARGETS.includes(targetType)) throw new Error(`Unknown comment target: ${targetType}`);
    const entry = { id: uid("comment"), teamId, targetType, targetId, body: String(body ?? ""), actorId, createdAt: iso() };
    save(KEYS.comments, [entry, ...list(KEYS.comments)].slice(0, 1000));
    this.feed.record({ teamId, actorId, type: "commented", targetId, summary: `Commented on ${targetType}` });
    return entry;
  }
  listComments(teamId: string, targetId?: string) {
    return list<{ teamId: string; targetId: string }>(KEYS.comments).filter((c) => c.teamId === teamId && (!targetId || c.targetId === targetId));
  }
  requestReview({ teamId, targetType, targetId, requesterId, reviewerId, summary }: { teamId: string; targetType: string; targetId: string; requesterId: string; reviewerId: string; summary: string }) {
    const team = new TeamManager(this.feed).getTeam(teamId);
    if (!team) throw new Error(`Unknown team: ${teamId}`);
    if (!team.members.some((m) => m.id === reviewerId)) throw new Error(`Unknown team member: ${reviewerId}`);
    const entry = { id: uid("review"), teamId, targetType, targetId, requesterId, reviewerId, summary, status: "requested", resolvedBy: "", note: "", createdAt: iso(), updatedAt: iso() };
    save(KEYS.reviews, [entry, ...list(KEYS.reviews)].slice(0, 500));
    this.feed.record({ teamId, actorId: requesterId, type: "review_requested", targetId, summary: `requested: ${summary}` });
    return entry;
  }
  resolveReview(id: string, status: string, actorId = "system", note = "") {
    if (!REVIEW_STATUSES.includes(status) || status === "requested") throw new Error(`Unknown review status: ${status}`);
    const all = list<{ id: string; teamId: string; targetId: string; summary: string }>(KEYS.reviews);
    const found = all.find((r) => r.id === id);
    if (!found) throw new Error(`Unknown review: ${id}`);
    const next = { ...found, status, resolvedBy: actorId, note, updatedAt: iso() };
    save(KEYS.reviews, all.map((r) => (r.id === id ? next : r)));
    this.feed.record({ teamId: found.teamId, actorId, type: "review_resolved", targetId: found.targetId, summary: `${status}: ${found.summary}` });
    return next;
  }
  listReviews(teamId: string) {
    return list<{ teamId: string }>(KEYS.reviews).filter((r) => r.teamId === teamId);
  }
}

export class PresenceManager {
  constructor(readonly staleAfterMs = 120_000, private readonly now = () => Date.now()) {}
  private all() {
    return list<{ teamId: string; userId: string; name: string; activeFile: string; currentTask: string; status: string; lastSeen: number }>(KEYS.presence);
  }
  updatePresence({ teamId, userId, name = userId, activeFile = "", currentTask = "", status = "online" }: { teamId: string; userId: string; name?: string; activeFile?: string; currentTask?: string; status?: string }) {
    const entry = { teamId, userId, name, activeFile, currentTask, status, lastSeen: this.now() };
    save(KEYS.presence, [entry, ...this.all().filter((p) => !(p.teamId === teamId && p.userId === userId))].slice(0, 500));
    return entry;
  }
  setOffline(teamId: string, userId: string) {
    save(KEYS.presence, this.all().map((p) => (p.teamId === teamId && p.userId === userId ? { ...p, status: "offline" } : p)));
  }
  listPresence(teamId: string, { includeOffline = false }: { includeOffline?: boolean } = {}) {
    return this.all()
      .filter((p) => p.teamId === teamId)
      .map((p) => ({ ...p, online: p.status === "online" && this.now() - p.lastSeen <= this.staleAfterMs }))
      .filter((p) => includeOffline || p.online);
  }
}

export interface MemoryRecord {
  id: string;
  teamId: string;
  type: string;
  title: string;
  content: string;
  importance: number;
  metadata: Record<string, unknown>;
  actorId: string;
  createdAt: string;
}

export class SharedMemory {
  save({ teamId, type, title, content, importance = 0.5, metadata = {}, actorId = "system" }: Omit<Partial<MemoryRecord>, "id" | "createdAt"> & { teamId: string; type: string; title: string; content: string }): MemoryRecord {
    if (!["decision", "architecture", "bug", "run_summary"].includes(type)) throw new Error(`Unknown shared memory type: ${type}`);
    const entry: MemoryRecord = { id: uid("memory"), teamId, type, title, content, importance, metadata, actorId, createdAt: iso() };
    save(KEYS.memory, [entry, ...list<MemoryRecord>(KEYS.memory)].slice(0, 1000));
    return entry;
  }
  list(teamId: string): MemoryRecord[] {
    return list<MemoryRecord>(KEYS.memory).filter((m) => m.teamId === teamId);
  }
  search(teamId: string, query: string, { types, limit = 20 }: { types?: string[]; limit?: number } = {}): MemoryRecord[] {
    const words = String(query ?? "").toLowerCase().split(/\s+/).filter(Boolean);
    return this.list(teamId)
      .filter((m) => !types?.length || types.includes(m.type))
      .map((m) => {
        const hay = `${m.title} ${m.content}`.toLowerCase();
        const hits = words.filter((w) => hay.includes(w)).length;
        return { m, hits, score: m.importance + hits };
      })
      .filter((x) => !words.length || x.hits > 0)
      .sort((a, b) => b.score - a.score || b.m.createdAt.localeCompare(a.m.createdAt))
      .slice(0, limit)
      .map((x) => x.m);
  }
}
