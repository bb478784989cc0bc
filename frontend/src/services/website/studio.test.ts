import { describe, expect, it } from "vitest";
import { inferDesignDials, inferDesignRead, isWebsiteBuildPrompt } from "./design";
import {
  auditWebsiteSource,
  briefFromVoice,
  DEFAULT_BRIEF,
  buildMotionCss,
  buildWebsiteQuestionnaire,
  buildWebsiteStarterFiles,
  buildWebsiteStudioPlan,
  normalizeStudioKind,
  selectComponentRecipes,
} from "./studio";

describe("website request", () => {
  it.each([
    ["a website for my bakery", true],
    ["my web app", true],
    ["a saas page", true],
    ["websites", false], // whole words only
    ["campsite booking", false],
    ["a CRM", false],
  ])("%s → %s", (prompt, yes) => {
    expect(isWebsiteBuildPrompt(prompt)).toBe(yes);
  });
});

describe("design read and dials", () => {
  it.each([
    ["a landing page", "landing", "site visitors", "modern conversion-focused", "zem-ui-native", [7, 6, 4]],
    ["my portfolio site", "portfolio", "hiring managers and clients", "editorial and personal", "premium-editorial", [8, 7, 3]],
    ["redesign our legal firm site", "redesign", "site visitors", "trust-first and restrained", "trust-first", [4, 2, 5]],
    ["a playful agency homepage", "landing", "site visitors", "expressive and kinetic", "experimental-motion", [9, 8, 4]],
    ["an enterprise admin dashboard site", "app", "business decision-makers", "modern conversion-focused", "enterprise-accessible", [7, 6, 4]],
    ["premium shop for customers", "ecommerce", "customers", "premium brand-led", "premium-editorial", [7, 6, 3]],
    ["a minimal clean website", "landing", "site visitors", "minimal and calm", "zem-ui-native", [5, 3, 3]],
  ])("%s", (prompt, kind, audience, vibe, system, [variance, motion, density]) => {
    const read = inferDesignRead(prompt);
    expect([read.kind, read.audience, read.vibe, read.system]).toEqual([kind, audience, vibe, system]);
    expect(inferDesignDials(prompt)).toEqual({ variance, motion, density });
  });

  it("the sentence names kind, audience, tone and system label", () => {
    expect(inferDesignRead("a landing page").sentence).toBe("Reading this as: landing website for site visitors, with a modern conversion-focused language, leaning toward Zem UI Native.");
  });
});

describe("studio recipes and questionnaire", () => {
  it.each([
    ["website-business", "business"],
    ["landing-page", "landing"],
    ["redesign", "landing"],
    ["ecommerce", "ecommerce"],
    [undefined, "landing"],
  ])("kind %s → %s", (kind, out) => {
    expect(normalizeStudioKind(kind)).toBe(out);
  });

  it.each([
    ["a landing page with pricing", "landing", ["hero_command", "proof_strip", "feature_bento", "offer_panel", "faq_stack", "final_cta", "pricing_decider"]],
    ["client reviews and a photo gallery", "app", ["shell_nav", "stateful_dashboard", "command_palette", "settings_panel", "testimonial_wall", "media_gallery"]],
    ["redesign it", "redesign", ["hero_command", "proof_strip", "feature_bento", "offer_panel", "faq_stack", "final_cta"]],
  ])("%s (%s)", (prompt, kind, ids) => {
    expect(selectComponentRecipes({ prompt, kind }).map((r) => r.id)).toEqual(ids);
  });

  it.each([
    ["book a demo", {}, "goal", "Book a demo or call"],
    ["a site", { goal: "  Sell   more  " }, "goal", "Sell more"],
    ["our logo and photos", {}, "assets", "Use supplied brand/image assets and keep generated placeholders replaceable."],
    ["a site", { kind: "business" }, "goal", "Build trust and create qualified enquiries"],
  ])("%s %j answers %s", (prompt, answers, id, answer) => {
    expect(buildWebsiteQuestionnaire(prompt, answers).find((q) => q.id === id)!.answer).toBe(answer);
  });
});

describe("taste audit", () => {
  const good = buildWebsiteStarterFiles({ prompt: "a landing page" }).files;
  const base = { prompt: "a landing page", appJsx: good.appJsx, indexCss: good.indexCss, motionCss: good.motionCss };

  it("the starter files and the probe of a neutral brief are ship-ready", () => {
    expect(auditWebsiteSource(base)).toMatchObject({ score: 100, grade: "ship-ready" });
    expect(buildWebsiteStudioPlan("a landing page for my studio").audit).toMatchObject({ score: 100, grade: "ship-ready", failures: [] });
  });

  it.each([
    ["semantic_structure", { appJsx: "<div><button>go</button></div>" }],
    ["owned_component_language", { indexCss: "/* copied from shadcn/ui */" }],
    ["motion_hooks", { appJsx: "<main><section><h1>x</h1><button/></section></main>", motionCss: "@media (prefers-reduced-motion: reduce) {}", indexCss: "--bg: 1; @media (max-width: 1px) {}" }],
    ["reduced_motion", { motionCss: "@keyframes a {}" }],
    ["agent_neutral_palette", { indexCss: `${good.indexCss} .x { color: #3b82f6 }` }],
    ["no_lorem_todos", { appJsx: `${good.appJsx}\n// TODO: copy` }],
    ["palette_tokens", { theme: { ink: "#000" } }],
  ])("%s fails", (name, patch) => {
    const audit = auditWebsiteSource({ ...base, ...patch });
    expect(audit.failures.map((f) => f.name)).toContain(name);
    expect(audit.score).toBeLessThan(100);
  });

  it("a blue brief may use blue", () => {
    expect(auditWebsiteSource({ ...base, prompt: "a neon blue site", indexCss: `${good.indexCss} .x { color: #3b82f6 }` }).failures).toEqual([]);
  });
});

describe("motion CSS", () => {
  it("names the presets, keys rules on data-motion and has the reduced-motion block", () => {
    const plan = buildWebsiteStudioPlan("a landing page");
    const css = buildMotionCss(plan.motionRuntime);
    expect(css).toContain("Presets: Hero Rise, Soft Stagger, Card Orbit, Panel Focus, Line Draw, CTA Pulse");
    expect(buildMotionCss(null)).toContain("Presets: Hero Rise, Soft Stagger, Panel Focus");
    expect(css).toMatch(/@media \(prefers-reduced-motion: reduce\)[\s\S]*\[data-motion\][\s\S]*opacity: 1/);
  });

  it("a brief cannot close the header comment", () => {
    const css = buildMotionCss({ presets: [{ id: "x", label: "*/ body { display: none } /*", trigger: "", steps: [] }] });
    expect(css.indexOf("*/")).toBe(css.indexOf("Reduced-motion path keeps content fully visible. */") + "Reduced-motion path keeps content fully visible. ".length);
  });
});

describe("a spoken website command as a brief", () => {
  it.each([
    ["/core build a website studio for my bakery with pricing", "a for my bakery with pricing"],
    ["open the landing page", "the landing page"],
    ["make ui", DEFAULT_BRIEF], // too short once the command words go
    ["summarize the sales pipeline", null], // not about a site
    ["guidance notes", null], // "ui" only as a whole word
  ])("%j → %j", (text, brief) => {
    expect(briefFromVoice(text)).toBe(brief);
  });
});
