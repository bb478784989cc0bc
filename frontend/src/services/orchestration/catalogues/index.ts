// Reference knowledge handed to agents about their specialist areas. One
// data module: the gateway, the builder and the engineer read the same
// entries. Every catalogue is reference-only and holds no secrets; an agent
// writes implementations of its own from it.

export const REFERENCE_POLICY = Object.freeze({
  referenceOnly: true,
  containsSecrets: false,
  copyPolicy: "Use as reference only; write implementations of your own.",
});

type Entry = { id: string; label: string; phrases: string[] };
const e = (id: string, label: string, phrases: string[]): Entry => ({ id, label, phrases });

export const FORGE_VERSION = "zemra-elvy-forge-v1";
export const FORGE_RECIPES: readonly Entry[] = [
  e("knowledge_forge", "Knowledge Forge Workbench", ["rag", "retrieval", "vector search", "document chat", "knowledge base", "citations"]),
  e("document_ocr", "Document OCR + Review Lane", ["ocr", "extract pdf", "extract image", "document extraction", "invoice scan"]),
  e("voice_agent", "Realtime Voice Agent Desk", ["voice agent", "voicebot", "realtime voice", "wake word", "elvy voice"]),
  e("footage_intel", "Footage Intelligence Desk", ["video rag", "video search", "timestamp answer", "footage intelligence", "youtube analysis"]),
  e("website_to_api", "Website-to-API Mapper", ["website to api", "scrape to api", "api mapping"]),
  e("eval_observability", "Eval + Observability Lab", ["eval", "evaluation", "observability", "model comparison"]),
  e("fine_tune_lab", "Fine-tune Readiness Lab", ["fine-tune", "finetune", "model training", "dataset"]),
  e("market_research_agent", "Market Research Agent", ["market research", "competitor", "pricing research"]),
  e("code_guardrail_loop", "Code Guardrail Builder", ["code guardrail", "lint gate", "review loop"]),
  e("multimodal_analysis", "Multimodal Analysis Desk", ["multimodal", "image analysis", "audio analysis"]),
];

export const GUARDRAILS_VERSION = "zemra-elvy-guardrails-v1";
export const GUARDRAIL_PATTERNS: readonly Entry[] = [
  e("policy_gate", "Policy Gate", ["policy gate", "risk gate", "guardrails"]),
  e("memory_recall_store", "Memory Recall + Store", ["memory recall", "memory ledger"]),
  e("single_writer_lease", "Single Writer Lease", ["single writer", "one writer", "worktree lease", "writer lock"]),
  e("hierarchical_coordination", "Hierarchical Coordination", ["coordination", "coordinator"]),
  e("review_swarm", "Review Swarm", ["review swarm", "code review swarm", "multi review"]),
  e("benchmark_eval", "Benchmark Eval", ["benchmark suite", "benchmark"]),
  e("release_gate", "Release Gate", ["release gate"]),
  e("incident_loop", "Incident Loop", ["incident"]),
  e("handoff_receipts", "Handoff Receipts", ["handoff receipt", "receipts"]),
  e("sandbox_scope", "Sandbox Scope", ["sandbox scope", "sandbox"]),
];
export const GUARDRAIL_INVARIANTS = [
  "The companion is the main coordinator; specialists are role personas.",
  "An approval denial cancels dependent side effects.",
  "No two writers edit the same file scope at once.",
  "Every risky action needs an audit reason and a preview.",
];

export const SPATIAL_GRAPH_VERSION = "zemra-spatial-graph-v1";
export const SPATIAL_GRAPH_PATTERNS: readonly Entry[] = [
  e("graph_contract", "Graph Contract", ["node system", "graph contract"]),
  e("sphere_layout", "Sphere Layout", ["sphere graph", "sphere layout"]),
  e("focus_camera", "Focus Camera", ["camera focus", "node zoom"]),
  e("expandable_clusters", "Expandable Clusters", ["expandable node", "expandable cluster"]),
  e("nerve_links", "Nerve Links", ["nerve line", "link pulse", "link particle"]),
  e("performance_guard", "Performance Guard", ["performance", "frame budget"]),
  e("action_panels", "Action Panels", ["action panel"]),
];

function words(text: string): string {
  return ` ${String(text ?? "").toLowerCase().replace(/[_-]/g, " ").replace(/\s+/g, " ")} `;
}

// The recipe whose phrases share the most words with the prompt (at least one
// per phrase contained); the first of equals wins.
function scoreBest(entries: readonly Entry[], prompt: string): Entry | null {
  const p = words(prompt);
  let best: Entry | null = null;
  let bestScore = 0;
  for (const entry of entries) {
    let score = 0;
    for (const phrase of [entry.id, entry.label, ...entry.phrases]) {
      const w = words(phrase).trim();
      if (w && p.includes(` ${w} `)) score += Math.max(1, w.split(" ").length);
    }
    if (score > bestScore) {
      best = entry;
      bestScore = score;
    }
  }
  return best;
}

const has = (prompt: string, list: string[]) => list.some((w) => words(prompt).includes(` ${w} `));

export function detectForgeRecipe(prompt: string): Entry | null {
  if (has(prompt, ["rag", "retrieval", "vector search", "document chat", "knowledge base", "citation", "citations"])) return FORGE_RECIPES[0];
  if (has(prompt, ["ocr", "extract pdf", "extract image", "document extraction", "invoice scan"])) return FORGE_RECIPES[1];
  if (has(prompt, ["voice agent", "voicebot", "realtime voice", "wake word", "elvy voice"])) return FORGE_RECIPES[2];
  if (has(prompt, ["video rag", "video search", "timestamp answer", "footage intelligence", "youtube analysis"])) return FORGE_RECIPES[3];
  return scoreBest(FORGE_RECIPES, prompt);
}

export function detectGuardrailPattern(prompt: string): Entry | null {
  if (has(prompt, ["single writer", "one writer", "worktree lease", "writer lock"])) return GUARDRAIL_PATTERNS[2];
  if (has(prompt, ["policy gate", "risk gate", "guardrails"])) return GUARDRAIL_PATTERNS[0];
  if (has(prompt, ["review swarm", "code review swarm", "multi review"])) return GUARDRAIL_PATTERNS[4];
  return scoreBest(GUARDRAIL_PATTERNS, prompt);
}

// ---- advertising -----------------------------------------------------------------

export const ADS_VERSION = "zemra-elvy-ads-v1";
export interface AdPlatform {
  id: string;
  label: string;
  segment: string;
  metric: string;
  weight: number;
}
const p = (id: string, label: string, segment: string, metric: string, weight: number): AdPlatform => ({ id, label, segment, metric, weight });
export const AD_PLATFORMS: readonly AdPlatform[] = [
  p("google", "Google Search", "search", "CPA", 1.25),
  p("meta", "Meta Social", "social", "CAC", 1.2),
  p("youtube", "YouTube Video", "video", "CPV", 0.95),
  p("linkedin", "LinkedIn B2B", "b2b", "CPL", 0.75),
  p("tiktok", "TikTok Creative", "short_video", "CPA", 0.85),
  p("microsoft", "Microsoft Search", "search", "CPA", 0.55),
  p("apple", "Apple Search", "app_store", "CPI", 0.45),
  p("amazon", "Amazon Retail", "commerce", "ACOS", 0.7),
  p("reddit", "Reddit Communities", "community", "CPC", 0.35),
  p("pinterest", "Pinterest Discovery", "visual_discovery", "ROAS", 0.45),
  p("snapchat", "Snapchat AR/Social", "camera_social", "CPA", 0.3),
  p("x", "X Conversation", "conversation", "CPC", 0.3),
];

const MULTIPLIERS: Array<[RegExp, number]> = [
  [/^(?:lakh|lac)s?$/i, 100_000],
  [/^cr(?:ore)?s?$/i, 10_000_000],
  [/^k$/i, 1_000],
  [/^m$/i, 1_000_000],
];

export function parseAdBudget(brief: string): { amount: number; currency: string } {
  const m = /([₹$€£])?\s*(\d+(?:[.,]\d+)*)\s*(lakhs?|lacs?|crores?|cr|k|m)?\b/i.exec(String(brief ?? ""));
  if (!m) return { amount: 100_000, currency: "INR" };
  const currency = m[1] === "$" ? "USD" : m[1] === "€" ? "EUR" : m[1] === "£" ? "GBP" : "INR";
  let amount = Number(m[2].replace(/,/g, ""));
  const suffix = m[3] ?? "";
  for (const [re, factor] of MULTIPLIERS) if (re.test(suffix)) amount *= factor;
  return { amount: Math.round(amount), currency };
}

export function detectAdPlatforms(brief: string): AdPlatform[] {
  const text = words(brief);
  const found = AD_PLATFORMS.filter((pl) => [pl.id, pl.label, pl.segment].some((w) => text.includes(` ${words(w).trim()} `)));
  return found.length ? found : AD_PLATFORMS.filter((pl) => ["google", "meta", "youtube"].includes(pl.id));
}

// Shares by weight, each rounded; the last platform takes what rounding left.
export function allocateAdBudget(total: number, platforms: readonly AdPlatform[]): Array<{ id: string; amount: number }> {
  const sum = platforms.reduce((s, pl) => s + pl.weight, 0) || 1;
  let given = 0;
  return platforms.map((pl, i) => {
    const amount = i === platforms.length - 1 ? total - given : Math.round((total * pl.weight) / sum);
    given += amount;
    return { id: pl.id, amount };
  });
}

// ---- creator lanes ---------------------------------------------------------------

export const CREATOR_VERSION = "zemra-the-creator-v1";
export const CREATOR_LANES: readonly Entry[] = [
  e("reels", "Reels / Shorts", ["reel", "reels", "short", "shorts"]),
  e("clips", "Clip Finder", ["clip", "clips", "highlight"]),
  e("animation", "Animation Board", ["animation", "animate", "motion"]),
  e("comics", "Comic Studio", ["comic", "comics", "panel", "episode"]),
  e("illustration", "Illustration", ["illustration", "illustrate", "drawing"]),
  e("footage", "Footage Plan", ["footage", "b-roll", "shot list"]),
];

export function detectCreatorLanes(brief: string): { lanes: string[]; format: string; risk: "approval_required" | "safe_autopilot" } {
  const text = words(brief);
  let lanes = CREATOR_LANES.filter((l) => l.phrases.some((w) => text.includes(` ${w} `))).map((l) => l.id);
  if (!lanes.length) lanes = ["reels", "footage", "illustration"];
  let format = "reel_9x16";
  const rules: Array<[string, string[]]> = [
    ["wide_16x9", ["youtube", "wide", "landscape", "16:9", "film", "documentary"]],
    ["square_1x1", ["square", "post", "1:1"]],
    ["story_9x16", ["story", "status"]],
    ["comic_page", ["comic", "panel", "page", "episode"]],
    ["animation_board", ["animation", "animate", "motion board", "explainer"]],
  ];
  for (const [f, list] of rules) if (list.some((w) => text.includes(` ${w} `))) format = f;
  const risky = lanes.some((l) => ["clips", "comics", "illustration", "footage", "reels"].includes(l));
  return { lanes, format, risk: risky ? "approval_required" : "safe_autopilot" };
}

// ---- agent templates -------------------------------------------------------------

export interface AgentTemplate {
  id: string;
  name: string;
  description: string;
  suggestedTools: string[];
  systemPrompt: string;
  starterCommands: string[];
  visual: { departmentId: string; surface: "Agent" | "Engineer"; tone: string; animation: string; role: string };
}

const TEMPLATE_IDS = [
  "code_assistant",
  "deep_research",
  "project_builder",
  "ui_designer",
  "website_studio_lead",
  "site_taste_director",
  "magic_ui_builder",
  "motion_choreographer",
  "creator_director",
  "clip_editor",
  "comic_showrunner",
  "core_graph_cartographer",
  "backend_engineer",
  "debugger",
  "security_reviewer",
  "workflow_architect",
  "sales_researcher",
  "support_operations",
  "content_producer",
  "paid_media_strategist",
  "ads_tracking_analyst",
  "data_insight_analyst",
  "business_operations",
  "automation_import_strategist",
  "integration_reliability_auditor",
  "elvy_forge_architect",
  "rag_pipeline_engineer",
  "evaluation_observability_lead",
  "elvy_guardrails_coordinator",
  "swarm_review_coordinator",
];

const title = (id: string) => id.split("_").map((w) => (w === "ui" ? "UI" : w === "elvy" ? "ELVY" : w[0].toUpperCase() + w.slice(1))).join(" ");
const ENGINEER_TEMPLATES = new Set(["project_builder", "backend_engineer", "debugger", "website_studio_lead", "magic_ui_builder"]);
const READ = ["read_file", "search_code"];

export const AGENT_TEMPLATES: readonly AgentTemplate[] = TEMPLATE_IDS.map((id) => {
  const name = title(id);
  const writes = /builder|engineer|debugger|designer|lead|choreographer|architect/.test(id);
  return {
    id,
    name,
    description: `${name} for Zemora workspaces.`,
    suggestedTools: writes ? [...READ, "write_file"] : READ,
    systemPrompt: `You are the ${name}. Work inside the user's workspace, explain what you change, and ask before any write, command or external action.`,
    starterCommands: [],
    visual: { departmentId: "code_agent", surface: ENGINEER_TEMPLATES.has(id) ? "Engineer" : "Agent", tone: "tone-a", animation: "pulse", role: "specialist" },
  };
});

export function getAgentTemplate(id: string): AgentTemplate | null {
  return AGENT_TEMPLATES.find((t) => t.id === id) ?? null;
}

// ---- context blocks ----------------------------------------------------------------

export function catalogueContextBlocks(prompt: string, options: { apiConnectors?: unknown } = {}) {
  const forge = detectForgeRecipe(prompt);
  const guard = detectGuardrailPattern(prompt) ?? GUARDRAIL_PATTERNS[0];
  const lanes = detectCreatorLanes(prompt);
  const platforms = detectAdPlatforms(prompt);
  return {
    ...(options.apiConnectors ? { apiConnectors: { ...REFERENCE_POLICY, entries: options.apiConnectors } } : {}),
    forge: { ...REFERENCE_POLICY, version: FORGE_VERSION, recipe: forge?.id ?? null, recipes: FORGE_RECIPES.map((r) => r.id) },
    guardrails: { ...REFERENCE_POLICY, version: GUARDRAILS_VERSION, pattern: guard.id, invariants: GUARDRAIL_INVARIANTS },
    spatialGraph: { ...REFERENCE_POLICY, version: SPATIAL_GRAPH_VERSION, id: "elvy_spatial_graph", ownerTemplate: "core_graph_cartographer", patterns: SPATIAL_GRAPH_PATTERNS.map((x) => x.id) },
    ads: { ...REFERENCE_POLICY, version: ADS_VERSION, feature: "ELVY Ads Studio", platforms: platforms.map((x) => x.id), liveExecution: false },
    creator: { ...REFERENCE_POLICY, version: CREATOR_VERSION, ...lanes },
  };
}
