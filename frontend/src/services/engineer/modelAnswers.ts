// The model's side of understanding and planning: the prompts that ask for
// a strict-JSON intent and plan, and the readers that take only what is
// well-typed from the answer. The local reading stays wherever the answer
// is missing, mistyped or outside the known choices; the template (and so
// the starter, the scripts and the commands) can change only to another
// known template, and the folder name always comes from the title through
// the one name cleaner, never from a path the model wrote.
import { extractJson } from "../providers/jsonReply";
import { handWrittenSkills } from "../skills/builtIns";
import { TEMPLATES, templateOf, type Intent } from "./intent";
import { bullets, numbered, projectFolderName, type AppPlan } from "./plan";

const MAX_TEXT = 400;
const MAX_ITEMS = 12;

// The first JSON object of an answer (a bare object, a ```json fence or an
// object inside prose), or null. Nothing in it is run or evaluated.
export function answerObject(answer: string | null | undefined): Record<string, unknown> | null {
  if (!answer) return null;
  const got = extractJson(answer);
  if (!got.ok || !got.value || typeof got.value !== "object" || Array.isArray(got.value)) return null;
  return got.value as Record<string, unknown>;
}

// One line of plain text: control characters out, blanks squeezed, cut.
function text(v: unknown, max = MAX_TEXT): string | undefined {
  if (typeof v !== "string") return undefined;
  const t = v.replace(/[\u0000-\u001f\u007f]+/g, " ").replace(/\s+/g, " ").trim().slice(0, max);
  return t || undefined;
}

function bool(v: unknown): boolean | undefined {
  if (typeof v === "boolean") return v;
  if (typeof v === "string" && /^(true|false)$/i.test(v.trim())) return v.trim().toLowerCase() === "true";
  return undefined;
}

// A list of short texts: a JSON array of strings, or a bullet or line list
// in one string; empty and non-text entries dropped.
function list(v: unknown): string[] | undefined {
  const raw = Array.isArray(v) ? v : typeof v === "string" ? v.split(/\n+/) : null;
  if (!raw) return undefined;
  const out = raw
    .map((x) => (typeof x === "string" ? text(x.replace(/^\s*(?:[-*•]|\d+[.)])\s+/, "")) : undefined))
    .filter((x): x is string => !!x)
    .slice(0, MAX_ITEMS);
  return out.length ? out : undefined;
}

function confidence(v: unknown): number | undefined {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : undefined;
}

const TEMPLATE_TYPES = new Set(TEMPLATES.map((t) => t.type));

// ---- intent ----------------------------------------------------------------------

export function intentPrompt(prompt: string, local: Intent): string {
  const { cleanPrompt, ...reading } = local;
  return [
    "Read a request to build a local web project. Answer ONLY strict JSON, one object, no prose, with these keys:",
    `{"templateType": one of ${JSON.stringify([...TEMPLATE_TYPES])}, "projectTitle": string, "summary": string, "features": string[], "planItems": string[], "requiresBackend": boolean, "requiresDatabase": boolean, "preferredRuntime": "node" | "python", "confidence": number between 0 and 1}`,
    `Request: ${cleanPrompt || prompt}`,
    `Local reading: ${JSON.stringify(reading)}`,
  ].join("\n");
}

// The model's intent merged field by field over the local one. A new
// template type brings that template's build kind and profiles with it;
// the back end and database flags may only add to what the template has.
export function mergeModelIntent(local: Intent, answer: string | null | undefined): { intent: Intent; used: boolean } {
  const obj = answerObject(answer);
  if (!obj) return { intent: local, used: false };
  const out: Intent = { ...local };
  let used = false;
  const type = text(obj.templateType ?? obj.appType, 40);
  if (type && TEMPLATE_TYPES.has(type) && type !== local.templateType) {
    const t = templateOf(type);
    Object.assign(out, {
      templateType: type,
      appType: type,
      buildKind: t.buildKind,
      scaffoldProfile: t.scaffoldProfile,
      validationProfile: t.validationProfile,
      requiresBackend: t.requiresBackend,
      requiresDatabase: t.requiresDatabase,
      domain: t.buildKind.startsWith("website") ? "website" : t.buildKind === "game" ? "game" : "application",
      projectTitle: t.title,
      summary: t.summary,
      planItems: t.planItems,
      hiddenTasks: t.hiddenTasks,
    });
    used = true;
  }
  const set = <K extends keyof Intent>(key: K, value: Intent[K] | undefined) => {
    if (value === undefined) return;
    out[key] = value;
    used = true;
  };
  set("projectTitle", text(obj.projectTitle ?? obj.title, 80));
  set("summary", text(obj.summary));
  set("features", list(obj.features));
  set("planItems", list(obj.planItems));
  const runtime = text(obj.preferredRuntime, 10);
  if (runtime === "node" || runtime === "python") set("preferredRuntime", runtime);
  // A back end is added only where the starter has one to change.
  const stack = templateOf(out.templateType).requiresBackend;
  const backend = bool(obj.requiresBackend);
  if (backend !== undefined && stack) set("requiresBackend", backend);
  const database = bool(obj.requiresDatabase);
  if (database !== undefined && stack) set("requiresDatabase", database);
  set("confidence", confidence(obj.confidence));
  return { intent: out, used };
}

// ---- plan ------------------------------------------------------------------------

const GUIDANCE_CHARS = 1_000;

function skillGuidance(name: string, args: string): string {
  const skill = handWrittenSkills().find((s) => s.name === name);
  if (!skill) return "";
  try {
    const p = skill.getPrompt(args);
    return (typeof p === "string" ? p : p.prompt).slice(0, GUIDANCE_CHARS);
  } catch {
    return "";
  }
}

export function planPrompt(base: AppPlan): string {
  const guidance = [
    ...(base.requiresBackend || base.buildKind === "full-stack-app" ? [["fullstack-dev", skillGuidance("fullstack-dev", base.prompt)]] : []),
    ["visual-review", skillGuidance("visual-review", base.prompt)],
    ["animations", skillGuidance("animations", base.prompt)],
  ].filter(([, g]) => g);
  return [
    "Plan a local-first React and Vite project (no back end or SQLite unless the request needs one). Answer ONLY strict JSON, one object, no prose, with these keys:",
    '{"title": string, "appSummary": string, "mainFeatures": string[], "pagesAndScreens": string[], "databaseSchema": string[], "designDirection": string, "architectureReason": string, "responsiveStrategy": string, "assetPlan": string[], "buildSteps": string[]}',
    `Request: ${base.prompt}`,
    `Base plan: ${JSON.stringify({ title: base.title, appSummary: base.appSummary, buildKind: base.buildKind, scaffoldProfile: base.scaffoldProfile, requiresBackend: base.requiresBackend })}`,
    ...guidance.map(([name, g]) => `Guidance (${name}):\n${g}`),
  ].join("\n\n");
}

// The model's plan fields over the base plan: texts and lists only, shown
// to the user and passed to the file prompts. The template, the profiles,
// the file list and the commands stay the base plan's; the slug follows a
// new title through the name cleaner. The model's build steps are shown as
// its notes next to the fixed steps, never run.
export function mergeModelPlan(base: AppPlan, answer: string | null | undefined): { plan: AppPlan; used: boolean } {
  const obj = answerObject(answer);
  if (!obj) return { plan: base, used: false };
  const out: AppPlan = { ...base };
  let used = false;
  const title = text(obj.title, 80);
  if (title) {
    out.title = title;
    out.templateLabel = title;
    out.slug = projectFolderName(title);
    used = true;
  }
  const setText = (key: "appSummary" | "designDirection" | "architectureReason" | "responsiveStrategy", v: unknown) => {
    const t = text(v);
    if (t) {
      out[key] = t;
      used = true;
    }
  };
  const setList = (key: "mainFeatures" | "pagesAndScreens" | "databaseSchema" | "assetPlan", v: unknown) => {
    const l = list(v);
    if (l) {
      out[key] = bullets(l);
      used = true;
    }
  };
  setText("appSummary", obj.appSummary ?? obj.summary);
  setText("designDirection", obj.designDirection);
  setText("architectureReason", obj.architectureReason);
  setText("responsiveStrategy", obj.responsiveStrategy);
  setList("mainFeatures", obj.mainFeatures);
  setList("pagesAndScreens", obj.pagesAndScreens);
  setList("databaseSchema", obj.databaseSchema);
  setList("assetPlan", obj.assetPlan);
  const steps = list(obj.buildSteps);
  if (steps) {
    out.modelNotes = numbered(steps);
    used = true;
  }
  return { plan: out, used };
}
