// What a companion request is about, what it refers to and what a good
// answer to it must satisfy: the intent, the context package (six
// categories), the plan, the model prompt and the outcome check.
import { readJson, writeJson } from "../../lib/storage";

export type Intent = "tutor" | "visual_2d" | "visual_3d" | "creator" | "flow" | "bot" | "squad" | "code" | "question";

const TELUGU = /[\u0C00-\u0C7F]/;
const has = (text: string, re: RegExp) => re.test(text);

const RULES: Array<[Intent, RegExp]> = [
  ["tutor", /\b(?:teach me|tutor|lesson|curriculum|interactive lesson)\b|నేర్పించు|నేర్పు|పాఠం/i],
  ["visual_2d", /\b(?:2d|draw|diagram|drawing|whiteboard|canvas draw|animated drawing)\b|గీయి|బొమ్మ|చిత్రం/i],
  ["visual_3d", /\b(?:3d|three\.js|3d model|3d visual|3d explainer|3d printer)\b|త్రీడీ/i],
  ["creator", /\b(?:reel|launch video|promo|hook|marketing ad|tiktok|instagram reel)\b|రీల్/i],
  ["flow", /\b(?:flow|automation|n8n|webhook|pipeline|connector|trigger|automate|daily|schedule|9am|prathi roju|roju)\b|ప్రతి రోజు|ఆటోమేషన్/i],
  ["bot", /\b(?:scrape|leads|pricing audit|growth bot|repair tests|auto repair|fix test|guide me)\b/i],
  ["squad", /\b(?:compound goal|squad|multi-agent|end to end|fullstack|team)\b/i],
];
const CODE_EDIT = /\b(?:edit|modify|write code|refactor|patch|implement function|fix bug|create file|add unit test)\b|మార్చు|సరిచేయి/i;
const NOT_CODE = /\b(?:how to|what is|why|explain|suggestions|checklist|ideas)\b/i;

export function classifyIntent(prompt: string, chosenAgent = ""): { intent: Intent; assignedAgent: string } {
  const text = String(prompt ?? "").toLowerCase();
  let intent: Intent = "question";
  for (const [name, re] of RULES) {
    if (has(text, re)) {
      intent = name;
      break;
    }
  }
  if (intent === "question" && CODE_EDIT.test(text) && !NOT_CODE.test(text)) intent = "code";
  const agent = chosenAgent.toLowerCase();
  if (agent === "engineer" || agent === "coder") intent = intent === "question" ? "code" : intent;
  else if (agent === "architect") intent = "squad";
  else if (agent === "scraper") intent = "bot";
  else if (agent === "writer") intent = "creator";
  let assignedAgent = "elvy";
  if (intent === "bot") assignedAgent = /scrape|leads|pricing|furniture/.test(text) ? "bot_lead_hunter" : /repair|fix test|lint/.test(text) ? "bot_code_sweeper" : "bot_screen_mentor";
  else if (intent === "code") assignedAgent = "zem_agent";
  else if (intent === "flow") assignedAgent = "agent_automator";
  else if (intent === "creator") assignedAgent = "agent_creator";
  else if (intent === "squad") assignedAgent = "agent_lead";
  return { intent, assignedAgent };
}

export function detectLanguage(input: string): "te" | "en" {
  return TELUGU.test(input) || /\b(?:namaste|halo|cheyyi|pettali|chudu|undi)\b/i.test(input) ? "te" : "en";
}

const SOURCE_FILE = /\b[\w./-]+\.(?:tsx?|jsx?|py|rs|css|html|json|md|go|java|cpp|c|h|vue|svelte)\b/gi;
const THAT_FILE = /\b(?:that file|this file|the file|same file|the code|previous file)\b|ఆ ఫైల్|ఈ ఫైల్/i;
const CONTINUE = /\b(?:continue|proceed|resume|next step|do it|go ahead|carry on)\b/i;
const RETRY = /\b(?:fix it|repair this|try again|retry|redo)\b/i;
const STATUS = /\b(?:what happened|status|did it work|what did you do)\b|ఏమైంది|ఏం చేశావు|emaindi/i;
const ACTION_WORD = /\b(?:fix|change|update|add|create|write|run|build|make|delete|edit)\b/i;
const VAGUE = /\b(?:update it|change that|fix that|do that)\b|అది మార్చు|అది చెయ్యి/i;
const WAKE = /^(?:hi|hello|hey|hey elvy|elvy|hi elvy|namaste|halo|listen)[\s!.?]*$/i;

export interface Turn {
  role: "user" | "assistant";
  content: string;
}

export interface ContextPackage {
  A: { raw: string; trimmed: string; constraints: string[]; format: string; completionCriteria: string[] };
  B: { turns: Turn[]; topic: string; references: Array<{ type: string; value: string }> };
  C: { workspaceRoot: string; activeFile: string; openedFiles: string[]; projectType: string };
  D: { language: "te" | "en"; styling: { zeroShadows: true; theme: "obsidian" }; facts: string[] };
  E: { taskId: string; stepIndex: 0; step: string; outputs: string[]; errors: string[] };
  F: { facts: string[]; decisions: string[]; turns: Turn[] };
  priorityRules: string[];
}

export interface ActivePlan {
  taskId: string;
  executionPath: string;
  engine: string;
  steps: Array<{ id: string; title: string; tool?: string }>;
  needsClarification: boolean;
  missing: string[];
  expectedFiles: string[];
  verificationRequirements: string[];
  state: "QUEUED" | "PLANNING" | "COMPLETED" | "FAILED";
}

export const ACTIVE_TASK_KEY = "zemra.context.activeTask.v1";

function constraintsOf(text: string): string[] {
  const out: string[] = [];
  if (/\bno shadows?\b|\bremove shadows\b/i.test(text)) out.push("No shadows or blur filters on UI elements");
  if (/\btelugu ?lo\b|\bin telugu\b|తెలుగులో/i.test(text)) out.push("Respond strictly in Telugu");
  if (/\benglish only\b|\bin english\b/i.test(text)) out.push("Respond strictly in English");
  if (/\bjson only\b|\bstrict json\b|\bas json\b/i.test(text)) out.push("Format output as strict JSON with no markdown wrapping");
  if (/\bconcise\b|\bbriefly\b|\bshort\b|\btwo lines\b/i.test(text)) out.push("Keep response concise and direct");
  return out;
}

function formatOf(text: string): string {
  if (/\b(?:json|schema|api response)\b/i.test(text)) return "structured_json";
  if (
    /\b(?:diff|patch|code edit|fix code|edit|modify|update|change)\b/i.test(text) ||
    (/\b(?:add|insert|implement|create|refactor)\b/i.test(text) && /\b(?:button|component|function|code|file|endpoint|test|feature)\b/i.test(text)) ||
    (SOURCE_FILE.test(text) && /\b(?:function|add|fix|change|update)\b/i.test(text))
  ) {
    SOURCE_FILE.lastIndex = 0;
    return "code_patch";
  }
  SOURCE_FILE.lastIndex = 0;
  if (/\b(?:complete file|create file|write file|new component)\b/i.test(text)) return "complete_file";
  if (/\b(?:report|audit|summary|analysis|benchmark)\b/i.test(text)) return "report";
  if (/\b(?:video|reel|image|visual)\b/i.test(text)) return "multimodal";
  return "direct_text";
}

function projectType(paths: string[]): string {
  if (paths.some((p) => p.endsWith(".rs"))) return "Desktop App (Rust core)";
  if (paths.some((p) => /\.(?:tsx|jsx)$/.test(p))) return "React / Vite Frontend";
  if (paths.some((p) => p.endsWith(".py"))) return "Python Service";
  return "Fullstack TypeScript / Rust App";
}

export class ContextIntelligenceEngine {
  private turns: Turn[] = [];
  private facts: string[] = [];

  recordTurn(turn: Turn): void {
    this.turns = [...this.turns, turn].slice(-50);
  }

  rememberFact(fact: string): void {
    if (fact && !this.facts.includes(fact)) this.facts = [fact, ...this.facts].slice(0, 50);
  }

  activePlan(): ActivePlan | null {
    return readJson<ActivePlan | null>(ACTIVE_TASK_KEY, null);
  }

  constructContextPackage(input: string, o: { taskId?: string; activeFile?: string; openedFiles?: string[]; workspaceRoot?: string; projectId?: string; memory?: { facts?: string[]; decisions?: string[]; turns?: Turn[] } } = {}): ContextPackage {
    const raw = String(input ?? "");
    const trimmed = raw.trim();
    const constraints = constraintsOf(trimmed);
    const format = formatOf(trimmed);
    const criteria = ["Primary user query answered directly and correctly"];
    if (format === "code_patch" || format === "complete_file") criteria.push("Code compiles and adheres to codebase syntax", "Existing tests and unrelated functionality preserved");
    for (const c of constraints) criteria.push(`Mandatory constraint: ${c}`);
    const opened = (o.openedFiles ?? []).map(String);
    const recent = this.turns.slice(-8);
    const references: Array<{ type: string; value: string }> = [];
    const named = trimmed.match(SOURCE_FILE);
    if (named) for (const f of named) references.push({ type: "file_reference", value: f });
    else if (THAT_FILE.test(trimmed)) {
      const lastInTurns = [...recent].reverse().map((t) => t.content.match(SOURCE_FILE)?.at(-1)).find(Boolean);
      const value = o.activeFile || opened[0] || this.activePlan()?.expectedFiles?.[0] || lastInTurns || "";
      if (value) references.push({ type: "file_reference", value });
    }
    if (CONTINUE.test(trimmed)) references.push({ type: "action_continuation", value: /please continue/i.test(trimmed) ? "RESUME_ACTIVE_TASK_OR_STEP" : "RESUME_ACTIVE_TASK" });
    if (RETRY.test(trimmed)) references.push({ type: "action_retry", value: "RETRY_PREVIOUS_FAILED_STEP" });
    if (STATUS.test(trimmed) && !ACTION_WORD.test(trimmed)) references.push({ type: "action_status", value: "INQUIRE_TASK_STATUS" });
    if (/\b(?:same design|same style|zero shadow|obsidian theme)\b/i.test(trimmed)) references.push({ type: "design_reference", value: "ZERO_SHADOW_OBSIDIAN_STYLE" });
    const topic = /\b(?:mascot|companion|elvy|popup)\b/i.test(trimmed)
      ? "Companion UI & Mascot"
      : /\b(?:build|test|compile|vitest|npm)\b/i.test(trimmed)
        ? "Build & Testing"
        : /\b(?:voice|audio|speech|tts|mic)\b/i.test(trimmed)
          ? "Voice & Acoustic Engine"
          : "General Assistant";
    return {
      A: { raw, trimmed, constraints, format, completionCriteria: criteria },
      B: { turns: recent, topic, references },
      C: { workspaceRoot: String(o.workspaceRoot ?? ""), activeFile: String(o.activeFile ?? ""), openedFiles: opened, projectType: projectType(opened) },
      D: { language: detectLanguage(trimmed), styling: { zeroShadows: true, theme: "obsidian" }, facts: this.facts.slice(0, 20) },
      E: { taskId: String(o.taskId ?? ""), stepIndex: 0, step: "", outputs: [], errors: [] },
      F: { facts: (o.memory?.facts ?? []).slice(0, 20), decisions: (o.memory?.decisions ?? []).slice(0, 15), turns: (o.memory?.turns ?? []).slice(0, 10) },
      priorityRules: [
        "Explicit instructions outrank saved preferences",
        "Current context outranks recall",
        "Verified project state outranks speculation",
        "Zero shadows in companion UI",
        "One language per answer",
      ],
    };
  }

  analyzeIntentAndDecompose(pkg: ContextPackage): ActivePlan {
    const t = pkg.A.trimmed.toLowerCase();
    let executionPath = "direct_answer";
    let engine = "elvy";
    const refs = pkg.B.references;
    if (/\b(?:daily|schedule|every day|prathi roju|routine|flow|n8n|webhook|9am)\b/.test(t)) [executionPath, engine] = ["routine", "agent_squad:automator"];
    else if (/\b(?:reel|launch video|promo|marketing ad|hook|instagram reel)\b/.test(t)) [executionPath, engine] = ["multistep_project", "bot_creator_reel"];
    else if (/\b(?:scrape|leads|pricing audit|growth bot|repair tests|auto repair|fix test)\b/.test(t)) [executionPath, engine] = ["tool_action", /scrape|leads|pricing/.test(t) ? "bot_lead_hunter" : "bot_code_sweeper"];
    else if (/\b(?:compound goal|squad|multi-agent|end to end|fullstack|team)\b/.test(t)) [executionPath, engine] = ["multistep_project", "squad:lead"];
    else if (CODE_EDIT.test(t) && !NOT_CODE.test(t)) [executionPath, engine] = ["coding", "zem_agent"];
    else if (refs.some((r) => ["file_reference", "action_continuation", "action_retry", "action_status"].includes(r.type))) [executionPath, engine] = ["context_followup", "zem_agent"];
    else if (/\b(?:research|compare|investigate|search web|find sources|benchmark)\b/.test(t)) [executionPath, engine] = ["research", "bot_researcher"];
    const steps =
      executionPath === "direct_answer" || executionPath === "context_followup"
        ? [
            { id: "understand", title: "Understand" },
            { id: "generate", title: "Generate" },
          ]
        : executionPath === "coding" || executionPath === "tool_action"
          ? [
              { id: "plan", title: "Plan", tool: "search_code" },
              { id: "execute", title: "Execute", tool: "write_file" },
              { id: "verify", title: "Verify", tool: "run_command" },
            ]
          : [
              { id: "decompose", title: "Decompose" },
              { id: "specialists", title: "Specialists run" },
              { id: "consolidate", title: "Consolidate" },
            ];
    const hasFile = refs.some((r) => r.type === "file_reference") || !!pkg.C.activeFile;
    const needsClarification = VAGUE.test(pkg.A.trimmed) && !hasFile && pkg.B.turns.length === 0;
    const expectedFiles =
      executionPath === "coding" || pkg.A.format === "code_patch" || pkg.A.format === "complete_file" ? refs.filter((r) => r.type === "file_reference").map((r) => r.value) : [];
    const plan: ActivePlan = {
      taskId: pkg.E.taskId,
      executionPath,
      engine,
      steps,
      needsClarification,
      missing: needsClarification ? ["Target file, component, or specific action was not specified"] : [],
      expectedFiles,
      verificationRequirements: ["Language matches user preference", "Strict zero-shadow aesthetic preserved", "Files verified on disk if created/modified"],
      state: "PLANNING",
    };
    writeJson(ACTIVE_TASK_KEY, plan);
    return plan;
  }

  clarificationReply(pkg: ContextPackage, plan: ActivePlan): string | null {
    const te = pkg.D.language === "te";
    if (plan.needsClarification) return te ? `దయచేసి ఏది మార్చాలో చెప్పండి: ${plan.missing.join(", ")}.` : `Please specify what to update: ${plan.missing.join(", ")}.`;
    if (WAKE.test(pkg.A.trimmed)) return te ? "వింటున్నాను బాస్, చెప్పండి." : "Listening Boss, I am ready.";
    return null;
  }

  buildOptimizedModelPrompt(pkg: ContextPackage, plan: ActivePlan, budget = 2_000): string {
    const te = pkg.D.language === "te";
    const head = te ? "మీరు ELVY, Zemora సహచరి. తెలుగులో సమాధానం ఇవ్వండి." : "You are ELVY, the Zemora companion.";
    const critical = ["CRITICAL CONSTRAINTS:", ...pkg.A.constraints.map((c) => `- ${c}`), "- Zero shadows in any UI you describe or write", "- Answer in one language only", "- Do not ask the same clarification question twice"];
    const refs = ["RESOLVED REFERENCES:", ...pkg.B.references.map((r) => `- ${r.type}: ${r.value}`)];
    const convo = ["CONVERSATION CONTEXT:", ...pkg.B.turns.slice(-4).map((t) => `${t.role}: ${t.content.slice(0, 150)}`)];
    const facts = ["USER KNOWLEDGE & PREFERENCES:", ...pkg.D.facts.slice(0, 3).map((f) => `- ${f.slice(0, 100)}`)];
    const parts = [head, critical.join("\n"), refs.join("\n"), convo.join("\n"), facts.join("\n"), `PLAN: ${plan.executionPath}`];
    const text = parts.join("\n\n");
    if (text.length / 4 <= budget) return text;
    return [head, critical.join("\n"), refs.join("\n"), facts.join("\n"), `PLAN: ${plan.executionPath}`].join("\n\n");
  }

  async verifyAndDeliverOutcome(plan: ActivePlan, output: string, pkg: ContextPackage, fileSize: (path: string) => Promise<number | null>) {
    const passed: string[] = [];
    const failed: string[] = [];
    const verifiedArtifacts: string[] = [];
    const text = String(output ?? "");
    (text.trim() ? passed : failed).push(text.trim() ? "Output is not empty" : "Output is empty");
    if (pkg.D.language === "te") (TELUGU.test(text) ? passed : failed).push(TELUGU.test(text) ? "Answer is in Telugu" : "Answer is not in Telugu");
    const shadow = /box-shadow\s*:\s*(?!none\b)[^;"}]+/i.test(text);
    (shadow ? failed : passed).push(shadow ? "Answer uses box-shadow (zero-shadow rule)" : "Zero-shadow rule kept");
    for (const file of plan.expectedFiles) {
      try {
        const size = await fileSize(file);
        if (size !== null && size > 0) {
          passed.push(`Artifact verified on disk: ${file} (${size} bytes)`);
          verifiedArtifacts.push(file);
        } else failed.push(`Expected artifact missing on disk: ${file}`);
      } catch {
        failed.push(`Could not verify artifact: ${file}`);
      }
    }
    const all = passed.length + failed.length;
    plan.state = failed.length ? "FAILED" : "COMPLETED";
    writeJson(ACTIVE_TASK_KEY, plan);
    return {
      isSatisfied: failed.length === 0,
      score: all ? passed.length / all : 0,
      passedChecks: passed,
      failedChecks: failed,
      verifiedArtifacts,
      actualCompletionSummary: failed.length ? `Delivery validation warnings: ${failed.join("; ")}` : `Verified delivery: ${passed.length} checks passed.`,
    };
  }
}

export const contextIntelligenceEngine = new ContextIntelligenceEngine();
