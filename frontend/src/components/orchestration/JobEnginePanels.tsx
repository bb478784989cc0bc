// The Job Engine's views: the swarm, the job tracker, the skills and the
// delivery loop (the background agents and the workspace health have files
// of their own). Every view shows what is stored or computed here as text;
// nothing runs before the user clicks.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import "./orchestration.css";
import { workspaceContext } from "../../lib/workspaceContext";
import {
  computeJobStats, createJobEntry, deleteJob, generateCoverLetterWithAI, loadJobEngineState, saveJobEngineState, saveJobProfile, saveSearchRules, updateJob, updateJobStatus, type Job, type JobEngineState, type JobStatus,
} from "../../services/orchestration/jobTracker";
import { accountManager } from "../../services/providers/AccountManager";
import { defaultSwarmManager, type SwarmState } from "../../services/orchestration/swarm";

const activeRoot = () => workspaceContext().activePath();

export function SwarmPanel({ initial = "" }: { initial?: string }) {
  const manager = defaultSwarmManager();
  const [state, setState] = useState<SwarmState | null>(() => manager.getState());
  const [input, setInput] = useState(initial.replace(/^\/swarm\b\s*/i, ""));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const off = manager.subscribe(setState);
    return () => void off();
  }, [manager]);
  const run = async () => {
    setError(null);
    const root = activeRoot();
    if (!input.trim()) return setError("Say what the swarm should work on.");
    if (!root) return setError("Open a workspace folder first.");
    setBusy(true);
    try {
      await manager.runSwarmTask({ input: input.trim(), context: { rootPath: root, workspaceRoot: root } as never });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="zem-job-panel" aria-label="Swarm">
      <h2>Swarm</h2>
      <p className="zem-muted">Specialist agents work on one task in batches; their writes and commands wait for your answer in the approval prompt.</p>
      <form onSubmit={(e) => (e.preventDefault(), void run())}>
        <label>
          Swarm task <input value={input} onChange={(e) => setInput(e.target.value)} />
        </label>
        <button type="submit" className="zem-primary-btn" disabled={busy}>
          Start swarm
        </button>
      </form>
      {error && <p role="alert">{error}</p>}
      {state && (
        <div data-swarm-status={state.status}>
          <p>
            {state.swarmId}: <strong>{state.status}</strong> · {state.progress}% · {state.mode}
          </p>
          <ul>
            {state.assignments.map((a) => (
              <li key={a.id} data-swarm-agent={a.agentId} data-status={a.status}>
                {a.agentId}: {a.status}
              </li>
            ))}
          </ul>
          {state.consensus && (
            <p>
              Consensus: {state.consensus.decision} by {state.consensus.decidedBy} ({state.consensus.agree} agree, {state.consensus.disagree} disagree)
            </p>
          )}
        </div>
      )}
    </section>
  );
}

const STATUSES: JobStatus[] = ["saved", "applied", "interviewing", "rejected", "offer"];

const list = (text: string) => text.split(",").map((s) => s.trim()).filter(Boolean);

// The résumé and skills new jobs are matched against, and the search rules;
// each saves on its own button.
function JobProfileVault({ onSaved }: { onSaved: () => void }) {
  const initial = loadJobEngineState();
  const [resume, setResume] = useState(initial.profile.resumeText);
  const [skills, setSkills] = useState(initial.profile.skills.join(", "));
  const [answers, setAnswers] = useState(initial.profile.answerBank);
  const [roles, setRoles] = useState(initial.searchRules.targetRoles.join(", "));
  const [threshold, setThreshold] = useState(String(initial.searchRules.matchThreshold));
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const saved = (r: { ok: boolean; error?: string }, what: string) => {
    setNote(r.ok ? { text: `${what} saved.`, error: false } : { text: `${what} was not saved: ${r.error}`, error: true });
    if (r.ok) onSaved();
  };
  return (
    <>
      <form aria-label="Profile Vault" onSubmit={(e) => (e.preventDefault(), saved(saveJobProfile({ resumeText: resume, skills: list(skills), answerBank: answers }), "The profile"))}>
        <h3>Profile Vault</h3>
        <label>
          Résumé <textarea rows={3} value={resume} onChange={(e) => setResume(e.target.value)} />
        </label>
        <label>
          Skills (comma-separated) <input value={skills} onChange={(e) => setSkills(e.target.value)} />
        </label>
        <label>
          Notice period <input value={answers.noticePeriod} onChange={(e) => setAnswers({ ...answers, noticePeriod: e.target.value })} />
        </label>
        <label>
          Expected salary <input value={answers.expectedSalary} onChange={(e) => setAnswers({ ...answers, expectedSalary: e.target.value })} />
        </label>
        <label>
          Work authorization <input value={answers.workAuthorization} onChange={(e) => setAnswers({ ...answers, workAuthorization: e.target.value })} />
        </label>
        <button type="submit">Save profile</button>
      </form>
      <form
        aria-label="Search Rules"
        onSubmit={(e) => {
          e.preventDefault();
          const n = Number(threshold);
          saved(saveSearchRules({ targetRoles: list(roles), matchThreshold: Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 50 }), "The search rules");
        }}
      >
        <h3>Search Rules</h3>
        <label>
          Target roles (comma-separated) <input value={roles} onChange={(e) => setRoles(e.target.value)} />
        </label>
        <label>
          Match threshold <input type="number" min={0} max={100} value={threshold} onChange={(e) => setThreshold(e.target.value)} />
        </label>
        <button type="submit">Save search rules</button>
      </form>
      {note && <p role={note.error ? "alert" : "status"}>{note.text}</p>}
    </>
  );
}

// A job's cover letter: written on request from the saved profile and the
// job, and kept on the job (the user may edit it there).
function CoverLetter({ job, onLetter }: { job: Job; onLetter: (text: string) => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const write = async () => {
    setBusy(true);
    setError(null);
    try {
      const profile = loadJobEngineState().profile;
      onLetter(await generateCoverLetterWithAI({ profile, job, manager: accountManager() }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-cover-letter={job.id}>
      <button type="button" disabled={busy} aria-label={`Write cover letter for ${job.title}`} onClick={() => void write()}>
        {busy ? "Writing…" : job.coverLetter ? "Write cover letter again" : "Write cover letter"}
      </button>
      {error && <p role="alert">{error}</p>}
      {job.coverLetter && (
        <label>
          Cover letter for {job.title}
          <textarea rows={8} defaultValue={job.coverLetter} key={job.coverLetter} onBlur={(e) => e.target.value !== job.coverLetter && onLetter(e.target.value)} />
        </label>
      )}
    </div>
  );
}

export function JobTrackerPanel() {
  const [state, setState] = useState<JobEngineState>(() => loadJobEngineState());
  const [title, setTitle] = useState("");
  const [company, setCompany] = useState("");
  const [description, setDescription] = useState("");
  const [error, setError] = useState<string | null>(null);
  const save = (next: JobEngineState) => {
    const r = saveJobEngineState(next);
    if (!r.ok) return setError(`The job list was not saved: ${r.error}`);
    setError(null);
    setState(next);
  };
  const add = () => {
    try {
      save({ ...state, jobs: [createJobEntry({ title, company, description }, state.profile), ...state.jobs] });
      setTitle("");
      setCompany("");
      setDescription("");
    } catch (e) {
      setError(errorText(e));
    }
  };
  const stats = computeJobStats(state.jobs);
  return (
    <section className="zem-job-panel" aria-label="Job tracker">
      <h2>Job tracker</h2>
      <JobProfileVault onSaved={() => setState(loadJobEngineState())} />
      <p>
        {stats.totalApplied} applied ({stats.appliedToday} today) · {stats.pending} saved · {stats.responseRate}% answered
      </p>
      <form aria-label="Add a job" onSubmit={(e) => (e.preventDefault(), add())}>
        <label>
          Job title <input value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label>
          Company <input value={company} onChange={(e) => setCompany(e.target.value)} />
        </label>
        <label>
          Description <textarea rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <button type="submit">Add job</button>
      </form>
      {error && <p role="alert">{error}</p>}
      <ul>
        {state.jobs.map((j) => (
          <li key={j.id} data-job={j.id}>
            {j.title}
            {j.company ? ` · ${j.company}` : ""} · match {j.matchScore}{" "}
            <select aria-label={`Status of ${j.title}`} value={j.status} onChange={(e) => save(updateJobStatus(state, j.id, e.target.value as JobStatus))}>
              {STATUSES.map((s) => (
                <option key={s} value={s}>
                  {s}
                </option>
              ))}
            </select>{" "}
            <button type="button" aria-label={`Delete ${j.title}`} onClick={() => save(deleteJob(state, j.id))}>
              Delete
            </button>
            <CoverLetter job={j} onLetter={(coverLetter) => save(updateJob(loadJobEngineState(), j.id, { coverLetter }))} />
          </li>
        ))}
      </ul>
    </section>
  );
}

// The skills and the delivery loop live with the skills.
export { DeliveryPanel, SkillsPanel } from "../skills/SkillsPanel";
