// Which workspace should take a request: an explicit capability first, then
// keyword signals over the normalised text (English with Telugu words and
// their transliterations), else the default of the workspace that asked.

export type Destination = "code" | "engineer" | "agent" | "flow" | "system" | "orchestrator";
export type RequestSource = "code" | "engineer" | "agent" | "rudo" | "elvy";

export const CAPABILITIES = [
  "code.assist",
  "engineer.build",
  "engineer.continue",
  "engineer.fix",
  "agent.research",
  "agent.execute",
  "agent.api_connectors",
  "agent.elvy_forge",
  "agent.elvy_guardrails",
  "agent.spatial_graph",
  "rudo.create",
  "rudo.run",
  "system.control",
  "orchestrate.cross_workspace",
] as const;

export interface ZemAgentRequest {
  input: string;
  source: RequestSource;
  capability: string;
  workspaceId: string;
  projectId: string;
  sessionId: string;
  activeFile: string;
  selection: string;
  context: Record<string, unknown>;
}

export interface ZemAgentRoute {
  destination: Destination;
  capability: string;
  confidence: number;
  reason: string;
  source: RequestSource;
  requiresClarification: boolean;
  delegates?: Destination[];
}

const SOURCES: readonly RequestSource[] = ["code", "engineer", "agent", "rudo", "elvy"];

const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : v == null ? "" : String(v).trim());

export function normalizeZemAgentRequest(raw: Partial<ZemAgentRequest> | string | null | undefined): ZemAgentRequest {
  const r = (typeof raw === "string" ? { input: raw } : raw ?? {}) as Partial<ZemAgentRequest>;
  const source = SOURCES.includes(r.source as RequestSource) ? (r.source as RequestSource) : "agent";
  const context = r.context && typeof r.context === "object" && !Array.isArray(r.context) ? { ...r.context } : {};
  return {
    input: trimmed(r.input),
    source,
    capability: trimmed(r.capability),
    workspaceId: trimmed(r.workspaceId),
    projectId: trimmed(r.projectId),
    sessionId: trimmed(r.sessionId),
    activeFile: trimmed(r.activeFile),
    selection: typeof r.selection === "string" ? r.selection : "",
    context,
  };
}

// Telugu words as the router reads them; longer forms first so a word is
// never half-replaced by a shorter one it contains.
const TELUGU: Array<[string, string]> = [
  ["వర్క్‌ఫ్లో", "workflow"],
  ["వర్క్ఫ్లో", "workflow"],
  ["ఆటోమేషన్", "automation"],
  ["వెబ్‌సైట్", "website"],
  ["వెబ్సైట్", "website"],
  ["వెబ్‌పేజీ", "webpage"],
  ["వెబ్పేజీ", "webpage"],
  ["చెస్", "chess"],
  ["గేమ్", "game"],
  ["ఆట", "game"],
  ["యాప్", "app"],
  ["కావాలి", "kavali"],
  ["సృష్టించు", "create"],
  ["సృష్టించండి", "create"],
  ["చెయ్యండి", "chey"],
  ["చేయండి", "chey"],
  ["చెయ్యి", "chey"],
  ["చేయి", "chey"],
  ["క్రోమ్", "chrome"],
  ["బ్రౌజర్", "browser"],
  ["తెరువు", "open"],
  ["ఓపెన్", "open"],
  ["పరిశోధన", "research"],
  ["రీసెర్చ్", "research"],
  ["ఫైల్", "file"],
  ["కోడ్", "code"],
].sort((a, b) => b[0].length - a[0].length) as Array<[string, string]>;

// Telugu letters, or the joiners written inside Telugu words.
const TELUGU_LETTERS = /[\u0c00-\u0c7f\u200c\u200d]/;
// A run of two or more white-space characters, or one that is not a plain
// space: what collapsing white space to single spaces changes, so text
// that needs no change is not copied.
const UNEVEN_SPACE = /\s{2,}|[^\S ]/g;

// Anything the rewrites below act on: Telugu letters or joiners, the
// transliterations ("cha", "che", "kaavali") and uneven white space. Most
// texts hold none, and one search for all of them costs less than the
// searches one by one.
const REWRITTEN = /[\u0c00-\u0c7f\u200c\u200d]|ch[ae]|kaavali|\s{2,}|[^\S ]/;

export function normalizeRoutingText(input: string): string {
  let text = String(input ?? "").toLowerCase();
  if (!REWRITTEN.test(text)) return text.trim();
  if (TELUGU_LETTERS.test(text)) {
    text = text.replace(/\u200c|\u200d/g, "");
    for (const [te, en] of TELUGU) if (text.includes(te)) text = text.split(te).join(` ${en} `);
  }
  if (text.includes("cha") || text.includes("che")) text = text.replace(/\b(?:cheyyi|cheyi|chayyi|chayi|cheyali)\b/g, "chey");
  if (text.includes("kaavali")) text = text.replace(/\bkaavali\b/g, "kavali");
  return text.replace(UNEVEN_SPACE, " ").trim();
}

// Every word list below gets a bit; a signal is tried only when each of its
// lists has a word in the text (see listsIn).
const LISTS: string[] = [];
const listBit = (list: string) => {
  let i = LISTS.indexOf(list);
  if (i < 0) i = LISTS.push(list) - 1;
  return 1 << i;
};

interface Signal {
  pattern: RegExp;
  // The bits of the lists the pattern needs a word of, or-ed together.
  needs: number;
}

const near = (a: string, b: string, n: number): Signal => ({
  pattern: new RegExp(`\\b(?:${a})\\b.{0,${n}}\\b(?:${b})\\b|\\b(?:${b})\\b.{0,${n}}\\b(?:${a})\\b`),
  needs: listBit(a) | listBit(b),
});
const before = (a: string, b: string, n: number): Signal => ({ pattern: new RegExp(`\\b(?:${a})\\b.{0,${n}}\\b(?:${b})\\b`), needs: listBit(a) | listBit(b) });
const words = (list: string): Signal => ({ pattern: new RegExp(`(?:^|[^a-z0-9])(?:${list})(?![a-z0-9])`), needs: listBit(list) });

const MAKING = "build|create|generate|make|scaffold|develop|design|prepare|ready|kavali|chey|tayaru";
const APP_NOUN = "app|application|website|webpage|site|dashboard|game|chess|saas|portal|landing page";
const BUILD = near(MAKING, APP_NOUN, 45);
const FIX = before("fix|repair|resolve", "app|application|website|build|preview|runtime|error|bug", 45);
const CONTINUE = before("add|change|update|improve|redesign|continue|modify", "app|application|website|site|dashboard|project|page|feature", 55);
const FLOW_NOUN = "workflow|automation|flow|pipeline|trigger|scheduled task";
const FLOW_CREATE = near(`${MAKING}|add`, FLOW_NOUN, 55);
const FLOW_RUN = before("run|execute|test|publish|schedule|activate", "workflow|automation|flow|pipeline", 45);
const FLOW_WORD = words("workflow|automation|automate|flow node|webhook|trigger|schedule|pipeline");
const DEVICE = near(
  "open|launch|close|minimize|maximize|switch|lock|screenshot|volume|mute|play|pause|scroll",
  "app|application|browser|chrome|calculator|notepad|window|screen|music|song|video|volume|device",
  35,
);
const SPATIAL = words(
  "spatial graph|node system|sphere graph|brain map|knowledge map|graph layout|layout engine|camera focus|expandable node|expandable cluster|node zoom|link pulse|link particle|nerve line|force layout|3d graph|3d node|depth graph|parallax graph|x y z",
);
const FORGE = words(
  "rag|retrieval|vector search|document chat|ocr|extract pdf|extract image|voice agent|voicebot|realtime voice|video rag|fine-tune|finetune|model training|eval|evaluation|observability|model comparison|website to api|scrape to api|multimodal",
);
const API = words("api key|public api|api connector|connect api|connector key|openweather|newsapi|serpapi|rapidapi|mapbox|wikipedia|open meteo|rest countries");
const GUARD = words(
  "guardrails|policy gate|risk gate|single writer|worktree lease|handoff receipt|receipts|review swarm|benchmark suite|release gate|memory ledger|coordination|coordinator",
);
const RESEARCH = words("research|investigate|compare|analyse|analyze|study|find information|competitor|prepare report|prepare a report");
const CODE = words("current file|selected code|function|class|component|source code|editor|explain this file|refactor|code review");

// Every list word, longest first, where it begins a word (no letter or digit
// before it, as each pattern above requires). One search over a short text
// tells which lists occur, so most of the patterns are never tried; a list
// that occurs only lets its patterns be tried, which then decide. The
// character before a word is matched rather than looked behind at: a
// look-behind is tried backwards at every position of the text and made
// this search about half again as slow. The word itself is the capture.
if (LISTS.length > 31) throw new Error("Routing word lists exceed one bit mask");
const VOCABULARY = [...new Set(LISTS.flatMap((l) => l.split("|")))].sort((a, b) => b.length - a.length);
const VOCABULARY_SCAN = new RegExp(`(?:^|[^a-z0-9])(${VOCABULARY.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|")})`, "g");
// The lists of each word found, and of the shorter list words it begins with
// ("application" also holds "app").
const WORD_LISTS = new Map(
  VOCABULARY.map((w) => [
    w,
    LISTS.reduce((bits, l, i) => (l.split("|").some((x) => w.startsWith(x)) ? bits | (1 << i) : bits), 0),
  ]),
);

// A match starts at the character before its word (or at the text's start),
// so the search goes on from the word's first character: the next match may
// begin inside this one ("graph layout" within "3d graph layout").
function listsIn(text: string): number {
  let bits = 0;
  VOCABULARY_SCAN.lastIndex = 0;
  for (let m = VOCABULARY_SCAN.exec(text); m; m = VOCABULARY_SCAN.exec(text)) {
    bits |= WORD_LISTS.get(m[1]) ?? 0;
    VOCABULARY_SCAN.lastIndex = m.index + 1;
  }
  return bits;
}

const signalIn = (s: Signal, text: string, bits: number) => (bits & s.needs) === s.needs && s.pattern.test(text);

const EXPLICIT: Array<[string, Destination, string]> = [
  ["engineer.", "engineer", "Engineer"],
  ["rudo.", "flow", "Rudo"],
  ["code.", "code", "Code"],
  ["system.", "system", "system"],
  ["orchestrate.", "orchestrator", "orchestration"],
  ["agent.", "agent", "Agent"],
];

function sourceDefault(source: RequestSource): { destination: Destination; capability: string } {
  if (source === "code") return { destination: "code", capability: "code.assist" };
  if (source === "engineer") return { destination: "engineer", capability: "engineer.continue" };
  if (source === "rudo") return { destination: "flow", capability: "rudo.create" };
  return { destination: "agent", capability: "agent.execute" };
}

const makeRoute = (
  source: RequestSource,
  destination: Destination,
  capability: string,
  confidence: number,
  reason: string,
  requiresClarification = false,
  delegates?: Destination[],
): ZemAgentRoute =>
  delegates ? { destination, capability, confidence, reason, source, requiresClarification, delegates } : { destination, capability, confidence, reason, source, requiresClarification };

export function routeZemAgentRequest(raw: Partial<ZemAgentRequest> | string): ZemAgentRoute {
  const request = normalizeZemAgentRequest(raw);
  const { source } = request;
  const cap = request.capability.toLowerCase();
  if (cap) {
    for (const [prefix, destination, label] of EXPLICIT) {
      if (cap.startsWith(prefix) && cap.length > prefix.length) return makeRoute(source, destination, cap, 1, `Explicit ${label} capability requested.`);
    }
  }
  return routeInput(request.input, source);
}

// The keyword route of a trimmed input with no explicit capability: what
// routeZemAgentRequest answers for it, without building the whole request
// (a packet routes each of its tasks; the request's ids never change a route).
export function routeInput(input: string, source: RequestSource): ZemAgentRoute {
  if (!input) {
    const d = sourceDefault(source);
    return makeRoute(source, d.destination, d.capability, 0, "A request is required before routing.", true);
  }
  const text = normalizeRoutingText(input);
  const bits = listsIn(text);
  const has = (s: Signal) => signalIn(s, text, bits);
  const build = has(BUILD);
  const fix = has(FIX);
  const cont = has(CONTINUE);
  const flowCreate = has(FLOW_CREATE);
  const flowRun = has(FLOW_RUN);
  const flow = flowCreate || flowRun || has(FLOW_WORD);
  if ((build || fix || cont) && flow) {
    return makeRoute(source, "orchestrator", "orchestrate.cross_workspace", 0.98, "The request combines application work and workflow automation.", false, ["engineer", "flow"]);
  }
  if (source === "elvy" && has(DEVICE)) return makeRoute(source, "system", "system.control", 0.98, "The companion was asked to control the device or an application.");
  if (has(SPATIAL)) return makeRoute(source, "agent", "agent.spatial_graph", 0.94, "The request is about a spatial graph interface.");
  if (build) return makeRoute(source, "engineer", "engineer.build", 0.96, "The request asks to build an application.");
  if (fix) return makeRoute(source, "engineer", "engineer.fix", 0.92, "The request asks to fix an application.");
  if (cont) return makeRoute(source, "engineer", "engineer.continue", 0.9, "The request changes an existing application.");
  if (has(FORGE) && !flowCreate && !flowRun) return makeRoute(source, "agent", "agent.elvy_forge", 0.92, "The request matches an AI forge recipe.");
  if (flow) {
    const matched = flowCreate || flowRun;
    return makeRoute(source, "flow", flowRun ? "rudo.run" : "rudo.create", matched ? 0.95 : 0.86, flowRun ? "The request runs a workflow." : "The request is about a workflow.");
  }
  if (has(API)) return makeRoute(source, "agent", "agent.api_connectors", 0.93, "The request needs a public API connector.");
  if (has(GUARD)) return makeRoute(source, "agent", "agent.elvy_guardrails", 0.92, "The request is about agent guardrails.");
  if (has(RESEARCH)) return makeRoute(source, "agent", "agent.research", 0.91, "The request asks for research.");
  if (has(CODE)) return makeRoute(source, "code", "code.assist", 0.88, "The request is about code in the editor.");
  const d = sourceDefault(source);
  return makeRoute(source, d.destination, d.capability, 0.62, `Default route for ${source} requests.`);
}

export class ZemAgentRouter {
  route(request: Partial<ZemAgentRequest> | string): ZemAgentRoute {
    return routeZemAgentRequest(request);
  }
}
