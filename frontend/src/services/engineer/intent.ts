// What a sentence asks the engineer for: which operation (a new project, a
// change to the current one, a repair), which starter template, and the
// local reading of the request that the plan and the model prompts build
// on. Everything here is plain text matching so it answers without a model.

export type Operation = "new_project" | "continue_project" | "fix_error";

const NEW_PROJECT_PHRASES = [
  /\bfrom scratch\b/,
  /\bbuild (?:a|an|me)\b/,
  /\bcreate (?:a|an)\b/,
  /\bgenerate (?:a|an)\b/,
  /\bmake (?:a|an|me)\b/,
  /\bgive me (?:a|an)\b/,
  /\bstart (?:a|an)\b/,
  /\bi (?:want|need)\b/,
  /\bnew (?:app|website|site|game|project|dashboard)\b/,
  /\b(?:another|different) (?:app|website|site|game|project)\b/,
  /\bka+vali\b/,
];

const UPDATE_WORDS = /\b(?:add|update|change|fix|improve|remove|give|put|include|continue|refine|tweak|adjust|edit)\b|\bmake (?:it|this)\b/;
const WEBSITE_WORDS = /\b(?:website|web ?page|site|landing page|portfolio|business site)\b/;

const lower = (s: string) => String(s ?? "").toLowerCase();

export function isUpdatePrompt(prompt: string): boolean {
  return UPDATE_WORDS.test(lower(prompt));
}

const FIX_WORDS = /\bfix (?:this )?error\b|\bstack trace\b|\bcannot read\b|\bmodule not found\b|\btypeerror\b|\bsyntaxerror\b|\bbuild failed\b|\bruntime error\b/;
const CONTINUE_WORDS = /\b(?:add|improve|update|change|rename|fix|continue|refine|tweak|adjust|edit)\b|\bmake it\b/;
// "kavali" (Telugu: "is wanted") ends many requests of either kind, so it
// never decides on its own that a change is a new project.
const NEW_WORDS = /\bnew (?:app|website|site|game)\b|\bfrom scratch\b|\bbuild a\b|\bcreate a\b|\bgenerate a\b/;

// The engine's choice of operation: forced, else by the words of the prompt
// and whether a project is open.
export function classifyOperation(prompt: string, hasProject: boolean, forced?: Operation): Operation {
  if (forced) return forced;
  if (!hasProject) return "new_project";
  const p = lower(prompt);
  if (FIX_WORDS.test(p)) return "fix_error";
  const withoutKavali = p.replace(/\bka+vali\b/g, " ");
  if (CONTINUE_WORDS.test(p) && !NEW_WORDS.test(withoutKavali)) return "continue_project";
  return "new_project";
}

// The workspace's choice between continuing and starting over: a current
// project in a settled stage, update words and no new-project phrase.
export function continuesProject(prompt: string, stage: string, hasProject: boolean): boolean {
  if (!hasProject || !["ready", "failed", "idle", "blocked"].includes(stage)) return false;
  const p = lower(prompt).replace(/\bka+vali\b/g, " ");
  return isUpdatePrompt(p) && !NEW_PROJECT_PHRASES.some((re) => re.test(p));
}

export function isWebsitePrompt(prompt: string): boolean {
  return WEBSITE_WORDS.test(lower(prompt));
}

// What the workspace does with a submitted prompt: a slash word naming a
// skill runs the skill, an update prompt (or a chip) changes the open
// project, anything else is a new build.
export type EngineerRoute = "skill" | "continue" | "build";

export function engineerRoute(prompt: string, o: { stage: string; hasProject: boolean; isSkill: (name: string) => boolean; chip?: boolean }): EngineerRoute {
  const slash = /^\/(\S+)/.exec(String(prompt ?? "").trim());
  if (slash && o.isSkill(slash[1])) return "skill";
  if (o.chip && o.hasProject) return "continue";
  return continuesProject(prompt, o.stage, o.hasProject) ? "continue" : "build";
}

export const REAL_IMAGES_MARKER = "[[zemora-image-pref:real]]";
export const PLACEHOLDER_IMAGES_MARKER = "[[zemora-image-pref:placeholder]]";

// The image choice of a new website build, carried in the prompt.
export function withImageChoice(prompt: string, real: boolean): string {
  return `${stripImageMarker(prompt).text.trim()} ${real ? REAL_IMAGES_MARKER : PLACEHOLDER_IMAGES_MARKER}`;
}

// A prompt no user typed here (another workspace, the orchestrator): a new
// website build gets real images, as nobody is there to ask.
export function automatedPrompt(prompt: string, hasProject: boolean): string {
  const text = String(prompt ?? "").trim();
  const change = hasProject && continuesProject(text, "ready", true);
  return !change && isWebsitePrompt(text) && stripImageMarker(text).wantsRealImages === null ? withImageChoice(text, true) : text;
}

// ---- quick actions -----------------------------------------------------------------

export const RESTART_APP = "Restart App";

// The change each chip asks of the open project. A chip never names a new
// app: it is always a change to the one on screen.
export const QUICK_ACTION_REQUESTS: Readonly<Record<string, string>> = {
  Difficulty: "Add difficulty levels (Easy, Normal and Hard) that the player picks before a game starts; a harder level makes the game faster.",
  "High Scores": "Add a high score table: keep the best five scores in localStorage and show them beside the game, with the newest score marked.",
  "Sound FX": "Add short sound effects for the game's events with the Web Audio API, and a button that mutes them (remembered in localStorage).",
  "Add auth": "Add sign-in and sign-up screens with accounts kept on this machine, and keep the app's pages behind them.",
  "Add dark mode": "Add a dark mode with a toggle in the header that remembers the choice.",
  "Add search": "Add a search box that filters what the app lists as the user types.",
  "Add monthly charts": "Add monthly charts of income and spending beside the transactions.",
  "Add budgets": "Add monthly budgets per category, with a warning when spending passes a budget.",
  "Add CSV import": "Add a CSV import for transactions, with a preview of the rows before they are added.",
};

export type QuickAction = { kind: "change"; request: string } | { kind: "skill"; command: string } | { kind: "restart" };

export function quickActionOf(label: string): QuickAction {
  if (label === RESTART_APP) return { kind: "restart" };
  if (label.startsWith("/")) return { kind: "skill", command: label };
  return { kind: "change", request: QUICK_ACTION_REQUESTS[label] ?? label };
}

// The chips by project type: a new build knows its template, a reopened
// project only the scaffold profile it was built from.
export function quickActionsFor(kind: { buildKind?: string; templateType?: string; scaffoldProfile?: string }): string[] {
  const game = kind.buildKind === "game" || /^game(?:-|$)/.test(kind.scaffoldProfile ?? "");
  const financial = kind.templateType === "financial" || kind.scaffoldProfile === "full-stack-financial";
  if (game) return ["Difficulty", "High Scores", "Sound FX", "/debug", "/test", RESTART_APP];
  if (financial) return ["Add monthly charts", "Add budgets", "Add CSV import", RESTART_APP];
  return ["Add auth", "Add dark mode", "Add search", RESTART_APP];
}

// ---- templates -------------------------------------------------------------------

export interface Template {
  type: string;
  buildKind: string;
  requiresBackend: boolean;
  requiresDatabase: boolean;
  scaffoldProfile: string;
  validationProfile: string;
  title: string;
  summary: string;
  planItems: string[];
  hiddenTasks: string[];
}

const tpl = (type: string, buildKind: string, stack: boolean, scaffoldProfile: string, validationProfile: string, title: string, summary: string, plan: string): Template => ({
  type,
  buildKind,
  requiresBackend: stack,
  requiresDatabase: stack,
  scaffoldProfile,
  validationProfile,
  title,
  summary,
  planItems: plan.split("; "),
  hiddenTasks: [...plan.split("; "), "Preview and production build"],
});

export const TEMPLATES: readonly Template[] = [
  tpl("website-static", "website-static", false, "website-static", "frontend-static", "Static Website", "A responsive static website.", "Hero; About; Services; Trust; Call to action; Responsive layout; Modern styling; Accessibility basics"),
  tpl("website-business", "website-business", false, "website-business", "frontend-static", "Business Website", "A business website with services and contact.", "Hero; Services; Testimonials; Contact; Responsive layout"),
  tpl("landing-page", "website-static", false, "landing-page", "frontend-static", "Landing Page", "A single conversion-focused landing page.", "Hero; Features; Pricing; Call to action; Responsive layout"),
  tpl("game", "game", false, "game-snake", "frontend-game", "Snake Game", "A keyboard-driven snake game.", "Game board; Snake movement; Food and score; Game over and restart; Keyboard controls"),
  tpl("ludo", "game", false, "game-ludo", "frontend-game", "Ludo Game", "A four-player ludo board game.", "Board; Dice roll; Turn system; Token movement; Winner"),
  tpl("financial", "full-stack-app", true, "full-stack-financial", "full-stack-node-sqlite", "Financial Tracker", "Income and expense tracking with budgets.", "Transactions; Categories; Budgets; Summary chart"),
  tpl("dashboard", "web-app", false, "dashboard-web", "frontend-dashboard", "Analytics Dashboard", "An analytics dashboard with charts and tables.", "KPI cards; Charts; Data table; Filters"),
  tpl("crm", "full-stack-app", true, "full-stack-app", "full-stack-node-sqlite", "CRM App", "Contacts, leads and a sales pipeline.", "Contacts; Leads; Pipeline; Search"),
  tpl("notes", "full-stack-app", true, "full-stack-notes", "full-stack-node-sqlite", "Notes & Tracker", "Notes with tags and search.", "Notes list; Editor; Tags; Search"),
  tpl("ecommerce", "full-stack-app", true, "full-stack-ecommerce", "full-stack-node-sqlite", "Online Store", "A product catalogue with a cart.", "Catalogue; Product page; Cart; Checkout"),
  tpl("memory", "game", false, "game-memory", "frontend-game", "Memory Match", "A card-matching memory game.", "Card grid; Flip and match; Moves counter; Restart"),
  tpl("chess", "game", false, "game-chess", "frontend-game", "Chess Game", "A two-player chess board.", "Board; Piece moves; Path checks; Turns"),
  tpl("inventory", "full-stack-app", true, "full-stack-app", "full-stack-node-sqlite", "Inventory App", "Stock items, quantities and reorder alerts.", "Items; Stock levels; Reorder alerts; Search"),
  tpl("portfolio", "website-static", false, "website-static", "frontend-static", "Portfolio Website", "A personal portfolio with projects.", "Hero; Projects; About; Contact"),
  tpl("generic", "web-app", false, "web-app-generic", "frontend-app", "Web App", "A small single-page web app.", "Core UI; Local state; Responsive layout"),
];

export function templateOf(type: string): Template {
  return TEMPLATES.find((t) => t.type === type) ?? TEMPLATES[TEMPLATES.length - 1];
}

const TEMPLATE_RULES: ReadonlyArray<[RegExp, string]> = [
  [/\bludo\b/, "ludo"],
  [/\bchess\b/, "chess"],
  [/\bmemory (?:game|match)\b|\bmatching game\b/, "memory"],
  [/\bsnake\b|\bgame\b/, "game"],
  [/\bexpense|\bbudget|\bfinanc|\bspending\b|\bkharchu\b/, "financial"],
  [/\bcrm\b|\bleads?\b/, "crm"],
  [/\binventory\b|\bstock\b/, "inventory"],
  [/\bnotes?\b|\btracker\b/, "notes"],
  [/\be-?commerce\b|\bshop\b|\bstore\b/, "ecommerce"],
  [/\bdashboard\b|\banalytics\b/, "dashboard"],
  [/\bportfolio\b/, "portfolio"],
  [/\blanding page\b/, "landing-page"],
  [/\bbusiness (?:site|website)\b|\bcompany (?:site|website)\b/, "website-business"],
  [WEBSITE_WORDS, "website-static"],
];

export function detectTemplateType(prompt: string): string {
  const p = lower(prompt);
  return TEMPLATE_RULES.find(([re]) => re.test(p))?.[1] ?? "generic";
}

// ---- intent ----------------------------------------------------------------------

export interface Intent {
  domain: string;
  appType: string;
  buildKind: string;
  requiresBackend: boolean;
  requiresDatabase: boolean;
  preferredRuntime: "node" | "python";
  scaffoldProfile: string;
  validationProfile: string;
  language: "english" | "telugu-english";
  detectedLanguage: "English" | "Telugu-English (mixed)";
  confidence: number;
  summary: string;
  planItems: string[];
  hiddenTasks: string[];
  projectTitle: string;
  templateType: string;
  features: string[];
  isTelugu: boolean;
  wantsRealImages: boolean | null;
  cleanPrompt: string;
}

const IMAGE_MARKER = /\s*\[\[zemora-image-pref:(real|placeholder)\]\]\s*$/;
const TELUGU_WORDS = /\b(?:kavali|kaavali|cheyyi|cheyandi|kosam|lo|undali|chey|naaku|oka)\b|[\u0C00-\u0C7F]/;

export function stripImageMarker(prompt: string): { text: string; wantsRealImages: boolean | null } {
  const m = IMAGE_MARKER.exec(prompt);
  if (!m) return { text: prompt, wantsRealImages: null };
  return { text: prompt.slice(0, m.index), wantsRealImages: m[1] === "real" };
}

function inferFeatures(p: string, type: string): string[] {
  const out: string[] = [];
  const add = (re: RegExp, f: string) => re.test(p) && out.push(f);
  add(/\bdashboard\b/, "Dashboard");
  add(/\bcharts?\b|\bgraphs?\b/, "Charts and graphs");
  add(/\bcsv\b|\bexport\b/, "CSV export");
  add(/\blogin\b|\bauth|\bsign ?in\b/, "Authentication");
  add(/\bsearch\b|\bfilter\b/, "Search and filter");
  add(/\bleaderboard\b|\bhigh scores?\b/, "Leaderboard");
  add(/\bdark mode\b|\btheme\b/, "Theme switching");
  if (type === "ludo") out.push("Dice roll", "Turn system", "Token movement");
  return out.length ? out : ["Core UI", "Local state", "Responsive layout"];
}

export function understandPrompt(prompt: string): Intent {
  const { text, wantsRealImages } = stripImageMarker(String(prompt ?? ""));
  const p = lower(text);
  const type = detectTemplateType(p);
  const t = templateOf(type);
  const telugu = TELUGU_WORDS.test(p);
  return {
    domain: t.buildKind.startsWith("website") ? "website" : t.buildKind === "game" ? "game" : "application",
    appType: type,
    buildKind: t.buildKind,
    requiresBackend: t.requiresBackend,
    requiresDatabase: t.requiresDatabase,
    preferredRuntime: /\bpython\b/.test(p) ? "python" : "node",
    scaffoldProfile: t.scaffoldProfile,
    validationProfile: t.validationProfile,
    language: telugu ? "telugu-english" : "english",
    detectedLanguage: telugu ? "Telugu-English (mixed)" : "English",
    confidence: type === "generic" ? 0.5 : 0.8,
    summary: t.summary,
    planItems: t.planItems,
    hiddenTasks: t.hiddenTasks,
    projectTitle: t.title,
    templateType: type,
    features: inferFeatures(p, type),
    isTelugu: telugu,
    wantsRealImages,
    cleanPrompt: text.trim(),
  };
}
