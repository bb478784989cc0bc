// The website studio kit: section recipes, the questionnaire, motion presets
// and their CSS, a taste audit of page source and a component-specification
// bridge. Everything is computed from the brief; nothing is stored.
//
// Brief text reaches generated source only as data: JSON string literals in
// the App module (never spliced into JSX or a template literal) and escaped
// text in CSS comments, so quotes, backslashes, back-quotes, "${" or
// "</script>" in a brief cannot break the file or add code to it.
import {
  buildWebsiteBlueprint,
  hasAny,
  hasWord,
  inferDesignDials,
  inferDesignRead,
  buildMotionPlan,
  type DesignDials,
  type WebsiteBlueprint,
} from "./design";

// The brief the studio opens with, and the one a spoken command too short to
// be a brief gets.
export const DEFAULT_BRIEF = "Build a premium animated landing page for my company with proof, services, FAQ, and a clear contact CTA.";

const VOICE_TOPIC = ["website", "web site", "webpage", "landing", "homepage", "portfolio", "front end", "frontend", "ui", "magic ui", "site builder", "website studio"];
const COMMAND_WORDS = /\b(department|open|show|launch|create|make|plan|generate|build|website studio|site builder|front end studio)\b/gi;

// A spoken website command as a brief, or null when it is about something else.
export function briefFromVoice(text: string): string | null {
  const t = String(text ?? "");
  if (!hasWord(t, VOICE_TOPIC)) return null;
  const brief = t.replace(/^\s*\/core\b/i, "").replace(COMMAND_WORDS, " ").replace(/\s+/g, " ").trim();
  return brief.length > 8 ? brief : DEFAULT_BRIEF;
}

export const STUDIO_VERSION = "zemra-website-studio-v1";
export const STUDIO_AGENT = "zemraagent";

export type StudioKind = "landing" | "portfolio" | "business" | "app" | "ecommerce";

export interface SectionRecipe {
  id: string;
  label: string;
  role: string;
  slots: string[];
  motion: string;
}

const r = (id: string, label: string, role: string, slots: string, motion: string): SectionRecipe => ({ id, label, role, slots: slots.split(", "), motion });

export const SECTION_RECIPES: Readonly<Record<StudioKind | "extra", readonly SectionRecipe[]>> = {
  landing: [
    r("hero_command", "Command Hero", "hero", "eyebrow, headline, benefit, primary_cta, secondary_cta, trust_metric", "hero-rise"),
    r("proof_strip", "Proof Strip", "trust", "logos_or_metrics, credibility_line, customer_segment", "stagger-soft"),
    r("feature_bento", "Feature Bento", "features", "feature_cards, artifact_preview, use_case_badges", "card-orbit"),
    r("offer_panel", "Offer Panel", "conversion", "offer, pricing_or_scope, risk_reversal", "panel-focus"),
    r("faq_stack", "FAQ Stack", "objection_handling", "top_questions, answers, support_cta", "line-draw"),
    r("final_cta", "Final CTA", "close", "next_step, contact, microcopy", "cta-pulse"),
  ],
  portfolio: [
    r("editorial_intro", "Editorial Intro", "hero", "name, positioning, signature_work", "hero-rise"),
    r("case_grid", "Case Grid", "work", "project_cards, outcomes, role", "stagger-soft"),
    r("process_ribbon", "Process Ribbon", "process", "steps, tools, taste_notes", "line-draw"),
    r("about_panel", "About Panel", "trust", "bio, values, availability", "panel-focus"),
    r("contact_close", "Contact Close", "close", "email, social, booking", "cta-pulse"),
  ],
  business: [
    r("trust_hero", "Trust Hero", "hero", "market, promise, cta", "hero-rise"),
    r("service_map", "Service Map", "services", "departments, proof, coverage", "stagger-soft"),
    r("process_timeline", "Process Timeline", "operations", "steps, handoffs, timeline", "line-draw"),
    r("risk_reducer", "Risk Reducer", "trust", "guarantees, compliance, support", "panel-focus"),
    r("contact_desk", "Contact Desk", "close", "form, phone, location", "cta-pulse"),
  ],
  app: [
    r("shell_nav", "App Shell Navigation", "shell", "workspace_nav, command_input, account", "panel-focus"),
    r("stateful_dashboard", "Stateful Dashboard", "dashboard", "empty, loading, error, success", "stagger-soft"),
    r("command_palette", "Command Palette", "action", "search, suggestions, safe_actions", "hero-rise"),
    r("settings_panel", "Settings Panel", "admin", "permissions, team, integrations", "panel-focus"),
  ],
  ecommerce: [
    r("product_story", "Product Story Hero", "hero", "product, benefit, visual, cta", "hero-rise"),
    r("category_tiles", "Category Tiles", "browse", "categories, featured, filters", "stagger-soft"),
    r("product_cards", "Product Cards", "catalog", "price, variant, stock, add_to_cart", "card-orbit"),
    r("trust_returns", "Trust + Returns", "trust", "shipping, returns, support", "line-draw"),
    r("checkout_intent", "Checkout Intent CTA", "close", "cart, guarantee, payment_note", "cta-pulse"),
  ],
  extra: [
    r("pricing_decider", "Pricing Decider", "conversion", "plans, limits, guarantee", "panel-focus"),
    r("testimonial_wall", "Testimonial Wall", "trust", "quotes, avatars, outcomes", "stagger-soft"),
    r("media_gallery", "Media Gallery", "visual", "images, captions, filters", "card-orbit"),
  ],
};

export const STUDIO_PALETTE = {
  ink: "#0d0e0f",
  panel: "#171819",
  panelStrong: "#202124",
  text: "#f4f4f5",
  muted: "#a1a1aa",
  line: "rgba(255,255,255,.12)",
  agent: "#d7d7d8",
  signal: "#d4a74e",
} as const;

export type StudioPalette = Record<string, string>;

export interface MotionStep {
  target: string;
  from: Record<string, number | string>;
  to: Record<string, number | string>;
  start?: number;
  stagger?: number;
  duration: number;
}

export interface MotionPreset {
  id: string;
  label: string;
  trigger: string;
  steps: MotionStep[];
}

export const MOTION_PRESETS: readonly MotionPreset[] = [
  {
    id: "hero-rise",
    label: "Hero Rise",
    trigger: "page-load",
    steps: [
      { target: "hero", from: { opacity: 0, y: 18, scale: 0.985 }, to: { opacity: 1, y: 0, scale: 1 }, start: 0, duration: 700 },
      { target: "primary-cta", from: { opacity: 0, y: 10 }, to: { opacity: 1, y: 0 }, start: 180, duration: 360 },
    ],
  },
  { id: "stagger-soft", label: "Soft Stagger", trigger: "enter-view", steps: [{ target: "stagger-item", from: { opacity: 0, y: 14 }, to: { opacity: 1, y: 0 }, stagger: 80, duration: 360 }] },
  { id: "card-orbit", label: "Card Orbit", trigger: "hover-or-focus", steps: [{ target: "tilt-card", from: { rotateX: 0, rotateY: 0, z: 0 }, to: { rotateX: -2, rotateY: 2, z: 12 }, duration: 220 }] },
  { id: "panel-focus", label: "Panel Focus", trigger: "enter-view", steps: [{ target: "panel", from: { opacity: 0, y: 12 }, to: { opacity: 1, y: 0 }, duration: 420 }] },
  { id: "line-draw", label: "Line Draw", trigger: "enter-view", steps: [{ target: "nerve-line", from: { strokeDashoffset: 1 }, to: { strokeDashoffset: 0 }, duration: 640 }] },
  {
    id: "cta-pulse",
    label: "CTA Pulse",
    trigger: "idle",
    steps: [{ target: "primary-cta", from: { boxShadow: "0 0 0 rgba(212,167,78,0)" }, to: { boxShadow: "0 0 34px rgba(212,167,78,.22)" }, duration: 1800 }],
  },
];

export interface StudioQuestion {
  id: string;
  label: string;
  question: string;
  defaultAnswer: string;
  required: true;
  answer: string;
}

const QUESTIONS: ReadonlyArray<Omit<StudioQuestion, "required" | "answer">> = [
  { id: "goal", label: "Goal", question: "What should the site make the visitor do first?", defaultAnswer: "Understand the offer and take one clear next step." },
  { id: "audience", label: "Audience", question: "Who is the main visitor?", defaultAnswer: "Qualified visitors who need quick trust and clarity." },
  { id: "vibe", label: "Vibe", question: "How should it feel?", defaultAnswer: "Modern, confident, clean, and not generic." },
  { id: "sections", label: "Sections", question: "Which sections are mandatory?", defaultAnswer: "Hero, proof, features/services, offer, FAQ, final CTA." },
  { id: "motion", label: "Motion", question: "How much animation is safe for this brand?", defaultAnswer: "Expressive but readable, with reduced-motion fallback." },
  { id: "assets", label: "Assets", question: "What visual assets exist?", defaultAnswer: "Use real provided assets when present; otherwise reserve clean slots." },
];

export const REFERENCE_PHASES = [
  { id: "owned_component_recipes", archive: "ui-main.zip", usedFor: "component ownership, section taxonomy, accessible primitives, registry thinking", implementation: "Zemra-owned recipes, no outside component code copied" },
  { id: "magic_prompt_bridge", archive: "magic-mcp-main.zip", usedFor: "prompt-to-component workflow", implementation: "a local bridge returning a component specification, files, checks and approval context" },
  { id: "taste_audit", archive: "taste-skill-main.zip", usedFor: "design read, dials, anti-default rules", implementation: "the taste checks" },
  { id: "motion_timeline", archive: "GSAP-master.zip", usedFor: "timeline, stagger, scroll-trigger, parallax and reduced-motion concepts", implementation: "native CSS and Web Animations first, an optional GSAP runtime adapter only when the project provides it" },
] as const;

export type Answers = Record<string, unknown>;

const collapse = (s: unknown) => String(s ?? "").replace(/\s+/g, " ").trim();

export function normalizeStudioKind(kind: unknown): StudioKind {
  const k = String(kind ?? "").trim().toLowerCase();
  if (k === "website-business" || k === "business-website") return "business";
  if (k === "website-static" || k === "landing-page") return "landing";
  if (k === "landing" || k === "portfolio" || k === "business" || k === "app" || k === "ecommerce") return k;
  return "landing";
}

export function buildWebsiteQuestionnaire(prompt: string, answers: Answers = {}, kindHint?: unknown): StudioQuestion[] {
  const read = inferDesignRead(prompt);
  const kind = normalizeStudioKind(kindHint ?? answers.kind ?? read.kind);
  const defaults: Record<string, string> = {
    goal: hasAny(prompt, ["book", "demo", "appointment", "call"])
      ? "Book a demo or call"
      : hasAny(prompt, ["buy", "shop", "store", "checkout", "cart"])
        ? "Move visitors toward a safe purchase decision"
        : hasAny(prompt, ["portfolio", "hire", "case stud"])
          ? "Convince clients to review work and contact"
          : hasAny(prompt, ["download", "signup", "sign up", "register"])
            ? "Convert visitors into signups"
            : kind === "business"
              ? "Build trust and create qualified enquiries"
              : "Understand the offer and take one clear next step",
    audience: read.audience,
    vibe: read.vibe,
    sections: SECTION_RECIPES[kind].map((x) => x.label).join(", "),
    motion: "Use timeline-style entrance, stagger, parallax, and focus motion only where it supports clarity.",
    assets: hasAny(prompt, ["logo", "image", "photo", "video", "brand"])
      ? "Use supplied brand/image assets and keep generated placeholders replaceable."
      : QUESTIONS[5].defaultAnswer,
  };
  return QUESTIONS.map((q) => {
    const given = collapse(answers[q.id]);
    return { ...q, required: true as const, answer: given || defaults[q.id] };
  });
}

export function selectComponentRecipes({ prompt, kind, answers = {} }: { prompt: string; kind?: unknown; answers?: Answers }): SectionRecipe[] {
  const k = normalizeStudioKind(kind ?? answers.kind ?? inferDesignRead(prompt).kind);
  const out = [...SECTION_RECIPES[k]];
  const extra = SECTION_RECIPES.extra;
  if (hasAny(prompt, ["pricing", "price", "plan", "subscription"])) out.push(extra[0]);
  if (hasAny(prompt, ["testimonial", "review", "client", "proof"])) out.push(extra[1]);
  if (hasAny(prompt, ["gallery", "image", "photo", "visual", "media"])) out.push(extra[2]);
  const seen = new Set<string>();
  return out.filter((x) => (seen.has(x.id) ? false : (seen.add(x.id), true))).map((x) => ({ ...x, slots: [...x.slots] }));
}

export interface MotionRuntimePlan {
  engine: "optional-gsap-or-native" | "native-css-web-animations";
  intensity: string;
  fallback: string;
  presets: MotionPreset[];
  safeDefaults: string[];
}

export const MOTION_SAFE_DEFAULTS = ["No scroll-jacking.", "No autoplaying audio.", "No layout shift after first paint.", "Reduced-motion path keeps content fully visible."];

export function buildMotionPresetRuntimePlan(prompt: string, dials: DesignDials = inferDesignDials(prompt), answers: Answers = {}, recipes?: SectionRecipe[]): MotionRuntimePlan {
  const plan = buildMotionPlan(prompt, dials);
  const chosen = recipes ?? selectComponentRecipes({ prompt, answers });
  const ids = [...new Set(chosen.map((x) => x.motion))];
  return {
    engine: hasAny(prompt, ["gsap", "timeline", "scrolltrigger", "scroll trigger"]) ? "optional-gsap-or-native" : "native-css-web-animations",
    intensity: plan.intensity,
    fallback: plan.fallback,
    presets: ids.map((id) => MOTION_PRESETS.find((p) => p.id === id)).filter((p): p is MotionPreset => !!p),
    safeDefaults: [...MOTION_SAFE_DEFAULTS],
  };
}

// Text safe inside a CSS block comment.
function cssCommentText(text: string): string {
  return String(text ?? "").replace(/\*\//g, "* /").replace(/[\r\n]+/g, " ");
}

export function buildMotionCss(runtimePlan?: Partial<MotionRuntimePlan> | null): string {
  const labels = runtimePlan?.presets?.length ? runtimePlan.presets.map((p) => p.label).join(", ") : "Hero Rise, Soft Stagger, Panel Focus";
  const engine = runtimePlan?.engine ?? "native-css-web-animations";
  const curve = "cubic-bezier(.2,.8,.2,1)";
  return `/* Zemra Website Studio motion runtime
   Presets: ${cssCommentText(labels)}
   Engine: ${cssCommentText(engine)}
   Safe rule: ${MOTION_SAFE_DEFAULTS.join(" ")} */

[data-motion="hero"] {
  animation: zem-hero-rise 720ms ${curve} both;
}

[data-motion="primary-cta"] {
  animation: zem-cta-pulse 1900ms ease-in-out 900ms infinite alternate;
}

[data-motion="stagger-item"] {
  opacity: 0;
  animation: zem-stagger-rise 520ms ${curve} both;
  animation-delay: calc(var(--motion-index, 0) * 80ms);
}

[data-motion="panel"] {
  animation: zem-panel-focus 520ms ease both;
}

[data-motion="tilt-card"] {
  transform-style: preserve-3d;
  transition: transform 220ms ease, border-color 220ms ease, box-shadow 220ms ease;
}

[data-motion="tilt-card"]:hover,
[data-motion="tilt-card"]:focus-within {
  transform: translateY(-4px) rotateX(-1.5deg) rotateY(1.5deg);
}

[data-motion="nerve-line"] {
  stroke-dasharray: 1;
  stroke-dashoffset: 1;
  animation: zem-line-draw 680ms ease forwards;
}

@keyframes zem-hero-rise {
  from { opacity: 0; transform: translateY(18px) scale(.985); filter: blur(8px); }
  to { opacity: 1; transform: translateY(0) scale(1); filter: blur(0); }
}

@keyframes zem-stagger-rise {
  from { opacity: 0; transform: translateY(14px); }
  to { opacity: 1; transform: translateY(0); }
}

@keyframes zem-panel-focus {
  from { opacity: 0; transform: translateY(12px); }
  to { opacity: 1; transform: translateY(0); }
}

@keyframes zem-line-draw {
  to { stroke-dashoffset: 0; }
}

@keyframes zem-cta-pulse {
  from { box-shadow: 0 0 0 rgba(212,167,78,0); }
  to { box-shadow: 0 0 34px rgba(212,167,78,.22); }
}

@media (prefers-reduced-motion: reduce) {
  *, *::before, *::after {
    animation-duration: 1ms !important;
    animation-iteration-count: 1 !important;
    transition-duration: 1ms !important;
    scroll-behavior: auto !important;
  }
  [data-motion] {
    opacity: 1 !important;
    transform: none !important;
    filter: none !important;
  }
}
`;
}

export interface AuditCheck {
  name: string;
  passed: boolean;
  detail: string;
  suggestion: string;
}

export interface TasteAudit {
  score: number;
  grade: "ship-ready" | "needs-polish" | "needs-redesign";
  checks: AuditCheck[];
  failures: AuditCheck[];
  suggestions: string[];
}

const COPIED_MARKERS = ["copy from", "copied from", "shadcn/ui", "@radix-ui", "gsap.min.js"];
const COOL_BLUES = ["#3b82f6", "#2563eb", "#0ea5e9", "blue-500", "from-blue", "to-blue"];

export function auditWebsiteSource({ prompt = "", appJsx = "", indexCss = "", motionCss = "", theme = STUDIO_PALETTE as StudioPalette }: { prompt?: string; appJsx?: string; indexCss?: string; motionCss?: string; theme?: StudioPalette | null }): TasteAudit {
  const app = String(appJsx).toLowerCase();
  const source = [appJsx, indexCss, motionCss].join("\n").toLowerCase();
  const brief = String(prompt).toLowerCase();
  const has = (s: string) => source.includes(s);
  const c = (name: string, passed: boolean, detail: string, suggestion: string): AuditCheck => ({ name, passed, detail, suggestion });
  const checks = [
    c("semantic_structure", /<main[\s>]/.test(app) && /<section[\s>]/.test(app) && /<h1[\s>]/.test(app), "Main, section, and h1 landmarks should exist.", "Add semantic page landmarks before visual polish."),
    c("owned_component_language", !COPIED_MARKERS.some(has), "Generated source should not carry external reference names or copied-code markers.", "Rewrite copied-looking snippets into Zemra-native components."),
    c("motion_hooks", has("data-motion=") || has("@keyframes") || has("animation:"), "Motion hooks should be explicit and auditable.", "Add data-motion attributes or named CSS keyframes."),
    c("reduced_motion", has("prefers-reduced-motion"), "Motion must include a reduced-motion fallback.", "Add a @media (prefers-reduced-motion: reduce) block."),
    c("agent_neutral_palette", /\b(blue|neon blue|cyan)\b/.test(brief) || !COOL_BLUES.some(has), "Avoid default cool SaaS palette unless requested.", "Use the agent neutral/graphite palette with a restrained signal accent."),
    c("responsive_layout", /@media[^{]*\(/.test(source) || has("clamp(") || has("auto-fit") || has("minmax"), "Layout should respond across screen sizes.", "Add responsive grid and mobile media rules."),
    c("cta_presence", ["button", "href=", "call", "book", "start", "get"].some((w) => app.includes(w)), "A website needs a clear next action.", "Add one primary CTA and one lower-risk secondary action."),
    c("no_lorem_todos", !["lorem ipsum", "todo:", "placeholder text"].some(has), "Avoid unfinished placeholder language.", "Replace placeholder copy with brief-derived content."),
    c("palette_tokens", !!theme?.agent && !!theme?.ink && ["--accent", "--agent", "--text", "--bg"].some(has), "Use named design tokens instead of scattered colors.", "Define site tokens in :root and consume them throughout."),
  ];
  const passed = checks.filter((x) => x.passed).length;
  const score = Math.round((passed / 9) * 100);
  const failures = checks.filter((x) => !x.passed);
  return { score, grade: score >= 90 ? "ship-ready" : score >= 75 ? "needs-polish" : "needs-redesign", checks, failures, suggestions: failures.map((f) => f.suggestion) };
}

export const BRIDGE_COMMANDS = ["/magic-ui", "generate_component", "create_ui", "ui_recipe", "website_studio"] as const;

export interface MagicBridgeSpec {
  id: string;
  name: string;
  agentId: string;
  mode: string;
  compatibleCommands: string[];
  input: string;
  outputContract: { framework: string; styling: string; ownership: string; approval: string };
  componentSpec: { kind: StudioKind; designRead: string; sections: SectionRecipe[] };
  suggestedFiles: string[];
  safeguards: string[];
}

export function buildMagicUiBridgeSpec(prompt: string, { kind, recipes, answers = {} }: { kind?: unknown; recipes?: SectionRecipe[]; answers?: Answers } = {}): MagicBridgeSpec {
  const k = normalizeStudioKind(kind ?? answers.kind ?? inferDesignRead(prompt).kind);
  return {
    id: "zemra-magic-ui-bridge",
    name: "Zemra Magic UI Bridge",
    agentId: STUDIO_AGENT,
    mode: "local-native",
    compatibleCommands: [...BRIDGE_COMMANDS],
    input: collapse(prompt),
    outputContract: {
      framework: "React",
      styling: "Zemra CSS variables + native CSS modules/classes",
      ownership: "Generated from Zemra recipes; no direct copy from references.",
      approval: "Generated files remain approval-required before writing.",
    },
    componentSpec: { kind: k, designRead: inferDesignRead(prompt).sentence, sections: (recipes ?? selectComponentRecipes({ prompt, kind: k, answers })).map((x) => ({ ...x })) },
    suggestedFiles: ["src/components/site/WebsiteShell.jsx", "src/components/site/SectionBlocks.jsx", "src/styles/site-tokens.css", "src/styles/motion.css", "docs/website-studio.md"],
    safeguards: ["Never paste external UI source.", "Keep keyboard focus visible.", "Respect reduced motion.", "Prefer neutral agent palette unless brand prompt asks otherwise."],
  };
}

export interface WebsiteStudioPlan {
  version: string;
  agentId: string;
  elvyName: string;
  prompt: string;
  kind: StudioKind;
  website: WebsiteBlueprint;
  palette: StudioPalette;
  questionnaire: StudioQuestion[];
  sections: SectionRecipe[];
  motionRuntime: MotionRuntimePlan;
  motionCss: string;
  audit: TasteAudit;
  referencePhases: typeof REFERENCE_PHASES;
  magicBridge: MagicBridgeSpec;
  docs: string[];
}

// The probe page the plan's audit runs over; the recipe labels are escaped
// because they sit in markup.
function probePage(kind: string, sections: SectionRecipe[]): { appJsx: string; indexCss: string } {
  const appJsx = [
    "<main>",
    `  <section data-motion="hero"><h1>${escapeMarkup(kind)}</h1><button data-motion="primary-cta">Start</button></section>`,
    `  <section>${sections.map((s) => `<article data-motion="stagger-item">${escapeMarkup(s.label)}</article>`).join("")}</section>`,
    "</main>",
  ].join("\n");
  const indexCss = `:root { --bg: ${STUDIO_PALETTE.ink}; --text: ${STUDIO_PALETTE.text}; --agent: ${STUDIO_PALETTE.agent}; --accent: ${STUDIO_PALETTE.signal}; }\n@media (max-width: 720px) { main { padding: 24px 16px; } }`;
  return { appJsx, indexCss };
}

export function escapeMarkup(text: string): string {
  return String(text ?? "").replace(/[&<>"'{}]/g, (ch) => `&#${ch.charCodeAt(0)};`);
}

export function buildWebsiteStudioPlan(prompt: string, answers: Answers = {}): WebsiteStudioPlan {
  const brief = collapse(prompt);
  const website = buildWebsiteBlueprint(brief);
  const kind = normalizeStudioKind(answers.kind ?? website.designRead.kind);
  const sections = selectComponentRecipes({ prompt: brief, kind, answers });
  const motionRuntime = buildMotionPresetRuntimePlan(brief, website.dials, answers, sections);
  const motionCss = buildMotionCss(motionRuntime);
  const probe = probePage(kind, sections);
  const audit = auditWebsiteSource({ prompt: brief, appJsx: probe.appJsx, indexCss: probe.indexCss, motionCss, theme: STUDIO_PALETTE });
  return {
    version: STUDIO_VERSION,
    agentId: STUDIO_AGENT,
    elvyName: "ELVY",
    prompt: brief,
    kind,
    website,
    palette: { ...STUDIO_PALETTE },
    questionnaire: buildWebsiteQuestionnaire(brief, answers, kind),
    sections,
    motionRuntime,
    motionCss,
    audit,
    referencePhases: REFERENCE_PHASES,
    magicBridge: buildMagicUiBridgeSpec(brief, { kind, recipes: sections, answers }),
    docs: ["docs/website-studio.md", "docs/website-studio.json"],
  };
}

export function renderWebsiteStudioMarkdown(studio: Partial<WebsiteStudioPlan>): string {
  const w = studio.website;
  const d = w?.dials;
  const m = studio.motionRuntime;
  const a = studio.audit;
  const lines = [
    "# ELVY Website Studio",
    "",
    `Version: ${studio.version ?? STUDIO_VERSION}`,
    `Agent: ${studio.agentId ?? STUDIO_AGENT}`,
    "",
    "## Design Read",
    w?.designRead?.sentence || "Website design read unavailable.",
    "",
    "## Design Dials",
    d ? `- Variance: ${d.variance}\n- Motion: ${d.motion}\n- Density: ${d.density}` : "n/a",
    "",
    "## Component Recipes",
    ...(studio.sections ?? []).map((s) => `- ${s.label}: ${s.role} (${s.slots.join(", ")})`),
    "",
    "## Motion Runtime",
    `- Engine: ${m?.engine ?? "native-css-web-animations"}`,
    `- Intensity: ${m?.intensity || "expressive"}`,
    ...(m?.presets ?? []).map((p) => `- ${p.label}: ${p.trigger}`),
    `- Fallback: ${m?.fallback ?? ""}`,
    "",
    "## Taste Audit",
    a ? `- Score: ${a.score}% (${a.grade})` : "- not run",
    ...(a?.failures ?? []).map((f) => `- Fix: ${f.name} - ${f.suggestion}`),
    "",
    "## Reference Use",
    ...(studio.referencePhases ?? REFERENCE_PHASES).map((p) => `- ${p.archive}: ${p.implementation}`),
  ];
  return `${lines.join("\n")}\n`;
}

// A value as a JavaScript literal that is safe in any module: JSON, with
// "<" and the two line separators escaped so the text can also sit inside
// an HTML script element.
export function jsLiteral(value: unknown): string {
  return JSON.stringify(value ?? null)
    .replace(/</g, "\\u003c")
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029");
}

export interface WebsiteStarterFiles {
  studio: WebsiteStudioPlan;
  files: { appJsx: string; indexCss: string; motionCss: string; studioMarkdown: string; studioJson: string };
}

export function buildWebsiteStarterFiles({ title = "Zemra Website", prompt = "", answers = {} }: { title?: string; prompt?: string; answers?: Answers } = {}): WebsiteStarterFiles {
  const studio = buildWebsiteStudioPlan(prompt, answers);
  const summary = {
    title: String(title ?? "Zemra Website"),
    version: studio.version,
    kind: studio.kind,
    designRead: studio.website.designRead.sentence,
    dials: studio.website.dials,
    sections: studio.sections.map(({ id, label, role, motion }) => ({ id, label, role, motion })),
  };
  const appJsx = `import "./index.css";
import "./styles/motion.css";

// The brief's text lives in this data only; the markup reads it as values.
const STUDIO = ${jsLiteral(summary)};

export default function App() {
  return (
    <main className="site-shell" data-studio={STUDIO.version}>
      <section className="hero" data-motion="hero">
        <p className="eyebrow">ELVY Website Studio</p>
        <h1>{STUDIO.title}</h1>
        <p className="design-read">{STUDIO.designRead}</p>
        <button type="button" data-motion="primary-cta">Start with ELVY</button>
      </section>
      <section className="section-grid" aria-label="Sections">
        {STUDIO.sections.map((section, index) => (
          <article key={section.id} className="section-card" data-motion="tilt-card" style={{ "--motion-index": index }}>
            <p className="kicker">{section.role}</p>
            <h2>{section.label}</h2>
            <p>Zemra-owned section recipe with {section.motion} motion, ready for approved generation.</p>
          </article>
        ))}
      </section>
    </main>
  );
}
`;
  const p = STUDIO_PALETTE;
  const indexCss = `:root {
  color-scheme: dark;
  --bg: ${p.ink};
  --panel: ${p.panel};
  --panel-strong: ${p.panelStrong};
  --text: ${p.text};
  --muted: ${p.muted};
  --line: ${p.line};
  --agent: ${p.agent};
  --accent: ${p.signal};
}

* { box-sizing: border-box; }

body {
  margin: 0;
  min-height: 100vh;
  color: var(--text);
  font-family: Inter, system-ui, sans-serif;
  background:
    radial-gradient(circle at 20% 0%, rgba(212,167,78,.10), transparent 42%),
    linear-gradient(180deg, var(--panel) 0%, var(--bg) 60%);
}

.site-shell {
  display: grid;
  gap: clamp(28px, 5vw, 68px);
  padding: clamp(28px, 5vw, 76px);
}

.eyebrow, .kicker { color: var(--muted); letter-spacing: .08em; text-transform: uppercase; font-size: 12px; }

h1 { font-size: clamp(42px, 8vw, 110px); line-height: .95; margin: 0 0 18px; }

.design-read { color: var(--muted); max-width: 60ch; }

button {
  border: 0;
  border-radius: 999px;
  padding: 12px 22px;
  background: var(--agent);
  color: var(--bg);
  font-weight: 600;
  cursor: pointer;
}

button:focus-visible { outline: 2px solid var(--accent); outline-offset: 3px; }

.section-grid {
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(220px, 1fr));
  gap: 14px;
}

.section-card {
  border: 1px solid var(--line);
  border-radius: 24px;
  padding: 22px;
  background: var(--panel-strong);
}

.section-card::before {
  content: "";
  display: block;
  width: 32px;
  height: 3px;
  margin-bottom: 14px;
  background: var(--accent);
}

@media (max-width: 720px) {
  .site-shell { padding: 24px 16px; }
}
`;
  const studioJson = JSON.stringify(
    {
      version: studio.version,
      agentId: studio.agentId,
      kind: studio.kind,
      website: studio.website,
      questionnaire: studio.questionnaire,
      sections: studio.sections,
      motionRuntime: studio.motionRuntime,
      audit: studio.audit,
      magicBridge: studio.magicBridge,
      referencePhases: studio.referencePhases,
    },
    null,
    2,
  );
  return { studio, files: { appJsx, indexCss, motionCss: studio.motionCss, studioMarkdown: renderWebsiteStudioMarkdown(studio), studioJson } };
}
