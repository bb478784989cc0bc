// Named teams of role agents the coding agent puts together. A team lives as
// long as the app does (or until dissolved); its members run as sub-agents of
// the run that made it, and messages between them go through the team's own
// messenger so every surface reads the same conversation.
import { AgentMessenger, type SwarmMessage } from "./swarm";

export interface TeamMember {
  name: string;
  role: string;
  task: string;
  status: "waiting" | "running" | "completed" | "error";
  result?: string;
}

export interface AgentTeam {
  name: string;
  members: TeamMember[];
  createdAt: string;
}

export const TEAM_UPDATE_EVENT = "zemra:team-update";
const NAME = /^[\p{L}\p{N}][\p{L}\p{N} ._-]{0,63}$/u;

const key = (name: string) => name.trim().toLowerCase();

export class AgentTeams {
  private readonly teams = new Map<string, { team: AgentTeam; messenger: AgentMessenger }>();
  private readonly listeners = new Set<(teams: AgentTeam[]) => void>();

  list(): AgentTeam[] {
    return [...this.teams.values()].map((t) => structuredClone(t.team));
  }

  get(name: string): AgentTeam | null {
    const t = this.teams.get(key(name));
    return t ? structuredClone(t.team) : null;
  }

  subscribe(l: (teams: AgentTeam[]) => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private publish() {
    const list = this.list();
    for (const l of this.listeners) {
      try {
        l(list);
      } catch {
        // A failing view never stops a team.
      }
    }
    if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(TEAM_UPDATE_EVENT, { detail: list }));
  }

  create(name: string, members: Array<{ name?: unknown; role?: unknown; task?: unknown }>): AgentTeam {
    const teamName = String(name ?? "").trim();
    if (!NAME.test(teamName)) throw new Error("A team name is 1–64 letters, digits, blanks, '.', '_' or '-', starting with a letter or digit.");
    if (this.teams.has(key(teamName))) throw new Error(`Team ${teamName} already exists.`);
    if (!Array.isArray(members) || !members.length) throw new Error("TeamCreate requires at least one agent {name, role, task}.");
    const seen = new Set<string>();
    const list: TeamMember[] = members.map((m, i) => {
      const member = { name: String(m?.name ?? "").trim(), role: String(m?.role ?? "").trim() || "general", task: String(m?.task ?? "").trim() };
      if (!member.name || !NAME.test(member.name)) throw new Error(`Agent ${i + 1} of team ${teamName} needs a name.`);
      if (!member.task) throw new Error(`Agent ${member.name} of team ${teamName} needs a task.`);
      if (seen.has(key(member.name))) throw new Error(`Team ${teamName} names ${member.name} twice.`);
      seen.add(key(member.name));
      return { ...member, status: "waiting" as const };
    });
    const team: AgentTeam = { name: teamName, members: list, createdAt: new Date().toISOString() };
    this.teams.set(key(teamName), { team, messenger: new AgentMessenger(`team:${teamName}`) });
    this.publish();
    return structuredClone(team);
  }

  // Runs every member at once through `run` and keeps each one's outcome.
  async runMembers(name: string, run: (member: TeamMember) => Promise<string>): Promise<TeamMember[]> {
    const entry = this.teams.get(key(name));
    if (!entry) throw new Error(`Team not found: ${name}`);
    await Promise.all(
      entry.team.members.map(async (m) => {
        m.status = "running";
        this.publish();
        try {
          m.result = String((await run(structuredClone(m))) ?? "");
          m.status = "completed";
        } catch (error) {
          m.result = error instanceof Error ? error.message : String(error);
          m.status = "error";
        }
        entry.messenger.send({ from: m.name, to: "all", type: m.status === "error" ? "error" : "result", content: m.result });
        this.publish();
      }),
    );
    return structuredClone(entry.team.members);
  }

  delete(name: string): boolean {
    const gone = this.teams.delete(key(name));
    if (gone) this.publish();
    return gone;
  }

  // "team", "team/member" or a member's name when only one team has it.
  send(to: string, from: string, content: string): SwarmMessage {
    const target = String(to ?? "").trim();
    const [teamPart, memberPart] = target.includes("/") ? target.split("/", 2) : [target, ""];
    const direct = this.teams.get(key(teamPart));
    if (direct) {
      if (memberPart && !direct.team.members.some((m) => key(m.name) === key(memberPart))) throw new Error(`Team ${direct.team.name} has no agent named ${memberPart}.`);
      return direct.messenger.send({ from, to: memberPart || "all", content });
    }
    const holders = [...this.teams.values()].filter((t) => t.team.members.some((m) => key(m.name) === key(target)));
    if (holders.length > 1) throw new Error(`Several teams have an agent named ${target}: write <team>/${target}.`);
    if (!holders.length) throw new Error(`No team or team agent is named ${target}.`);
    const member = holders[0].team.members.find((m) => key(m.name) === key(target))!;
    return holders[0].messenger.send({ from, to: member.name, content });
  }

  messages(name: string, member?: string): SwarmMessage[] {
    const entry = this.teams.get(key(name));
    if (!entry) throw new Error(`Team not found: ${name}`);
    return entry.messenger.listMessages(member ? { agentId: entry.team.members.find((m) => key(m.name) === key(member))?.name ?? member } : {});
  }
}

export const agentTeams = new AgentTeams();
