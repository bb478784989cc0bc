// General-purpose skills for people who are not developers: a hundred named
// tools, then generated "zem-<domain>-<action>" skills up to two thousand.
import type { SkillDefinition } from "./builtIns";

export const UNIVERSAL_TOTAL = 2000;

const NAMED: Record<string, string[]> = {
  content: [
    "reel-script", "youtube-script", "blog-post", "newsletter-issue", "podcast-outline", "caption-writer", "hook-generator", "thread-writer",
    "video-description", "story-outline", "headline-ideas", "content-calendar", "repurpose-content", "carousel-post", "script-polish",
    "interview-questions", "press-release", "product-description", "speech-writer", "poem-writer",
  ],
  business: [
    "business-plan", "pitch-deck", "swot-analysis", "pricing-strategy", "competitor-scan", "invoice-draft", "proposal-writer", "meeting-agenda",
    "meeting-minutes", "okr-planner", "sop-writer", "job-description", "hiring-scorecard", "customer-survey", "cold-email", "sales-script",
    "contract-summary", "budget-planner", "cash-flow", "risk-register",
  ],
  education: [
    "lesson-plan", "quiz-maker", "flashcards", "study-plan", "explain-simply", "essay-feedback", "rubric-maker", "homework-helper",
    "exam-revision", "concept-map", "reading-guide", "language-practice", "course-outline", "worksheet-maker", "lab-report",
  ],
  data: [
    "excel-formula", "sql-query", "chart-advisor", "data-cleaner", "pivot-helper", "kpi-dashboard", "survey-analysis", "csv-summary",
    "regex-builder", "data-dictionary", "trend-analysis", "ab-test-reader", "forecast-sheet", "sheet-automation", "report-builder",
  ],
  personal: [
    "meal-plan", "workout-plan", "travel-itinerary", "budget-tracker", "habit-tracker", "gift-ideas", "event-planner", "move-checklist",
    "resume-polish", "cover-letter", "interview-prep", "daily-planner", "reading-list", "home-organizer", "learning-path",
  ],
  marketing: [
    "growth-hack", "seo-brief", "ad-copy", "landing-copy", "email-sequence", "brand-voice", "persona-builder", "campaign-plan",
    "launch-plan", "referral-program", "influencer-brief", "social-audit", "keyword-ideas", "retention-plan", "funnel-audit",
  ],
};

const ACTIONS = (
  "write plan audit analyze summarize rewrite brainstorm optimize research outline generate compare score translate localize personalize " +
  "automate calculate forecast diagnose prioritize template checklist brief script review convert extract classify improve validate map " +
  "coach simulate document design strategy tracker report workflow launch monetize debug teach schedule publish measure segment pitch " +
  "negotiate onboard followup triage summarize-meeting risk-check benchmark roadmap estimate draft polish"
).split(" ");

const DOMAINS = (
  "creator youtube instagram tiktok podcast newsletter seo ads brand startup sales finance operations hiring legal support education " +
  "research student teacher data excel sql analytics dashboard product ux engineering security devops health fitness travel home events " +
  "career writing translation ecommerce community real-estate restaurant agency saas crm retail manufacturing hr tax insurance " +
  "customer-success project-management public-speaking resume interview grant fundraising local-business automation workflow"
).split(" ");

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function prompt(name: string, description: string, category: string) {
  return (args: string) =>
    [
      `# Zem Universal Tool: /${name}`,
      `Task: ${description}`,
      `Category: ${category}`,
      "User input:",
      args.trim() || "Use the current user request.",
      "",
      "Deliver a polished, ready-to-use result in plain language. Verify any fact that may have changed recently before relying on it.",
    ].join("\n");
}

function skill(name: string, description: string, group: string): SkillDefinition {
  return {
    name,
    icon: "⚡",
    category: "zem-tools",
    description,
    whenToUse: `Use for ${group} requests that match ${name}.`,
    allowedTools: ["Read", "Write", "Brief", "AskUser"],
    tokenBudget: 8000,
    getPrompt: prompt(name, description, group),
  };
}

// The universal skills, never taking a name that `taken` already holds.
export function universalSkills(taken: (name: string) => boolean): SkillDefinition[] {
  const out: SkillDefinition[] = [];
  const used = new Set<string>();
  const add = (s: SkillDefinition) => {
    if (taken(s.name) || used.has(s.name)) return;
    used.add(s.name);
    out.push(s);
  };
  for (const [group, names] of Object.entries(NAMED)) {
    for (const name of names) add(skill(name, `${cap(name.replace(/-/g, " "))} for ${group} work`, group));
  }
  outer: for (const action of ACTIONS) {
    for (const domain of DOMAINS) {
      if (out.length >= UNIVERSAL_TOTAL) break outer;
      add(skill(`zem-${domain}-${action}`, `${cap(action.replace(/-/g, " "))} ${domain.replace(/-/g, " ")} work with a practical Zemora workflow`, domain));
    }
  }
  return out;
}
