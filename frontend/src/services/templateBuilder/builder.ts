// One guided conversation that ends in a saved workflow template: find an
// existing template first, else interview the user step by step. The only
// node types it can produce come from the intent registry, the only values
// it fills are the nodes' own non-secret fields, and accounts are named by
// credential id, never by their secrets.
import { readJson, writeJson } from "../../lib/storage";
import type { Template } from "../workflows/catalog";
import { getNodeDefinition } from "../workflows/registry";
import { RUDO_TEMPLATES } from "../workflows/templates";
import { chooseNodes, classifyDeterministic, intentCategory, PIPELINE_CATEGORIES, routeIntent, type ModelCall } from "./intents";
import { assembleTemplate, describeValidation, requiredFields, templateSummary, validateRudoTemplate, type ResolvedField, type Step } from "./template";

export const SESSIONS_KEY = "zemra.rudo.templateBuilder.sessions.v1";

export type DraftStatus = "collecting_goal" | "collecting_trigger" | "confirming_steps" | "collecting_data" | "collecting_output" | "ready_to_confirm" | "saved" | "abandoned";
export type Phase = "store_check" | "interview" | "confirm" | "blocked" | "saved" | "handoff" | "done";

export interface Draft {
  sessionId: string;
  userId: string;
  tenantId: string;
  schemaVersion: 1;
  status: DraftStatus;
  name: string;
  goal: string;
  categories: string[];
  trigger: { categoryId: string; typeId: string; raw: string } | null;
  steps: Step[];
  output: { type: string; config: Record<string, unknown>; loopBack: boolean };
  consent: { standingForSession: boolean; perField: Record<string, true> };
  profile: Record<string, unknown> | null;
  profileLoaded?: boolean;
  pending: { stepId: string; field: string; source: "profile" | "user"; proposal?: string } | null;
  conversationLog: Array<{ question: string; answer: string; at: string }>;
  routing: { source: string; llm: string[]; deterministic: string[]; correction: string };
  createdAt: string;
  updatedAt: string;
  // Where the conversation waits besides the interview itself.
  awaiting?: "store_check" | "confirm" | "handoff" | null;
  question?: string;
  choices?: string[];
  storeMatch?: Template | null;
  storeVerdict?: "strong" | "weak";
  template?: Template | null;
}

export interface Turn {
  message: string;
  choices: string[];
  phase: Phase;
  template: Template | null;
  useExisting: Template | null;
  sessionId: string;
}

export interface BuilderOptions {
  classifier?: ModelCall | null;
  extractor?: ModelCall | null;
  profileLoader?: (() => Promise<unknown>) | null;
  saveTemplate?: (t: Template) => Template | Promise<Template>;
  existingTemplates?: () => Template[];
  connectedServices?: () => Set<string> | Promise<Set<string>>;
  now?: () => Date;
}

export const UNKNOWN_SESSION = "No template-builder session with that id.";
export const GOAL_QUESTION = "What should this workflow do? Describe it in a sentence — for example “every morning post my newest reel to Instagram”.";
export const NO_TEMPLATE = "I don't have a ready template for this — want me to build one with you?";
const FREE = "Something else…";

export const TRIGGER_CHOICES: ReadonlyArray<{ key: string; category: string; label: string }> = [
  { key: "schedule", category: "schedule_trigger", label: "On a schedule (daily / weekly)" },
  { key: "file", category: "file_trigger", label: "When a file arrives in a folder" },
  { key: "form", category: "form_trigger", label: "When a form is submitted" },
  { key: "webhook", category: "webhook_trigger", label: "When another app calls a webhook" },
  { key: "email", category: "email_trigger", label: "When an email arrives" },
  { key: "manual", category: "manual_trigger", label: "When I press a button" },
];

// ---- answers -------------------------------------------------------------------------------

const AFFIRM = /^\s*(?:y|yes|yeah|yep|ok|okay|sure|correct|right|fine|go ahead|do it|use it|use this|use that|sari|avunu|ok ra)(?![a-z0-9])/i;
const NEGATE = /^\s*(?:n|no|nope|nah|not really|different|change|wrong|kadu|vaddu)(?![a-z0-9])/i;
export const isAffirmative = (text: string) => AFFIRM.test(String(text ?? ""));
export const isNegative = (text: string) => NEGATE.test(String(text ?? ""));

// Choice buttons answer with their label; these stand for a yes or a no.
const CHOICE_MEANING: Record<string, string> = {
  "use that template": "yes",
  "build a new one": "no",
  "looks right": "yes",
  "use this": "yes",
  "save it": "yes",
  "change something": "no",
  "open it in rudo": "yes",
  "not now": "no",
};

const STANDING_CONSENT = [/\b(?:use|take)\b.*\b(?:whatever|anything|everything|all)\b.*\b(?:profile|dashboard)\b/i, /\balways use my (?:profile|dashboard|company) data\b/i];
export const grantsStandingConsent = (text: string) => STANDING_CONSENT.some((re) => re.test(String(text ?? "")));

// ---- company profile -------------------------------------------------------------------------

export const PROFILE_FIELDS: Record<string, { column: string; label: string; mask: "none" | "email" | "phone" | "tail" }> = {
  companyName: { column: "companyName", label: "Company name", mask: "none" },
  brandName: { column: "brandName", label: "Brand name", mask: "none" },
  tagline: { column: "tagline", label: "Tagline", mask: "none" },
  contactEmail: { column: "contactEmail", label: "Business email", mask: "email" },
  contactPhone: { column: "contactPhone", label: "Business phone", mask: "phone" },
  whatsapp: { column: "whatsapp", label: "WhatsApp number", mask: "phone" },
  website: { column: "website", label: "Website", mask: "none" },
  address: { column: "address", label: "Business address", mask: "tail" },
  logoUrl: { column: "heroImageUri", label: "Logo / hero image", mask: "none" },
};

export function maskValue(value: string, mask: "none" | "email" | "phone" | "tail"): string {
  const v = String(value ?? "");
  if (mask === "phone") {
    const digits = v.replace(/\D/g, "");
    return digits.length <= 4 ? `••${digits}` : `${v.slice(0, 3)}••••${digits.slice(-4)}`;
  }
  if (mask === "email") {
    const at = v.indexOf("@");
    return at < 0 ? `${v.slice(0, 2)}•••` : `${v.slice(0, Math.min(2, at))}•••@${v.slice(at + 1)}`;
  }
  if (mask === "tail") return v.length <= 18 ? v : `${v.slice(0, 15)}…`;
  return v;
}

function profileValue(profile: Record<string, unknown> | null, field: string): string {
  const col = PROFILE_FIELDS[field]?.column;
  const v = col && profile ? profile[col] : undefined;
  return typeof v === "string" || typeof v === "number" ? String(v).trim() : "";
}

// ---- store check -------------------------------------------------------------------------------

const STOP = new Set("the a an and or to for with of on in my me i want need should flow please it that this then when make create build auto automatically every".split(" "));
const queryTokens = (text: string) => [...new Set(String(text ?? "").toLowerCase().split(/[^a-z0-9]+/).filter((t) => t.length > 2 && !STOP.has(t)))];

export interface StoreMatch {
  template: Template;
  similarity: number;
}

export function searchTemplateStore(query: string, templates: Template[]): { matches: StoreMatch[]; verdict: "strong" | "weak" | "none" } {
  const q = queryTokens(query);
  if (!q.length) return { matches: [], verdict: "none" };
  const scored = templates.map((t) => {
    const text = [t.name, t.desc, t.description, t.category, ...(t.tags ?? []), ...(t.nodes ?? []).flatMap((n) => [n.typeId, n.label, n.desc])].filter(Boolean).join(" ");
    const own = new Set(queryTokens(text));
    const shared = q.filter((tok) => own.has(tok)).length;
    const coverage = shared / q.length;
    const precision = own.size ? shared / Math.sqrt(own.size) : 0;
    return { template: t, similarity: Math.round((0.8 * coverage + 0.2 * Math.min(precision, 1)) * 10_000) / 10_000 };
  });
  const matches = scored.filter((m) => m.similarity > 0).sort((a, b) => b.similarity - a.similarity).slice(0, 3);
  const best = matches[0]?.similarity ?? 0;
  return { matches, verdict: best >= 0.42 ? "strong" : best >= 0.24 ? "weak" : "none" };
}

// ---- wiring ---------------------------------------------------------------------------------------

type Source = { types: string[]; path: string; wrap?: (ref: string) => string };
const NEXT = ["file-gdrive-next-video"];
const EDIT = ["media-ffmpeg-edit"];
const AI = ["ai-write-content", "ai-agent"];
const from = (types: string[], path: string, wrap?: Source["wrap"]): Source => ({ types, path, wrap });

export const STEP_WIRING: Record<string, Record<string, Source[]>> = {
  "logic-peak-slot": { category: [from(NEXT, "category")], ready: [from(NEXT, "found")], slots: [from(NEXT, "slots")], timezone: [from(NEXT, "timezone")], windowMinutes: [from(NEXT, "windowMinutes")] },
  "ai-write-content": {
    topic: [from(NEXT, "fileName", (ref) => `A short social media caption with hashtags for the video "${ref}". Return JSON: {"title": "...", "caption": "...", "hashtags": ["..."]}`)],
  },
  "media-ffmpeg-edit": { driveFileId: [from(NEXT, "fileId")], driveFileName: [from(NEXT, "fileName")], musicFileId: [from(NEXT, "musicFileId")], musicFileName: [from(NEXT, "musicFileName")], aiOutput: [from(AI, "")] },
  "social-instagram-reel": { videoPath: [from(EDIT, "videoPath")], videoUrl: [from(EDIT, "videoPath")], caption: [from(EDIT, "caption"), from(["ai-write-content"], "text")] },
  "social-youtube-upload": { videoPath: [from(EDIT, "videoPath")], title: [from(EDIT, "title")], description: [from(EDIT, "description")], tags: [from(EDIT, "tags")] },
  "social-facebook-video": { videoPath: [from(EDIT, "videoPath")], title: [from(EDIT, "title")], description: [from(EDIT, "caption")] },
  "data-publish-log": {
    spreadsheetId: [from(NEXT, "logSpreadsheetId")],
    sheet: [from(NEXT, "logSheet")],
    video: [from(NEXT, "")],
    instagram: [from(["social-instagram-reel"], "")],
    youtube: [from(["social-youtube-upload"], "")],
    facebook: [from(["social-facebook-video"], "")],
    videoPath: [from(EDIT, "videoPath")],
    sourcePath: [from(EDIT, "sourcePath")],
    musicPath: [from(EDIT, "musicPath")],
    logoPath: [from(EDIT, "logoPath")],
  },
};

export function wireSteps(steps: Step[]): Step[] {
  return steps.map((step, i) => {
    const rules = STEP_WIRING[step.typeId];
    if (!rules) return step;
    const wired: Record<string, string> = {};
    for (const [field, sources] of Object.entries(rules)) {
      for (const src of sources) {
        const earlier = steps.slice(0, i).reverse().find((s) => src.types.includes(s.typeId));
        if (!earlier) continue;
        const ref = src.path ? `{{nodes.${earlier.stepId}.output.${src.path}}}` : `{{nodes.${earlier.stepId}.output}}`;
        wired[field] = src.wrap ? src.wrap(ref) : ref;
        break;
      }
    }
    return { ...step, wiredFields: wired, missingFields: step.missingFields.filter((f) => !(f in wired)) };
  });
}

// ---- deriving steps -------------------------------------------------------------------------------

export function deriveSteps(draft: Pick<Draft, "categories" | "trigger" | "goal" | "routing">): Step[] {
  const preference = `${draft.goal} ${draft.routing?.correction ?? ""}`;
  const triggerId = draft.trigger?.categoryId ?? draft.categories.find((c) => intentCategory(c)?.kind === "trigger") ?? null;
  let rest = [...new Set(draft.categories.filter((c) => c !== triggerId && intentCategory(c) && intentCategory(c)!.kind !== "trigger"))];
  if (rest.some((c) => PIPELINE_CATEGORIES.has(c))) rest = rest.map((c, i) => ({ c, i })).sort((a, b) => intentCategory(a.c)!.stage - intentCategory(b.c)!.stage || a.i - b.i).map((x) => x.c);
  const plan: Array<{ category: string; typeId: string }> = [];
  if (triggerId) {
    const typeId = draft.trigger?.typeId || chooseNodes(triggerId, preference)[0];
    if (typeId) plan.push({ category: triggerId, typeId });
  }
  for (const c of rest) for (const typeId of chooseNodes(c, preference)) plan.push({ category: c, typeId });
  const steps = plan.map(({ category, typeId }, i): Step => {
    const def = getNodeDefinition(typeId);
    return {
      stepId: `n${i + 1}`,
      intentCategory: category,
      typeId,
      label: def?.name ?? typeId,
      desc: def?.desc ?? "",
      profileFields: intentCategory(category)?.profileFields ?? [],
      extractedConfig: {},
      resolvedFields: {},
      missingFields: requiredFields(def).map((f) => f.key),
      wiredFields: {},
      extraction: { parsed: false, rejectedKeys: [], invalidOptions: [], error: "" },
    };
  });
  return wireSteps(steps);
}

// ---- field extraction --------------------------------------------------------------------------------

export function extractionPrompt(step: Step, draft: Draft): string {
  const def = getNodeDefinition(step.typeId);
  const fields = (def?.config ?? []).filter((f) => f.type !== "password");
  const confirmed = Object.entries(draft.steps.flatMap((s) => Object.entries(s.resolvedFields)).reduce<Record<string, ResolvedField>>((acc, [k, v]) => ({ ...acc, [k]: v }), {}))
    .filter(([, r]) => r.confirmed && r.source === "profile")
    .map(([k, r]) => `- ${k}: ${String(r.value)}`);
  return [
    `Fill the configuration for the Rudo node "${def?.name ?? step.typeId}" [${step.typeId}].`,
    `Node does: ${def?.desc ?? ""}`,
    "Fields:",
    ...fields.map((f) => `- ${f.key} (${f.type}): ${f.label}${f.options ? ` — one of: ${f.options.join(", ")}` : ""}${f.default !== undefined ? ` — default: ${String(f.default)}` : ""}`),
    "",
    "Rules:",
    "- Return ONLY a JSON object mapping field keys to values.",
    "- Use only the field keys listed above. Never add new keys.",
    "- For a select field, use one of its listed options exactly.",
    "- Omit any field the conversation does not answer. Do not guess a value.",
    "- Never output passwords, tokens, or API keys.",
    ...(confirmed.length ? ["", "Confirmed business details:", ...confirmed] : []),
    "",
    "Conversation:",
    `Goal: ${draft.goal}`,
    ...draft.conversationLog.flatMap((l) => [`Q: ${l.question}`, `A: ${l.answer}`]),
  ].join("\n");
}

// What a model answered, kept only where it names the node's own fields
// with values of the right kind; secrets and invented keys are dropped.
export function filterExtraction(typeId: string, answer: string): Step["extraction"] & { values: Record<string, unknown> } {
  const def = getNodeDefinition(typeId);
  const out = { parsed: false, rejectedKeys: [] as string[], invalidOptions: [] as string[], error: "", values: {} as Record<string, unknown> };
  const match = /\{[\s\S]*\}/.exec(String(answer ?? ""));
  let raw: unknown;
  try {
    raw = match ? JSON.parse(match[0]) : null;
  } catch (e) {
    out.error = e instanceof Error ? e.message : String(e);
    return out;
  }
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) {
    out.error = "No JSON object in the answer.";
    return out;
  }
  out.parsed = true;
  const fields = new Map((def?.config ?? []).map((f) => [f.key, f]));
  for (const [key, value] of Object.entries(raw as Record<string, unknown>)) {
    const f = fields.get(key);
    if (!f || f.type === "password") {
      out.rejectedKeys.push(key);
      continue;
    }
    if (value === null || value === undefined || (typeof value === "string" && !value.trim())) continue;
    if (f.type === "select") {
      if (f.options?.includes(String(value))) out.values[key] = String(value);
      else out.invalidOptions.push(key);
    } else if (f.type === "number") {
      const n = Number(value);
      if (Number.isFinite(n)) out.values[key] = n;
      else out.invalidOptions.push(key);
    } else if (f.type === "boolean") {
      out.values[key] = value === true || value === "true" || value === "yes";
    } else if (f.type === "multiselect") {
      const kept = (Array.isArray(value) ? value : [value]).map(String).filter((v) => f.options?.includes(v));
      if (kept.length) out.values[key] = kept;
      else out.invalidOptions.push(key);
    } else out.values[key] = typeof value === "string" ? value.trim() : value;
  }
  return out;
}

// ---- the builder ----------------------------------------------------------------------------------------

function readSessions(): Record<string, Draft> {
  const v = readJson<Record<string, Draft>>(SESSIONS_KEY, {});
  return v && typeof v === "object" && !Array.isArray(v) ? v : {};
}

function newSessionId(now: Date): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `draft-${now.getTime()}`;
  }
}

export function createTemplateBuilder(options: BuilderOptions = {}) {
  const now = () => (options.now ? options.now() : new Date());
  const existing = options.existingTemplates ?? (() => RUDO_TEMPLATES);
  const sessions = new Map<string, Draft>();

  const persist = (d: Draft) => {
    d.updatedAt = now().toISOString();
    sessions.set(d.sessionId, d);
    const all = readSessions();
    all[d.sessionId] = d;
    writeJson(SESSIONS_KEY, all);
  };
  const forget = (id: string) => {
    const all = readSessions();
    delete all[id];
    writeJson(SESSIONS_KEY, all);
  };
  const turn = (d: Draft, phase: Phase, message: string, choices: string[] = [], extra: Partial<Turn> = {}): Turn => {
    d.question = message;
    d.choices = choices;
    return { message, choices, phase, template: null, useExisting: null, sessionId: d.sessionId, ...extra };
  };
  const withFree = (choices: string[]) => [...choices, FREE];

  async function connected(): Promise<Set<string>> {
    try {
      return (await options.connectedServices?.()) ?? new Set();
    } catch {
      return new Set();
    }
  }

  async function route(d: Draft, text: string) {
    const r = await routeIntent(text, { classifier: options.classifier });
    d.routing = { ...d.routing, source: r.source, llm: r.llm, deterministic: r.deterministic };
    return r;
  }

  function stepsQuestion(d: Draft): Turn {
    const lines = d.steps.map((s, i) => `${i + 1}. ${s.label} — ${intentCategory(s.intentCategory)?.label ?? s.intentCategory}`);
    return turn(d, "interview", `Here's the flow I'd build:\n${lines.join("\n") || "(no steps yet)"}\n\nDoes that look right?`, withFree(["Looks right", "Add or remove a step…"]));
  }

  const outputQuestion = (d: Draft) => turn(d, "interview", "Last one: where should the result end up, and should it repeat with the next item each run?", withFree([]));

  async function advanceToData(d: Draft): Promise<Turn> {
    if (!d.profileLoaded) {
      d.profileLoaded = true;
      try {
        const body = options.profileLoader ? await options.profileLoader() : null;
        const b = body && typeof body === "object" ? (body as Record<string, unknown>) : null;
        const p = b ? (b.profile ?? b.companyProfile ?? b) : null;
        d.profile = p && typeof p === "object" ? (p as Record<string, unknown>) : null;
      } catch {
        d.profile = null;
      }
    }
    d.status = "collecting_data";
    for (const step of d.steps) {
      for (const field of step.profileFields) {
        const r = step.resolvedFields[field];
        if (r?.confirmed || r?.declined) continue;
        const value = profileValue(d.profile, field);
        if (!value) {
          step.resolvedFields[field] = { declined: true, reason: "not in the company profile" };
          continue;
        }
        if (d.consent.standingForSession || d.consent.perField[field]) {
          step.resolvedFields[field] = { value, source: "profile", confirmed: true, confirmedAt: now().toISOString() };
          continue;
        }
        const meta = PROFILE_FIELDS[field];
        d.pending = { stepId: step.stepId, field, source: "profile", proposal: value };
        return turn(d, "interview", `I found your ${meta.label.toLowerCase()} (${maskValue(value, meta.mask)}) in your company profile. Use this, or enter a different one?`, ["Use this", "Enter a different one…"]);
      }
    }
    for (const step of d.steps) {
      for (const field of step.missingFields) {
        if (step.resolvedFields[field]?.confirmed) continue;
        d.pending = { stepId: step.stepId, field, source: "user" };
        const def = getNodeDefinition(step.typeId);
        const f = def?.config.find((c) => c.key === field);
        if (!f) return turn(d, "interview", `What value should "${field}" use?`, withFree([]));
        const q = f.options?.length ? `For "${def!.name}" — ${f.label}? (${f.options.join(" / ")})` : `For "${def!.name}" — what should ${f.label.toLowerCase()} be?`;
        return turn(d, "interview", q, withFree(f.options ?? []));
      }
    }
    d.pending = null;
    d.status = "collecting_output";
    return outputQuestion(d);
  }

  async function fillByExtractor(d: Draft) {
    if (!options.extractor) return;
    for (const step of d.steps) {
      try {
        const answer = await options.extractor(extractionPrompt(step, d));
        const { values, ...extraction } = filterExtraction(step.typeId, answer);
        step.extraction = extraction;
        step.extractedConfig = values;
      } catch (e) {
        step.extraction = { parsed: false, rejectedKeys: [], invalidOptions: [], error: e instanceof Error ? e.message : String(e) };
      }
    }
  }

  async function confirmTurn(d: Draft): Promise<Turn> {
    await fillByExtractor(d);
    const taken = [...existing(), ...RUDO_TEMPLATES].map((t) => t.id);
    const template = assembleTemplate(d, { existingIds: taken });
    d.template = template;
    d.awaiting = "confirm";
    const summary = templateSummary(template, await connected());
    return turn(d, "confirm", `${summary}\n\nReady to save this as a template?`, ["Save it", "Change something"], { template });
  }

  // The interview proper: one answer moves the draft one status on.
  async function applyAnswer(d: Draft, answer: string): Promise<Turn> {
    switch (d.status) {
      case "collecting_goal": {
        d.goal = answer.trim();
        d.name = d.goal.slice(0, 60);
        const r = await route(d, d.goal);
        d.categories = r.ids;
        d.status = "collecting_trigger";
        return turn(d, "interview", "How should it start?", withFree(TRIGGER_CHOICES.map((c) => c.label)));
      }
      case "collecting_trigger": {
        const a = answer.trim().toLowerCase();
        const byLabel = TRIGGER_CHOICES.find((c) => c.label.toLowerCase() === a);
        const pick =
          byLabel ??
          TRIGGER_CHOICES.find((c) => a === c.key || a.startsWith(c.key)) ??
          TRIGGER_CHOICES.find((c) => a.includes(c.key)) ??
          (() => {
            const ranked = classifyDeterministic(answer).find((id) => TRIGGER_CHOICES.some((c) => c.category === id));
            return TRIGGER_CHOICES.find((c) => c.category === ranked);
          })() ??
          TRIGGER_CHOICES[0];
        const typeId = chooseNodes(pick.category, answer)[0] ?? intentCategory(pick.category)!.primary;
        d.trigger = { categoryId: pick.category, typeId, raw: answer };
        d.categories = [pick.category, ...d.categories.filter((c) => c !== pick.category && intentCategory(c)?.kind !== "trigger")];
        d.steps = deriveSteps(d);
        d.status = "confirming_steps";
        return stepsQuestion(d);
      }
      case "confirming_steps": {
        if (!(answer.trim() && isAffirmative(answer))) {
          d.routing.correction = [d.routing.correction, answer.trim()].filter(Boolean).join(" ");
          const r = await route(d, `${d.goal} ${d.routing.correction}`);
          const trig = d.trigger?.categoryId;
          d.categories = [...(trig ? [trig] : []), ...r.ids.filter((c) => c !== trig && intentCategory(c)?.kind !== "trigger")];
          d.steps = deriveSteps(d);
        }
        return advanceToData(d);
      }
      case "collecting_data": {
        const p = d.pending;
        const step = p && d.steps.find((s) => s.stepId === p.stepId);
        if (p && step) {
          const at = now().toISOString();
          if (p.source === "profile" && (isAffirmative(answer) || d.consent.standingForSession || d.consent.perField[p.field])) {
            step.resolvedFields[p.field] = { value: p.proposal, source: "profile", confirmed: true, confirmedAt: at };
            d.consent.perField[p.field] = true;
          } else if (p.source === "profile" && isNegative(answer)) {
            step.resolvedFields[p.field] = { declined: true, reason: "declined by the user" };
          } else {
            step.resolvedFields[p.field] = { value: answer.trim(), source: "user_input", confirmed: true, confirmedAt: at };
          }
          d.pending = null;
        }
        return advanceToData(d);
      }
      case "collecting_output": {
        const loop = /\b(?:repeat|next one|alternate|rotate|round[ -]robin|cycle|another video)\b/i.test(answer);
        d.output = { type: answer.trim() || "as configured in the last step", config: {}, loopBack: loop };
        d.status = "ready_to_confirm";
        return confirmTurn(d);
      }
      case "ready_to_confirm":
        if (isAffirmative(answer)) return confirmTurn(d);
        d.status = "confirming_steps";
        return stepsQuestion(d);
      default:
        return turn(d, "done", "This template-builder conversation has ended.");
    }
  }

  function draftFor(id: string): Draft {
    const d = sessions.get(id) ?? readSessions()[id];
    if (!d || d.status === "abandoned") throw new Error(UNKNOWN_SESSION);
    sessions.set(id, d);
    return d;
  }

  async function startSession({ description = "", userId = "", tenantId = "", sessionId = "" }: { description?: string; userId?: string; tenantId?: string; sessionId?: string } = {}): Promise<Turn> {
    if (sessionId) {
      const stored = sessions.get(sessionId) ?? readSessions()[sessionId];
      if (stored && stored.status !== "saved" && stored.status !== "abandoned") {
        sessions.set(sessionId, stored);
        return turn(stored, stored.awaiting === "confirm" ? "confirm" : "interview", `Picking up where we left off.\n\n${stored.question ?? GOAL_QUESTION}`, stored.choices ?? []);
      }
    }
    const at = now();
    const d: Draft = {
      sessionId: newSessionId(at),
      userId,
      tenantId,
      schemaVersion: 1,
      status: "collecting_goal",
      name: "",
      goal: "",
      categories: [],
      trigger: null,
      steps: [],
      output: { type: "", config: {}, loopBack: false },
      consent: { standingForSession: false, perField: {} },
      profile: null,
      pending: null,
      conversationLog: [],
      routing: { source: "deterministic", llm: [], deterministic: [], correction: "" },
      createdAt: at.toISOString(),
      updatedAt: at.toISOString(),
      awaiting: null,
    };
    const goal = description.trim();
    if (!goal) {
      const t = turn(d, "interview", GOAL_QUESTION);
      persist(d);
      return t;
    }
    if (grantsStandingConsent(goal)) d.consent.standingForSession = true;
    d.conversationLog.push({ question: GOAL_QUESTION, answer: goal, at: at.toISOString() });
    const next = await applyAnswer(d, goal);
    const { matches, verdict } = searchTemplateStore(goal, existing());
    const best = matches[0]?.template ?? null;
    if (verdict !== "none" && best) {
      d.storeMatch = best;
      d.storeVerdict = verdict;
      d.awaiting = "store_check";
      const message =
        verdict === "strong"
          ? `Found a close template: "${best.name}" — ${best.desc || best.description || "ready to edit"}. Use this, or build a new one?`
          : `The closest thing I have is "${best.name}", but it isn't quite the same. Build a new template instead?`;
      const t = turn(d, "store_check", message, ["Use that template", "Build a new one"]);
      d.question = next.message;
      d.choices = next.choices;
      persist(d);
      return t;
    }
    const t = turn(d, "interview", `${NO_TEMPLATE}\n\n${next.message}`, next.choices);
    d.question = next.message;
    persist(d);
    return t;
  }

  async function submitAnswer(sessionId: string, rawAnswer: string): Promise<Turn> {
    const d = draftFor(sessionId);
    const typed = String(rawAnswer ?? "").trim();
    const answer = CHOICE_MEANING[typed.toLowerCase()] ?? typed;
    d.conversationLog.push({ question: d.question ?? "", answer: typed, at: now().toISOString() });
    if (grantsStandingConsent(typed)) d.consent.standingForSession = true;

    if (d.awaiting === "store_check") {
      const best = d.storeMatch;
      // "Build a new one?" in the weak case: a yes means build.
      const chose = typed.toLowerCase() === "use that template";
      const wantsExisting = !!best && (chose || (d.storeVerdict === "strong" && isAffirmative(answer) && typed.toLowerCase() !== "build a new one"));
      d.awaiting = null;
      if (wantsExisting) {
        sessions.delete(d.sessionId);
        forget(d.sessionId);
        return turn(d, "done", `Opening "${best!.name}" from the template store.`, [], { useExisting: best });
      }
      const t = turn(d, "interview", d.question ?? GOAL_QUESTION, d.choices ?? []);
      persist(d);
      return t;
    }
    if (d.awaiting === "confirm") {
      if (!isAffirmative(answer)) {
        d.awaiting = null;
        d.status = "confirming_steps";
        const next = stepsQuestion(d);
        const t = turn(d, "interview", `No problem — let's adjust it.\n\n${next.message}`, next.choices);
        d.question = next.message;
        persist(d);
        return t;
      }
      const template = d.template ?? assembleTemplate(d);
      const check = validateRudoTemplate(template);
      if (!check.valid) {
        d.awaiting = null;
        d.status = "confirming_steps";
        const next = stepsQuestion(d);
        const t = turn(d, "blocked", `${describeValidation(check)}\n\nLet me ask about that differently.`, next.choices);
        d.question = next.message;
        persist(d);
        return t;
      }
      const saved = options.saveTemplate ? await options.saveTemplate(template) : template;
      d.template = saved;
      d.status = "saved";
      d.awaiting = "handoff";
      forget(d.sessionId);
      return turn(d, "saved", "Template saved. Want me to open it in Rudo now?", ["Open it in Rudo", "Not now"], { template: saved });
    }
    if (d.awaiting === "handoff") {
      sessions.delete(d.sessionId);
      if (isAffirmative(answer)) return turn(d, "handoff", `Opening "${d.template?.name ?? ""}" in Rudo.`, [], { template: d.template ?? null });
      return turn(d, "done", "Kept it in your template store — open it any time from the Rudo gallery.");
    }
    const t = await applyAnswer(d, typed === answer ? typed : answer);
    persist(d);
    return t;
  }

  function abandon(sessionId: string): void {
    const d = sessions.get(sessionId) ?? readSessions()[sessionId];
    sessions.delete(sessionId);
    if (d) forget(sessionId);
  }

  return { startSession, submitAnswer, abandon, sessions, isAffirmative, isNegative };
}

export type TemplateBuilder = ReturnType<typeof createTemplateBuilder>;
