// A tracker of job applications the user adds by hand. It scores a job
// against the résumé and writes a cover letter for it on request; it never
// fills in or submits an application.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { buildAccountManagerFallback, routeAndCall } from "../providers/layerRouter";

export const JOB_ENGINE_KEY = "zemra.jobEngine.v1";
export type JobStatus = "saved" | "applied" | "interviewing" | "rejected" | "offer";

export interface JobProfile {
  resumeText: string;
  skills: string[];
  answerBank: { noticePeriod: string; expectedSalary: string; workAuthorization: string };
}
export interface Job {
  id: string;
  title: string;
  company: string;
  url: string;
  description: string;
  status: JobStatus;
  matchScore: number;
  matchedSkills: string[];
  missingSkills: string[];
  coverLetter: string;
  notes: string;
  appliedAt: string | null;
  createdAt: string;
  updatedAt: string;
}
export interface JobEngineState {
  profile: JobProfile;
  jobs: Job[];
  searchRules: { targetRoles: string[]; salaryMin: number; salaryMax: number; matchThreshold: number; dailyCap: number; autoDraftEnabled: boolean };
}

const STOP = new Set(
  "the and for with you are our will that this from have has your all any can who not but was were they their them into out over than then also its about such other more most some what when where which while work".split(" "),
);

const DEFAULT: JobEngineState = {
  profile: { resumeText: "", skills: [], answerBank: { noticePeriod: "", expectedSalary: "", workAuthorization: "" } },
  jobs: [],
  searchRules: { targetRoles: [], salaryMin: 0, salaryMax: 0, matchThreshold: 50, dailyCap: 25, autoDraftEnabled: false },
};

export function loadJobEngineState(): JobEngineState {
  const s = readJson<Partial<JobEngineState>>(JOB_ENGINE_KEY, {});
  return {
    profile: { ...DEFAULT.profile, ...(s.profile ?? {}) },
    jobs: Array.isArray(s.jobs) ? s.jobs : [],
    searchRules: { ...DEFAULT.searchRules, ...(s.searchRules ?? {}) },
  };
}

export function saveJobEngineState(state: JobEngineState): WriteResult {
  return writeJson(JOB_ENGINE_KEY, state);
}

export function saveJobProfile(profile: Partial<JobProfile>): WriteResult {
  const s = loadJobEngineState();
  return saveJobEngineState({ ...s, profile: { ...s.profile, ...profile } });
}

export function saveSearchRules(rules: Partial<JobEngineState["searchRules"]>): WriteResult {
  const s = loadJobEngineState();
  return saveJobEngineState({ ...s, searchRules: { ...s.searchRules, ...rules } });
}

function wordsOf(text: string): Set<string> {
  const out = new Set<string>();
  for (const w of String(text ?? "").toLowerCase().split(/[^\p{L}\p{N}+#.-]+/u)) {
    const t = w.replace(/^[.-]+|[.-]+$/g, "");
    if (t.length > 2 && /^\p{L}/u.test(t) && !STOP.has(t)) out.add(t);
  }
  return out;
}

export function scoreJobMatch(profile: Pick<JobProfile, "resumeText" | "skills">, description: string) {
  const desc = wordsOf(description);
  const resume = wordsOf(profile.resumeText);
  const shared = [...desc].filter((w) => resume.has(w)).length;
  const lower = String(description ?? "").toLowerCase();
  const matchedSkills = (profile.skills ?? []).filter((s) => s && lower.includes(s.toLowerCase()));
  const missingSkills = (profile.skills ?? []).filter((s) => s && !matchedSkills.includes(s));
  const base = desc.size ? (shared / Math.min(desc.size, 60)) * 100 : 0;
  const score = Math.round(Math.max(0, Math.min(100, base + 6 * matchedSkills.length)));
  return { score, matchedSkills, missingSkills };
}

export function createJobEntry(input: Partial<Job>, profile: JobProfile): Job {
  const title = String(input.title ?? "").trim();
  const description = String(input.description ?? "").trim();
  if (!title || !description) throw new Error("A job needs at least a title and a description.");
  const at = new Date().toISOString();
  const m = scoreJobMatch(profile, description);
  return {
    id: `job_${Date.now()}_${Math.random().toString(36).slice(2, 8)}`,
    title,
    company: String(input.company ?? ""),
    url: String(input.url ?? ""),
    description,
    status: "saved",
    matchScore: m.score,
    matchedSkills: m.matchedSkills,
    missingSkills: m.missingSkills,
    coverLetter: "",
    notes: String(input.notes ?? ""),
    appliedAt: null,
    createdAt: at,
    updatedAt: at,
  };
}

export function updateJob(state: JobEngineState, id: string, patch: Partial<Job>): JobEngineState {
  return { ...state, jobs: state.jobs.map((j) => (j.id === id ? { ...j, ...patch, id, updatedAt: new Date().toISOString() } : j)) };
}

export function updateJobStatus(state: JobEngineState, id: string, status: JobStatus): JobEngineState {
  const job = state.jobs.find((j) => j.id === id);
  if (!job) return state;
  const appliedAt = job.appliedAt ?? (job.status === "saved" && status !== "saved" ? new Date().toISOString() : null);
  return updateJob(state, id, { status, appliedAt });
}

export function deleteJob(state: JobEngineState, id: string): JobEngineState {
  return { ...state, jobs: state.jobs.filter((j) => j.id !== id) };
}

export function computeJobStats(jobs: Job[], now = new Date()) {
  const today = now.toISOString().slice(0, 10);
  const applied = jobs.filter((j) => j.appliedAt);
  const responded = applied.filter((j) => ["interviewing", "rejected", "offer"].includes(j.status)).length;
  return {
    appliedToday: applied.filter((j) => String(j.appliedAt).slice(0, 10) === today).length,
    pending: jobs.filter((j) => j.status === "saved").length,
    totalApplied: applied.length,
    responseRate: applied.length ? Math.round((responded / applied.length) * 100) : 0,
  };
}

// ---- cover letters ---------------------------------------------------------------------------------

export const NO_RESUME = "Add a resume in Profile & Knowledge Bank first.";
export const JOB_NEEDS_TEXT = "This job needs a title and description first.";
export const EMPTY_COVER_LETTER = "AI returned an empty cover letter — try again.";
export const COVER_LETTER_SYSTEM =
  "You are a career coach writing a concise, specific, honest cover letter grounded in the candidate's real background and this exact job description. Never invent experience the candidate doesn't have. No markdown, no placeholders, no commentary — just the letter text.";

// The request: the résumé, the notes of the answer bank, the role and the
// description, and what to write; empty parts are left out.
export function coverLetterRequest(profile: Pick<JobProfile, "resumeText" | "answerBank">, job: Pick<Job, "title" | "company" | "description">): string {
  const resume = String(profile.resumeText ?? "").trim();
  if (!resume) throw new Error(NO_RESUME);
  const title = String(job.title ?? "").trim();
  const description = String(job.description ?? "").trim();
  if (!title || !description) throw new Error(JOB_NEEDS_TEXT);
  const notes = Object.entries(profile.answerBank ?? {})
    .map(([key, value]) => [key, String(value ?? "").trim()] as const)
    .filter(([, value]) => value)
    .map(([key, value]) => `${key}: ${value}`);
  const company = String(job.company ?? "").trim();
  return [
    `Candidate resume / background:\n${resume}`,
    notes.length ? `Candidate notes (notice period, salary, work authorization, etc.):\n${notes.join("\n")}` : "",
    `Target role: ${title}${company ? ` at ${company}` : ""}`,
    `Job description:\n${description}`,
    "Write one original, specific cover letter (3-4 short paragraphs) connecting this candidate's real background to this specific role and company — no generic filler, no placeholder brackets, ready to send as-is.",
  ]
    .filter(Boolean)
    .join("\n\n");
}

export interface CoverLetterDeps {
  route?: typeof routeAndCall;
  signal?: AbortSignal;
}

// Through the account service's layers while signed in, with the user's own
// accounts (the manager) as the fallback.
export async function generateCoverLetterWithAI(
  { profile, job, manager }: { profile: Pick<JobProfile, "resumeText" | "answerBank">; job: Pick<Job, "title" | "company" | "description">; manager: Parameters<typeof buildAccountManagerFallback>[0] },
  deps: CoverLetterDeps = {},
): Promise<string> {
  const request = coverLetterRequest(profile, job);
  const messages = [
    { role: "system", content: COVER_LETTER_SYSTEM },
    { role: "user", content: request },
  ];
  const out: unknown = await (deps.route ?? routeAndCall)(request, messages, {
    maxTokens: 900,
    signal: deps.signal,
    fallbackToAccountManager: buildAccountManagerFallback(manager, { signal: deps.signal }),
  });
  const answer = out as { text?: unknown; content?: unknown } | string | null;
  const text = typeof answer === "string" ? answer : String(answer?.text ?? answer?.content ?? "");
  if (!text.trim()) throw new Error(EMPTY_COVER_LETTER);
  return text.trim();
}
