// A team on this computer: members and roles, agents assigned to members,
// the team's shared workspace (shares and comments), reviews, who is here
// now, and what happened. Every record is local; a change says so only once
// it is stored, and a refusal says why.
import { useEffect, useState, type ReactNode } from "react";
import { useShell } from "../../store/shellStore";
import { getActiveWorkspace } from "../../services/workspace/workspaceState";
import {
  ActivityFeed,
  ASSIGNABLE_AGENTS,
  COMMENT_TARGETS,
  onCollaborationChange,
  PresenceManager,
  ROLE_PERMISSIONS,
  SHARE_PERMISSION,
  SHARE_TYPES,
  SharedMemory,
  TeamManager,
  WorkspaceShare,
  type Member,
  type Team,
} from "../../services/extensions/collaboration";

const teams = new TeamManager();
const shares = new WorkspaceShare();
const feed = new ActivityFeed();
const presence = new PresenceManager();
const memory = new SharedMemory();
const MEMORY_TYPES = ["decision", "architecture", "bug", "run_summary"];
const HEARTBEAT_MS = 30_000;
const ROLES = Object.keys(ROLE_PERMISSIONS);
const label = (s: string) => s.replace(/_/g, " ");
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const newId = () => `member-${Date.now()}-${Math.random().toString(36).slice(2, 6)}`;

type Review = { id: string; targetType: string; targetId: string; requesterId: string; reviewerId: string; summary: string; status: string; resolvedBy: string; note: string; createdAt: string };
type Share = { id: string; projectId: string; type: string; data: unknown; actorId: string; sharedAt: string };
type Comment = { id: string; targetType: string; targetId: string; body: string; actorId: string; createdAt: string };

function useCollaboration(): number {
  const [tick, setTick] = useState(0);
  useEffect(() => onCollaborationChange(() => setTick((t) => t + 1)), []);
  // Presence goes stale with time alone.
  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), HEARTBEAT_MS);
    return () => clearInterval(timer);
  }, []);
  return tick;
}

// A choice among values shown by their words, or among value and text pairs.
function Choice({ label: name, value, options, onChange }: { label: string; value: string; options: ReadonlyArray<string | { value: string; text: string }>; onChange: (value: string) => void }) {
  return (
    <select aria-label={name} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map((o) => {
        const { value: v, text } = typeof o === "string" ? { value: o, text: label(o) } : o;
        return (
          <option key={v} value={v}>
            {text}
          </option>
        );
      })}
    </select>
  );
}

// A form whose submit runs one action.
function ActionForm({ label: name, run, children }: { label: string; run: () => void; children: ReactNode }) {
  return (
    <form
      aria-label={name}
      onSubmit={(e) => {
        e.preventDefault();
        run();
      }}
    >
      {children}
    </form>
  );
}

function CreateTeam({ onCreated }: { onCreated: (team: Team) => void }) {
  const [name, setName] = useState("");
  const [owner, setOwner] = useState("");
  const [error, setError] = useState<string | null>(null);
  return (
    <form
      aria-label="Create a team"
      onSubmit={(e) => {
        e.preventDefault();
        try {
          const team = teams.createTeam({ name, owner: { id: owner.trim() ? newId() : "", name: owner.trim() } });
          setError(null);
          setName("");
          onCreated(team);
        } catch (err) {
          setError(errorText(err));
        }
      }}
    >
      <input aria-label="Team name" placeholder="Team name" value={name} onChange={(e) => setName(e.target.value)} />
      <input aria-label="Your name" placeholder="Your name" value={owner} onChange={(e) => setOwner(e.target.value)} />
      <button type="submit">Create team</button>
      {error && <p role="alert">{error}</p>}
    </form>
  );
}

function mayManage(actor: Member): void {
  if (actor.role !== "Owner" && actor.role !== "Admin") throw new Error(`${actor.name} (${actor.role}) may not change the members: only an Owner or Admin may.`);
}

export function TeamView() {
  useCollaboration();
  const all = teams.listTeams();
  const [teamId, setTeamId] = useState<string>(() => all[0]?.id ?? "");
  const team = all.find((t) => t.id === teamId) ?? all[0] ?? null;
  const [actorId, setActorId] = useState("");
  const actor = team?.members.find((m) => m.id === actorId) ?? team?.members[0] ?? null;
  const [notice, setNotice] = useState<{ text: string; failed: boolean } | null>(null);
  const activeFile = useShell((s) => s.activeTab);

  // Whoever this window acts as is here while the view is open.
  useEffect(() => {
    if (!team || !actor) return;
    let here = true;
    const beat = () => {
      if (!here) return;
      try {
        presence.updatePresence({ teamId: team.id, userId: actor.id, name: actor.name, activeFile: activeFile ?? "", status: "online" });
      } catch {
        // A full storage: the indicators show the last stored state.
      }
    };
    beat();
    const timer = setInterval(beat, HEARTBEAT_MS);
    // Another window that acted as the same member and left marked it
    // offline: this one is still here.
    const stop = onCollaborationChange(() => {
      if (here && !presence.listPresence(team.id).some((p) => p.userId === actor.id)) beat();
    });
    const leave = () => {
      if (!here) return;
      here = false;
      clearInterval(timer);
      stop();
      try {
        presence.setOffline(team.id, actor.id);
      } catch {
        // As above.
      }
    };
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      leave();
    };
  }, [team?.id, actor?.id, actor?.name, activeFile]);

  const attempt = (fn: () => void, done: string) => {
    try {
      fn();
      setNotice({ text: done, failed: false });
    } catch (error) {
      setNotice({ text: errorText(error), failed: true });
    }
  };

  if (!team || !actor) {
    return (
      <div data-team-view>
        <p className="zem-muted">No team yet. A team keeps its members, reviews and shared work on this computer.</p>
        <CreateTeam onCreated={(t) => setTeamId(t.id)} />
      </div>
    );
  }

  const online = new Map(presence.listPresence(team.id, { includeOffline: true }).map((p) => [p.userId, p]));
  const nameOf = (id: string) => team.members.find((m) => m.id === id)?.name ?? id;

  return (
    <div data-team-view data-team={team.id}>
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center" }}>
        <label>
          Team{" "}
          <Choice label="Team" value={team.id} options={all.map((t) => ({ value: t.id, text: t.name }))} onChange={setTeamId} />
        </label>
        <label>
          Acting as{" "}
          <Choice label="Acting as" value={actor.id} options={team.members.map((m) => ({ value: m.id, text: `${m.name} (${m.role})` }))} onChange={setActorId} />
        </label>
      </div>
      {notice && <p role={notice.failed ? "alert" : "status"}>{notice.text}</p>}

      <h4>Members</h4>
      <ul aria-label="Members">
        {team.members.map((m) => {
          const here = online.get(m.id);
          const on = !!here?.online;
          return (
            <li key={m.id} data-member={m.name} data-presence={on ? "online" : "offline"}>
              <span aria-label={on ? "online" : "offline"} title={on ? "online" : "offline"} style={{ color: on ? "#3fb950" : "#8b949e" }}>
                {on ? "●" : "○"}
              </span>{" "}
              {m.name}{" "}
              <Choice
                label={`Role of ${m.name}`}
                value={m.role}
                options={ROLES}
                onChange={(role) =>
                  attempt(() => {
                    mayManage(actor);
                    teams.setRole(team.id, m.id, role, actor.id);
                  }, `${m.name} is now ${role}.`)
                }
              />{" "}
              <span className="zem-muted">{on ? `online${here?.activeFile ? ` · ${here.activeFile}` : ""}` : here ? `last seen ${new Date(here.lastSeen).toLocaleTimeString()}` : "not seen yet"}</span>
            </li>
          );
        })}
      </ul>
      <AddMember team={team} actor={actor} attempt={attempt} />
      <AssignAgent team={team} actor={actor} attempt={attempt} />
      {team.agentAssignments.length > 0 && (
        <ul aria-label="Agent assignments">
          {team.agentAssignments.map((a) => (
            <li key={a.id}>
              {a.agentName} → {nameOf(a.memberId)}
              {a.task ? `: ${a.task}` : ""} <span className="zem-muted">({a.status})</span>
            </li>
          ))}
        </ul>
      )}

      <SharedWorkspace team={team} actor={actor} attempt={attempt} nameOf={nameOf} />
      <Reviews team={team} actor={actor} attempt={attempt} nameOf={nameOf} />
      <TeamMemory team={team} actor={actor} attempt={attempt} nameOf={nameOf} />

      <h4>Activity</h4>
      <ul aria-label="Team activity">
        {feed.list({ teamId: team.id, limit: 12 }).map((a) => (
          <li key={a.id}>
            {a.summary} <span className="zem-muted">· {nameOf(a.actorId)} · {new Date(a.createdAt).toLocaleString()}</span>
          </li>
        ))}
      </ul>
      <details>
        <summary>Another team</summary>
        <CreateTeam onCreated={(t) => setTeamId(t.id)} />
      </details>
    </div>
  );
}

type Part = { team: Team; actor: Member; attempt: (fn: () => void, done: string) => void };

function AddMember({ team, actor, attempt }: Part) {
  const [name, setName] = useState("");
  const [role, setRole] = useState("Developer");
  return (
    <ActionForm
      label="Add a member"
      run={() =>
        attempt(() => {
          if (!name.trim()) throw new Error("A member needs a name.");
          mayManage(actor);
          teams.addMember(team.id, { id: newId(), name: name.trim() }, role, actor.id);
          setName("");
        }, `Added ${name.trim()} as ${role}.`)
      }
    >
      <input aria-label="Member name" placeholder="Member name" value={name} onChange={(e) => setName(e.target.value)} />
      <Choice label="Member role" value={role} options={ROLES} onChange={setRole} />
      <button type="submit">Add member</button>
    </ActionForm>
  );
}

function AssignAgent({ team, actor, attempt }: Part) {
  const [agentId, setAgentId] = useState(Object.keys(ASSIGNABLE_AGENTS)[0]);
  const [memberId, setMemberId] = useState("");
  const [task, setTask] = useState("");
  const member = team.members.find((m) => m.id === memberId) ?? team.members[0];
  return (
    <ActionForm
      label="Assign an agent"
      run={() =>
        attempt(() => {
          teams.requirePermission(team.id, actor.id, "agents", "assign agents");
          teams.assignAgent(team.id, { agentId, memberId: member.id, task: task.trim() }, actor.id);
          setTask("");
        }, `${ASSIGNABLE_AGENTS[agentId]} assigned to ${member.name}.`)
      }
    >
      <Choice label="Agent to assign" value={agentId} options={Object.entries(ASSIGNABLE_AGENTS).map(([value, text]) => ({ value, text }))} onChange={setAgentId} />
      <Choice label="Assign to" value={member.id} options={team.members.map((x) => ({ value: x.id, text: x.name }))} onChange={setMemberId} />
      <input aria-label="Assignment task" placeholder="Task" value={task} onChange={(e) => setTask(e.target.value)} />
      <button type="submit">Assign</button>
    </ActionForm>
  );
}

function SharedWorkspace({ team, actor, attempt, nameOf }: Part & { nameOf: (id: string) => string }) {
  const [type, setType] = useState(SHARE_TYPES[0]);
  const [content, setContent] = useState("");
  const [target, setTarget] = useState(COMMENT_TARGETS[0]);
  const [targetId, setTargetId] = useState("");
  const [body, setBody] = useState("");
  const list = shares.listShares(team.id) as unknown as Share[];
  const comments = shares.listComments(team.id) as unknown as Comment[];
  return (
    <section aria-label="Shared workspace">
      <h4>Shared workspace</h4>
      <ActionForm
        label="Share with the team"
        run={() =>
          attempt(() => {
            const project = getActiveWorkspace();
            if (!project) throw new Error("Open a workspace folder first: a share belongs to a project.");
            if (!content.trim()) throw new Error("Write what to share first.");
            teams.requirePermission(team.id, actor.id, SHARE_PERMISSION[type], `share ${label(type)}`);
            shares.share({ teamId: team.id, projectId: project, type, data: content.trim(), actorId: actor.id });
            setContent("");
          }, `Shared ${label(type)} with ${team.name}.`)
        }
      >
        <Choice label="Share type" value={type} options={SHARE_TYPES} onChange={setType} />
        <textarea aria-label="What to share" rows={3} value={content} onChange={(e) => setContent(e.target.value)} />
        <button type="submit">Share</button>
      </ActionForm>
      <ul aria-label="Shares">
        {list.map((s) => (
          <li key={s.id} data-share={s.type}>
            <strong>{label(s.type)}</strong> <span className="zem-muted">· {s.projectId} · {nameOf(s.actorId)} · {new Date(s.sharedAt).toLocaleString()}</span>
            <div style={{ whiteSpace: "pre-wrap" }}>{typeof s.data === "string" ? s.data : JSON.stringify(s.data)}</div>
          </li>
        ))}
        {list.length === 0 && <li className="zem-muted">Nothing shared yet.</li>}
      </ul>
      <ActionForm
        label="Comment"
        run={() =>
          attempt(() => {
            if (!targetId.trim() || !body.trim()) throw new Error("A comment needs what it is about and a text.");
            shares.addComment({ teamId: team.id, targetType: target, targetId: targetId.trim(), body: body.trim(), actorId: actor.id });
            setBody("");
          }, `Commented on ${label(target)} ${targetId.trim()}.`)
        }
      >
        <Choice label="Comment on" value={target} options={COMMENT_TARGETS} onChange={setTarget} />
        <input aria-label="Comment target" placeholder="File, task or finding" value={targetId} onChange={(e) => setTargetId(e.target.value)} />
        <input aria-label="Comment text" placeholder="Comment" value={body} onChange={(e) => setBody(e.target.value)} />
        <button type="submit">Comment</button>
      </ActionForm>
      <ul aria-label="Comments">
        {comments.map((c) => (
          <li key={c.id}>
            {label(c.targetType)} {c.targetId}: {c.body} <span className="zem-muted">· {nameOf(c.actorId)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

const RESOLUTIONS: ReadonlyArray<[status: string, text: string]> = [
  ["approved", "Approve"],
  ["rejected", "Reject"],
  ["rerun_requested", "Ask for a rerun"],
];

function Reviews({ team, actor, attempt, nameOf }: Part & { nameOf: (id: string) => string }) {
  const others = team.members.filter((m) => m.id !== actor.id);
  const [targetType, setTargetType] = useState(COMMENT_TARGETS[0]);
  const [targetId, setTargetId] = useState("");
  const [reviewerId, setReviewerId] = useState("");
  const [summary, setSummary] = useState("");
  const [notes, setNotes] = useState<Record<string, string>>({});
  const reviewer = others.find((m) => m.id === reviewerId) ?? others[0];
  const list = shares.listReviews(team.id) as unknown as Review[];
  return (
    <section aria-label="Reviews">
      <h4>Reviews</h4>
      {others.length === 0 ? (
        <p className="zem-muted">Add a member to ask for a review.</p>
      ) : (
        <ActionForm
          label="Request a review"
          run={() =>
            attempt(() => {
              if (!targetId.trim() || !summary.trim()) throw new Error("A review needs what to review and a summary.");
              teams.requirePermission(team.id, actor.id, "files", "ask for reviews");
              shares.requestReview({ teamId: team.id, targetType, targetId: targetId.trim(), requesterId: actor.id, reviewerId: reviewer.id, summary: summary.trim() });
              setSummary("");
            }, `Asked ${reviewer.name} to review ${targetId.trim()}.`)
          }
        >
          <Choice label="Review target type" value={targetType} options={COMMENT_TARGETS} onChange={setTargetType} />
          <input aria-label="Review target" placeholder="File, task or finding" value={targetId} onChange={(e) => setTargetId(e.target.value)} />
          <Choice label="Reviewer" value={reviewer.id} options={others.map((x) => ({ value: x.id, text: x.name }))} onChange={setReviewerId} />
          <input aria-label="Review summary" placeholder="What to look at" value={summary} onChange={(e) => setSummary(e.target.value)} />
          <button type="submit">Request review</button>
        </ActionForm>
      )}
      <ul aria-label="Review list">
        {list.map((r) => (
          <li key={r.id} data-review={r.targetId} data-review-status={r.status}>
            <strong>{r.targetId}</strong> ({label(r.targetType)}): {r.summary} <span className="zem-muted">· {nameOf(r.requesterId)} → {nameOf(r.reviewerId)}</span> <span data-status>{label(r.status)}</span>
            {r.status !== "requested" && (
              <span className="zem-muted">
                {" "}
                by {nameOf(r.resolvedBy)}
                {r.note ? `: ${r.note}` : ""}
              </span>
            )}
            {r.status === "requested" && (
              <div>
                <input aria-label={`Note for ${r.targetId}`} placeholder="Note" value={notes[r.id] ?? ""} onChange={(e) => setNotes((n) => ({ ...n, [r.id]: e.target.value }))} />
                {RESOLUTIONS.map(([status, text]) => (
                  <button
                    key={status}
                    type="button"
                    onClick={() =>
                      attempt(() => {
                        if (actor.id !== r.reviewerId) throw new Error(`Only ${nameOf(r.reviewerId)} can resolve this review; you are acting as ${actor.name}.`);
                        shares.resolveReview(r.id, status, actor.id, (notes[r.id] ?? "").trim());
                      }, `${label(status)}: ${r.summary}`)
                    }
                  >
                    {text}
                  </button>
                ))}
              </div>
            )}
          </li>
        ))}
        {list.length === 0 && <li className="zem-muted">No reviews yet.</li>}
      </ul>
    </section>
  );
}

function TeamMemory({ team, actor, attempt, nameOf }: Part & { nameOf: (id: string) => string }) {
  const [type, setType] = useState(MEMORY_TYPES[0]);
  const [title, setTitle] = useState("");
  const [content, setContent] = useState("");
  const [important, setImportant] = useState(false);
  const [query, setQuery] = useState("");
  const found = memory.search(team.id, query);
  return (
    <section aria-label="Team memory">
      <h4>Team memory</h4>
      <ActionForm
        label="Remember for the team"
        run={() =>
          attempt(() => {
            if (!title.trim() || !content.trim()) throw new Error("A memory needs a title and a text.");
            teams.requirePermission(team.id, actor.id, "memory", "add to the team's memory");
            memory.save({ teamId: team.id, type, title: title.trim(), content: content.trim(), importance: important ? 0.9 : 0.5, actorId: actor.id });
            setTitle("");
            setContent("");
          }, `Saved "${title.trim()}" to the team's memory.`)
        }
      >
        <Choice label="Memory type" value={type} options={MEMORY_TYPES} onChange={setType} />
        <input aria-label="Memory title" placeholder="Title" value={title} onChange={(e) => setTitle(e.target.value)} />
        <input aria-label="Memory text" placeholder="What to remember" value={content} onChange={(e) => setContent(e.target.value)} />
        <label>
          <input type="checkbox" checked={important} onChange={(e) => setImportant(e.target.checked)} /> Important
        </label>
        <button type="submit">Remember</button>
      </ActionForm>
      <input aria-label="Search the team's memory" placeholder="Search the team's memory" value={query} onChange={(e) => setQuery(e.target.value)} />
      <ul aria-label="Team memories">
        {found.map((m) => (
          <li key={m.id}>
            <strong>{m.title}</strong> <span className="zem-muted">({label(m.type)} · {nameOf(m.actorId)})</span>: {m.content}
          </li>
        ))}
        {found.length === 0 && <li className="zem-muted">{query.trim() ? "Nothing matches." : "Nothing remembered yet."}</li>}
      </ul>
    </section>
  );
}
