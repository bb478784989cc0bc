// The design read of a website request: what kind of site, for whom, in
// which tone and design system, how far the layout, motion and density may
// go, and which motion patterns fit. Deterministic, so the same brief always
// reads the same way.

// Whole-word test for each word; a phrase matches as a phrase between word
// boundaries ("saas page", "web app").
export function hasWord(text: string, words: readonly string[]): boolean {
  const t = String(text ?? "").toLowerCase();
  return words.some((w) => new RegExp(`(^|[^a-z0-9])${escapeRegExp(w.toLowerCase())}($|[^a-z0-9])`).test(t));
}

// Plain substring test.
export function hasAny(text: string, parts: readonly string[]): boolean {
  const t = String(text ?? "").toLowerCase();
  return parts.some((p) => t.includes(p.toLowerCase()));
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export type WebsiteKind = "landing" | "portfolio" | "redesign" | "ecommerce" | "app";
export type DesignSystemId = "zem-ui-native" | "enterprise-accessible" | "premium-editorial" | "experimental-motion" | "trust-first";

export interface DesignSystem {
  id: DesignSystemId;
  label: string;
  when: readonly string[];
  foundation: string;
}

export const DESIGN_SYSTEMS: readonly DesignSystem[] = [
  { id: "zem-ui-native", label: "Zem UI Native", when: ["default", "local", "custom"], foundation: "React + native CSS variables + reusable component recipes" },
  { id: "enterprise-accessible", label: "Enterprise Accessible", when: ["enterprise", "dashboard", "b2b", "admin"], foundation: "React + accessible semantic components + dense data states" },
  { id: "premium-editorial", label: "Premium Editorial", when: ["premium", "luxury", "portfolio", "editorial", "studio"], foundation: "React + asymmetric editorial layout + typographic hierarchy" },
  { id: "experimental-motion", label: "Experimental Motion", when: ["awwwards", "playful", "agency", "kinetic", "3d"], foundation: "React + CSS/SVG motion choreography + reduced-motion fallback" },
  { id: "trust-first", label: "Trust First", when: ["legal", "finance", "public", "health", "regulated"], foundation: "React + restrained UI + high-contrast accessible patterns" },
];

export function designSystem(id: string): DesignSystem {
  return DESIGN_SYSTEMS.find((d) => d.id === id) ?? DESIGN_SYSTEMS[0];
}

const WEBSITE_WORDS = ["website", "webpage", "site", "landing", "portfolio", "marketing", "homepage", "redesign", "brand", "agency", "saas page", "web app"];

export function isWebsiteBuildPrompt(prompt: string): boolean {
  return hasWord(prompt, WEBSITE_WORDS);
}

export function inferWebsiteKind(prompt: string): WebsiteKind {
  if (hasAny(prompt, ["portfolio", "case stud", "personal site"])) return "portfolio";
  if (hasAny(prompt, ["redesign", "revamp", "rework", "improve existing"])) return "redesign";
  if (hasAny(prompt, ["shop", "store", "e-commerce", "cart", "checkout", "product catalog"])) return "ecommerce";
  if (hasAny(prompt, ["dashboard", "admin", "portal", "app shell", "web app", "saas app"])) return "app";
  return "landing";
}

const TRUST = ["trust", "legal", "finance", "health", "public", "regulated"];
const KINETIC = ["playful", "awwwards", "wild", "kinetic", "agency", "3d"];

export interface DesignRead {
  kind: WebsiteKind;
  audience: string;
  vibe: string;
  system: DesignSystemId;
  sentence: string;
}

export function inferDesignRead(prompt: string): DesignRead {
  const kind = inferWebsiteKind(prompt);
  const audience = hasAny(prompt, ["enterprise", "b2b", "procurement", "admin"])
    ? "business decision-makers"
    : hasAny(prompt, ["portfolio", "hiring", "recruiter"])
      ? "hiring managers and clients"
      : hasAny(prompt, ["customer", "consumer", "shop", "store"])
        ? "customers"
        : "site visitors";
  const vibe = hasAny(prompt, ["minimal", "clean", "linear", "calm"])
    ? "minimal and calm"
    : hasAny(prompt, ["premium", "luxury", "apple", "brand"])
      ? "premium brand-led"
      : hasAny(prompt, KINETIC)
        ? "expressive and kinetic"
        : hasAny(prompt, TRUST)
          ? "trust-first and restrained"
          : kind === "portfolio"
            ? "editorial and personal"
            : "modern conversion-focused";
  const system: DesignSystemId = hasAny(prompt, TRUST)
    ? "trust-first"
    : hasAny(prompt, ["enterprise", "dashboard", "admin", "b2b"])
      ? "enterprise-accessible"
      : hasAny(prompt, KINETIC)
        ? "experimental-motion"
        : hasAny(prompt, ["premium", "luxury", "apple", "editorial", "studio", "portfolio"]) || kind === "portfolio" || vibe.includes("premium")
          ? "premium-editorial"
          : "zem-ui-native";
  const sentence = `Reading this as: ${kind} website for ${audience}, with a ${vibe} language, leaning toward ${designSystem(system).label}.`;
  return { kind, audience, vibe, system, sentence };
}

export interface DesignDials {
  variance: number;
  motion: number;
  density: number;
}

export function inferDesignDials(prompt: string): DesignDials {
  const d = (variance: number, motion: number, density: number) => ({ variance, motion, density });
  if (hasAny(prompt, TRUST)) return d(4, 2, 5);
  if (hasAny(prompt, ["minimal", "clean", "linear", "calm"])) return d(5, 3, 3);
  if (hasAny(prompt, KINETIC)) return d(9, 8, 4);
  if (hasAny(prompt, ["premium", "luxury", "apple", "brand"])) return d(7, 6, 3);
  if (hasAny(prompt, ["portfolio", "studio", "creative"])) return d(8, 7, 3);
  return d(7, 6, 4);
}

export interface MotionPlan {
  intensity: "restrained" | "expressive" | "cinematic";
  patterns: string[];
  fallback: string;
}

export const MOTION_FALLBACK = "Respect prefers-reduced-motion: remove parallax, shorten transitions, keep state changes clear.";

export function buildMotionPlan(_prompt: string, dials: DesignDials): MotionPlan {
  if (dials.motion <= 3) return { intensity: "restrained", patterns: ["150-220ms state transitions", "subtle focus/hover affordances", "no scroll-jacking"], fallback: MOTION_FALLBACK };
  if (dials.motion >= 8) return { intensity: "cinematic", patterns: ["section reveal sequencing", "SVG line-draw accents", "mouse/parallax depth layers", "FLIP-style card transitions"], fallback: MOTION_FALLBACK };
  return { intensity: "expressive", patterns: ["hero entrance sequence", "staggered feature cards", "soft parallax background", "CTA hover physics"], fallback: MOTION_FALLBACK };
}

export const SECTIONS_BY_KIND: Readonly<Record<WebsiteKind, readonly string[]>> = {
  landing: ["Hero with one decisive CTA", "Social proof strip", "Problem/solution section", "Feature bento", "Pricing or offer block", "FAQ", "Final CTA"],
  portfolio: ["Editorial hero", "Selected work grid", "Case-study detail cards", "Process section", "About/profile panel", "Contact CTA"],
  redesign: ["Existing-brand audit", "Before/after priority map", "Preserved content blocks", "Replacement component set", "Migration checklist"],
  app: ["Shell navigation", "Command/search surface", "Role-aware dashboard", "Empty/loading/error states", "Settings and account panels"],
  ecommerce: ["Product hero", "Category tiles", "Product cards", "Trust/returns strip", "Checkout-intent CTA", "Support FAQ"],
};

export const QUALITY_GATES: readonly string[] = [
  "No generic AI gradient unless explicitly requested.",
  "Every generated page needs empty/loading/error states when interactive.",
  "Use real semantic headings, labels, keyboard focus, and contrast-safe colors.",
  "Motion must have a reduced-motion fallback.",
  "Do not copy reference UI; rebuild the intent in Zemra-native components.",
];

export const REFERENCE_INFLUENCES: readonly string[] = [
  "Owned component code: recipes live in the project, not behind a package.",
  "Natural-language UI generation: the brief becomes a component specification.",
  "A design read with dials and anti-default gates before any styling.",
  "Timeline sequencing done with native CSS or SVG unless the project installs GSAP.",
];

export interface WebsiteBlueprint {
  designRead: DesignRead;
  dials: DesignDials;
  motion: MotionPlan;
  designSystem: DesignSystem;
  componentRecipes: string[];
  palette: string[];
  qualityGates: string[];
  referenceInfluences: string[];
}

export function buildWebsiteBlueprint(prompt: string): WebsiteBlueprint {
  const designRead = inferDesignRead(prompt);
  const dials = inferDesignDials(prompt);
  const palette =
    designRead.system === "trust-first"
      ? ["ink", "paper", "trust-accent", "success", "warning"]
      : designRead.system === "experimental-motion"
        ? ["deep-ink", "electric-accent", "soft-white", "signal-gold", "depth-shadow"]
        : ["zem-ink", "zem-gray", "soft-surface", "brand-accent", "focus-ring"];
  return {
    designRead,
    dials,
    motion: buildMotionPlan(prompt, dials),
    designSystem: designSystem(designRead.system),
    componentRecipes: [...SECTIONS_BY_KIND[designRead.kind]],
    palette,
    qualityGates: [...QUALITY_GATES],
    referenceInfluences: [...REFERENCE_INFLUENCES],
  };
}
