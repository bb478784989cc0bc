// Typed or spoken "/core" commands: which run they ask for, which node
// they select, whether they start a run at all, and which companion tab
// they open. Words are matched whole, so "tool" does not fire on "toolbar".
import { getNode, ROOT_ID, type CoreGraph, type CoreNode } from "./graph";

export type CoreMode = "observe" | "summarize" | "draft" | "recommend" | "safe_execute" | "approval_required";
export const CORE_MODES: readonly CoreMode[] = ["observe", "summarize", "draft", "recommend", "safe_execute", "approval_required"];

export interface CoreRunRequest {
  mode: CoreMode;
  departmentId: string;
  capabilityId: string;
  input: string;
}

// A whole-word (or whole-phrase) matcher; a term ending in "*" matches any
// word that begins with it.
export function words(...terms: string[]): RegExp {
  const alt = terms.map((t) => (t.endsWith("*") ? `${esc(t.slice(0, -1))}[a-z]*` : esc(t)).replace(/ /g, "\\s+")).join("|");
  return new RegExp(`(?:^|[^a-z0-9])(?:${alt})(?![a-z0-9])`, "i");
}

function esc(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const ADS = words("ads studio", "paid media", "paid social", "ppc", "ad campaign", "campaign audit", "campaign plan", "campaign monitor", "campaign budget", "google ads", "meta ads", "youtube ads", "linkedin ads", "tiktok ads", "amazon ads");

type Row = [RegExp, CoreMode, string, string];

const ROWS: readonly Row[] = [
  [words("jarvis", "double clap", "clap mode", "welcome stack", "welcome sequence"), "safe_execute", "agent_jarvis_presence", "jarvis_presence"],
  [
    words("the creator", "creator", "reel", "reels", "short", "shorts", "clip", "clipping", "clips", "highlight", "highlights", "comic", "comics", "panel", "episode", "animation", "animate", "storyboard", "footage", "montage", "media", "video", "illustration", "generate image", "image asset", "visual asset"),
    "draft",
    "creator_studio",
    "creator_project_plan",
  ],
  [words("illustration engine direct", "direct image generate"), "safe_execute", "media_illustration_engine", "illustration_generate"],
  [
    words("spatial graph", "node system", "nodes system", "sphere graph", "brain map", "knowledge map", "graph layout", "layout engine", "camera focus", "focus camera", "expandable node", "expandable cluster", "node zoom", "zoom node", "link pulse", "link particle", "nerve line", "force layout", "3d graph", "3d node", "depth graph", "parallax graph", "x y z"),
    "draft",
    "spatial_graph",
    "spatial_graph_design",
  ],
  [words("elvy guardrails", "guardrails", "policy gate", "risk gate", "single writer", "worktree lease", "handoff receipt", "receipts", "review swarm", "benchmark suite", "release gate", "memory ledger", "coordination"), "recommend", "elvy_guardrails", "elvy_guardrails"],
  [
    words("elvy forge", "rag", "retrieval", "vector search", "document chat", "ocr", "extract pdf", "extract image", "voice agent", "voicebot", "realtime voice", "video rag", "fine-tune", "finetune", "model training", "eval", "evaluation", "observability", "model comparison", "website to api", "scrape to api", "multimodal"),
    "draft",
    "elvy_forge",
    "elvy_forge",
  ],
  [words("render", "youtube", "avatar", "talking head", "screen demo"), "draft", "creator_studio", "creator_project_plan"],
  [words("api key", "public api", "api connector", "connect api", "openweather", "newsapi", "github api", "exchange rates"), "observe", "public_api_connectors", "public_api_connectors"],
  [words("finance", "invoice", "cashflow", "payment"), "summarize", "finance", "cashflow_check"],
  [words("sales", "lead", "leads", "pipeline"), "summarize", "sales", "pipeline_summary"],
  [words("comms", "whatsapp", "email", "sms", "message"), "draft", "comms", "draft_message"],
  [words("research", "report", "evidence", "brief"), "recommend", "bp_research", "research_report"],
  [words("support", "ticket", "escalat*", "customer issue"), "recommend", "bp_support_escalation", "support_triage"],
  [words("pii", "privacy", "sanitize", "sensitive"), "approval_required", "bp_privacy_guard", "pii_sanitization"],
  [words("competitor", "competitive", "battle card", "market intel"), "recommend", "bp_market_intel", "competitive_analysis"],
  [words("website", "webpage", "landing", "homepage", "portfolio", "redesign", "magic ui", "taste", "motion", "animation", "gsap"), "draft", "bp_website_builder", "website_build"],
  [words("tradedesk", "investment", "market", "portfolio", "trade"), "recommend", "tradedesk", "market_intelligence"],
  [words("n8n", "workflow pack", "reference workflow", "automation reference", "automation pack", "flow template", "workflow template"), "recommend", "flows_reference_pack", "workflow_reference_pack"],
  [words("skill", "skills"), "observe", "skills_registry", "browse_catalog"],
  [words("tool", "tools"), "observe", "tools_registry", "review_pending"],
  [words("flow", "flows", "automation"), "observe", "flows_registry", "view_runs"],
  [words("account", "provider", "spend", "usage"), "observe", "accounts_registry", "view_usage"],
  [words("code", "agent", "engineer"), "observe", "code", "open_workspace"],
  [words("health", "safe check", "monitor", "brief", "summary", "summarize"), "summarize", "ceo", "daily_ceo_brief"],
];

export function commandToCoreRun(text: string): CoreRunRequest {
  const input = String(text ?? "");
  const t = input.toLowerCase();
  if (ADS.test(t)) {
    if (words("audit", "review", "check").test(t)) return { mode: "summarize", departmentId: "ads_studio", capabilityId: "ads_audit", input };
    if (words("monitor", "watch", "pacing", "fatigue", "tracking").test(t)) return { mode: "observe", departmentId: "ads_studio", capabilityId: "ads_monitor", input };
    if (words("optimi*", "improve", "launch", "publish", "apply", "budget change").test(t)) return { mode: "approval_required", departmentId: "ads_studio", capabilityId: "launch_draft", input };
    return { mode: "draft", departmentId: "ads_studio", capabilityId: "paid_media_plan", input };
  }
  // The jarvis row comes before the ads rows in the table; the ads rows
  // never match its words, so testing ads first changes nothing.
  for (const [re, mode, departmentId, capabilityId] of ROWS) if (re.test(t)) return { mode, departmentId, capabilityId, input };
  return { mode: "observe", departmentId: ROOT_ID, capabilityId: "route_command", input };
}

const PLACE_WORDS: ReadonlyArray<[RegExp, string]> = [
  [words("tradedesk", "investment"), "tradedesk"],
  [words("business"), "zemrabusiness"],
  [words("finance"), "finance"],
  [words("sales"), "sales"],
  [words("comms", "communication"), "comms"],
  [words("docs", "legal"), "docs_legal"],
  [words("operations"), "operations"],
  [words("growth", "web"), "web_growth"],
  [words("ads", "advertising", "campaign", "paid media", "ppc"), "ads_studio"],
  [words("media", "montage", "video", "storyboard", "render", "shorts"), "media_studio"],
  [words("hr", "admin"), "hr_admin"],
  [words("monitor"), "monitoring"],
  [words("approval", "approvals"), "approvals"],
  [words("core", "brain"), ROOT_ID],
  [words("creator", "reel", "reels", "comic", "illustration", "animation", "clip", "clips"), "creator_studio"],
];

// The node a command selects: the route's department node, else the
// first node a word of the text names, else a node whose label holds the
// words after "department", else the root.
export function nodeForCommand(graph: CoreGraph, text: string): CoreNode {
  const route = commandToCoreRun(text);
  const direct = getNode(graph, route.departmentId);
  if (direct && route.departmentId !== ROOT_ID) return direct;
  const t = String(text ?? "").toLowerCase();
  for (const [re, id] of PLACE_WORDS) {
    if (re.test(t)) {
      const n = getNode(graph, id);
      if (n) return n;
    }
  }
  const after = t.match(/department\s+(.+)$/)?.[1]?.trim();
  if (after) {
    const n = graph.nodes.find((x) => x.label.toLowerCase().includes(after));
    if (n) return n;
  }
  return getNode(graph, ROOT_ID) ?? graph.nodes[0];
}

const NAV = words("open", "show", "launch");
const ACTION = words(
  "brief",
  "summary",
  "summarize",
  "safe check",
  "health check",
  "creator",
  "production plan",
  "create video",
  "create illustration",
  "generate image",
  "image",
  "visual asset",
  "illustration",
  "clip",
  "comic",
  "animation",
  "ad campaign",
  "campaign plan",
  "campaign audit",
  "campaign monitor",
  "paid media",
  "ppc",
  "montage",
  "reel",
  "short",
  "storyboard",
  "campaign",
  "ads",
  "media production",
);

// Pure navigation opens a place and asks for nothing.
export function isPureNavigation(text: string): boolean {
  const t = String(text ?? "").toLowerCase();
  const place = PLACE_WORDS.some(([re]) => re.test(t)) || /department/.test(t);
  return NAV.test(t) && place && !ACTION.test(t);
}

export function commandStartsRun(text: string): boolean {
  const t = String(text ?? "").trim().toLowerCase();
  if (isPureNavigation(t)) return false;
  return t.startsWith("/core") || ACTION.test(t) || /\bplan\b.*\b(video|montage|reel|short|storyboard|illustration|campaign|ads)\b/.test(t);
}

export type CompanionTab = "Phonara" | "APIs" | "Security Guard" | "Code Memory" | "Vault";
export const COMPANION_TABS: readonly CompanionTab[] = ["Phonara", "APIs", "Security Guard", "Code Memory", "Vault"];

export function companionTabFor(text: string): CompanionTab | null {
  const t = String(text ?? "").toLowerCase();
  if (words("api", "apis", "api key", "connector", "connectors").test(t)) return "APIs";
  if (words("security", "scan", "vulnerability", "pentest", "audit").test(t)) return "Security Guard";
  if (words("memory", "codebase", "index", "impact", "trace", "remember").test(t)) return "Code Memory";
  if (words("vault", "wiki", "note", "notes", "markdown", "save").test(t)) return "Vault";
  if (words("voice", "speak", "wake", "command").test(t)) return "Phonara";
  return null;
}
