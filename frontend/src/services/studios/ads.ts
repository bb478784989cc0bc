// The ads studio: an advertising plan with its readiness audit, budget,
// creative pack and monitoring, all held behind approval gates. Launching is
// a draft until the owner approves; publishing asks the approval service and
// reports success only when the ad network answered with a 2xx status.
import { awaitApproval } from "../approvals";
import { keyTransportAllowed } from "../auth/keys";
import { AD_PLATFORMS, allocateAdBudget, detectAdPlatforms, parseAdBudget, type AdPlatform } from "../orchestration/catalogues";
import { allGatesApprovedCondition, slugify, titleCase, type ApprovalGate, projectLibrary, type ProjectLibrary } from "./common";
import { makeHandoff, sendToCanvas, type WorkflowHandoff } from "./handoff";

export const ADS_LIBRARY_KEY = "zemra.elvyAdsStudio.projects.v1";
export const ADS_LIBRARY_LIMIT = 12;
export const ADS_PUBLISH_TIMEOUT_MS = 20_000;

export const OBJECTIVES: Record<string, string> = {
  lead_generation: "Lead generation",
  sales: "Sales / ROAS",
  app_installs: "App installs",
  awareness: "Awareness",
  qualified_growth: "Qualified growth",
};
export const CURRENCIES = ["INR", "USD", "EUR", "GBP"] as const;
export const platformOptions = () => AD_PLATFORMS.map((p) => ({ id: p.id, label: p.label }));

const FORMATS: Record<string, string[]> = {
  search: ["responsive search ad", "sitelinks", "call extension", "lead form"],
  social: ["reel", "carousel", "story", "lead form"],
  video: ["in-stream", "shorts", "bumper"],
  b2b: ["sponsored content", "lead gen form", "message ad"],
  short_video: ["in-feed video", "spark ad", "top view"],
};

// [id, label, weight, words that pass it]
const CHECKS: Array<[string, string, number, RegExp]> = [
  ["objective", "Objective", 15, /\b(?:lead|leads|enquir|inquir|booking|call|demo|sale|sales|revenue|purchase|order|roas|install|download|awareness|brand|reach|growth)/i],
  ["audience", "Audience", 12, /\b(?:audience|customers?|buyers?|owners?|parents|students|women|men|professionals|families|age|aged|in [A-Z][a-z]+|city|local)\b/],
  ["offer", "Offer", 12, /\b(?:offer|discount|%|off|free|trial|price|pricing|deal|coupon|launch)\b/i],
  ["landing", "Landing page", 10, /\b(?:https?:\/\/|landing|website|site|page|url)\b/i],
  ["budget", "Budget", 14, /\d/],
  ["conversion_tracking", "Conversion tracking", 15, /\b(?:pixel|tracking|conversion|ga4|analytics|utm|capi|tag manager)\b/i],
  ["creative", "Creative", 10, /\b(?:video|image|creative|reel|copy|banner|photo|ugc)\b/i],
  ["guardrails", "Guardrails", 12, /\b(?:approval|approve|cap|limit|guardrail|max|pause|stop loss|ceiling)\b/i],
];

export function detectObjective(brief: string): string {
  const t = brief.toLowerCase();
  if (/\b(?:lead|leads|enquiry|inquiry|booking|call|demo)\b/.test(t)) return "lead_generation";
  if (/\b(?:sale|sales|revenue|purchase|order|roas)\b/.test(t)) return "sales";
  if (/\b(?:install|app download)\b/.test(t)) return "app_installs";
  if (/\b(?:awareness|brand|reach)\b/.test(t)) return "awareness";
  return "qualified_growth";
}

export interface AdsPlan {
  readiness: { score: number; grade: string; checks: Array<{ id: string; label: string; weight: number; passed: boolean; suggestion: string }> };
  budget: { total: number; currency: string; reservePercent: 12; reserve: number; allocation: Array<{ id: string; label: string; amount: number }>; automaticSpendMovement: false };
  measurement: { primaryMetrics: Array<{ platform: string; metric: string }>; events: string[] };
  creativePack: { angles: string[]; copyVariants: string[]; visualBriefs: string[] };
  gates: Array<{ id: string; label: string; risk: string }>;
  safeAutopilot: { allowed: string[]; needsApproval: string[] };
  liveExternalExecution: false;
}

function gradeOf(score: number): string {
  if (score >= 86) return "launch-draft ready";
  if (score >= 65) return "planning ready";
  if (score >= 40) return "needs tracking/offer detail";
  return "intake incomplete";
}

export function buildAdsPlan(brief: string, platforms: AdPlatform[], total: number, currency: string): AdsPlan {
  const checks = CHECKS.map(([id, label, weight, re]) => {
    const passed = re.test(brief);
    return { id, label, weight, passed, suggestion: passed ? "" : `Add ${label.toLowerCase()} before live launch.` };
  });
  const score = checks.filter((c) => c.passed).reduce((s, c) => s + c.weight, 0);
  const reserve = Math.round(total * 0.12);
  const allocation = allocateAdBudget(total - reserve, platforms).map((a) => ({ ...a, label: AD_PLATFORMS.find((p) => p.id === a.id)?.label ?? a.id }));
  const topic = titleCase(brief, 6) || "the offer";
  return {
    readiness: { score, grade: gradeOf(score), checks },
    budget: { total, currency, reservePercent: 12, reserve, allocation, automaticSpendMovement: false },
    measurement: { primaryMetrics: platforms.map((p) => ({ platform: p.id, metric: p.metric })), events: ["page_view", "lead", "purchase"] },
    creativePack: {
      angles: [`Problem → solution for ${topic}`, "Social proof and results", "Offer with a clear deadline"],
      copyVariants: [`${topic}: see how it works.`, `Why people switch to ${topic}.`, `${topic} — start today.`],
      visualBriefs: ["Product in use, first 2 seconds carry the hook", "Before / after split frame", "Founder or customer to camera"],
    },
    gates: [
      { id: "tracking", label: "Tracking verified", risk: "Spend without conversion tracking cannot be judged." },
      { id: "policy", label: "Ad policy review", risk: "Disapproved ads can suspend the account." },
      { id: "budget", label: "Budget approval", risk: "Live spend moves real money." },
      { id: "rollback", label: "Rollback plan", risk: "A bad launch needs a way back." },
    ],
    safeAutopilot: { allowed: ["audit", "plan", "draft copy", "monitor", "report"], needsApproval: ["launch", "budget changes", "new campaigns", "publishing"] },
    liveExternalExecution: false,
  };
}

export interface AdsProject {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  brief: string;
  objective: string;
  currency: string;
  monthlyBudget: number;
  platformIds: string[];
  plan: AdsPlan;
  auditFindings: Array<{ id: string; label: string; severity: "informational" | "high" | "medium"; note: string }>;
  monitoringChecks: Array<{ id: string; label: string; cadence: string; threshold: string; status?: string }>;
  launchDraft: { mutationMode: "draft_only"; externalExecution: false; blockedUntilApproval: true; campaigns: Array<{ name: string; platform: string; objective: string; formats: string[]; guardrails: string[] }> };
  approvals: ApprovalGate[];
}

export interface AdsInput {
  brief?: string;
  platforms?: string[];
  monthlyBudget?: number;
  currency?: string;
  objective?: string;
  title?: string;
}

function build(input: AdsInput, keep?: Pick<AdsProject, "id" | "createdAt">, now = new Date()): AdsProject {
  const brief = String(input.brief ?? "").trim() || "Launch a lead generation campaign.";
  const detected = parseAdBudget(brief);
  const platforms = input.platforms?.length ? AD_PLATFORMS.filter((p) => input.platforms!.includes(p.id)) : detectAdPlatforms(brief);
  const total = Number.isFinite(input.monthlyBudget) && (input.monthlyBudget as number) > 0 ? Math.round(input.monthlyBudget as number) : detected.amount;
  const currency = CURRENCIES.includes(input.currency as never) ? (input.currency as string) : detected.currency;
  const objective = OBJECTIVES[input.objective ?? ""] ? (input.objective as string) : detectObjective(brief);
  const plan = buildAdsPlan(brief, platforms, total, currency);
  const title = input.title?.trim() || titleCase(brief.replace(/[^\p{L}\p{N}\s]/gu, " "), 8) || "Ads Campaign";
  const approvals: ApprovalGate[] = plan.gates.map((g, i) => ({
    id: g.id,
    label: g.label,
    reason: g.risk,
    status: i === 0 && plan.readiness.score >= 80 ? "approved" : "pending",
    approvedAt: i === 0 && plan.readiness.score >= 80 ? now.toISOString() : null,
  }));
  const conversion = plan.readiness.checks.find((c) => c.id === "conversion_tracking")!;
  return {
    id: keep?.id ?? `ads-${now.getTime()}-${slugify(title, 52)}`,
    title,
    createdAt: keep?.createdAt ?? now.toISOString(),
    updatedAt: now.toISOString(),
    brief,
    objective,
    currency,
    monthlyBudget: total,
    platformIds: platforms.map((p) => p.id),
    plan,
    auditFindings: plan.readiness.checks.map((c) => ({ id: c.id, label: c.label, severity: c.passed ? "informational" : c.weight >= 14 ? "high" : "medium", note: c.passed ? `${c.label} is in the brief.` : c.suggestion })),
    monitoringChecks: [
      { id: "pacing", label: "Spend pacing", cadence: "daily", threshold: "±18% from plan" },
      { id: "tracking", label: "Conversion tracking", cadence: "daily", threshold: "zero conversion anomaly", status: conversion.passed ? "ready" : "needs_setup" },
      { id: "creative_fatigue", label: "Creative fatigue", cadence: "2x weekly", threshold: "CTR drop or frequency spike" },
      { id: "policy", label: "Policy/rejection watch", cadence: "daily", threshold: "any disapproval" },
    ],
    launchDraft: {
      mutationMode: "draft_only",
      externalExecution: false,
      blockedUntilApproval: true,
      campaigns: platforms.map((p) => ({ name: `${title} - ${p.label}`, platform: p.id, objective, formats: (FORMATS[p.segment] ?? ["standard placement", "video", "image"]).slice(0, 3), guardrails: ["daily cap at plan", "pause on zero conversions for 48 h", "owner approval before any change"] })),
    },
    approvals,
  };
}

export function createAdsProject(input: string | AdsInput, now = new Date()): AdsProject {
  return build(typeof input === "string" ? { brief: input } : input, undefined, now);
}

export function rebuildAdsProject(project: AdsProject, patch: AdsInput, now = new Date()): AdsProject {
  const next = build({ brief: project.brief, platforms: project.platformIds, monthlyBudget: project.monthlyBudget, currency: project.currency, objective: project.objective, title: project.title, ...patch }, project, now);
  // Gates already approved stay approved.
  next.approvals = next.approvals.map((g) => project.approvals.find((o) => o.id === g.id && o.status === "approved") ?? g);
  return next;
}

export function approveAdsGate(project: AdsProject, gateId: string, now = new Date()): AdsProject {
  return { ...project, updatedAt: now.toISOString(), approvals: project.approvals.map((g) => (g.id === gateId && g.status !== "approved" ? { ...g, status: "approved", approvedAt: now.toISOString() } : g)) };
}

export const allAdsGatesApproved = (p: AdsProject) => p.approvals.length > 0 && p.approvals.every((g) => g.status === "approved");

export function summarizeAdsProject(p: AdsProject | null): string {
  if (!p) return "No campaign loaded.";
  const names = p.platformIds.map((id) => AD_PLATFORMS.find((x) => x.id === id)?.label ?? id).join(", ");
  return `${p.plan.readiness.score}% readiness · ${names} · ${p.currency} ${p.monthlyBudget.toLocaleString("en-US")} draft budget · live launch blocked until approval.`;
}

export function createAdsExportManifest(p: AdsProject) {
  return {
    version: "zemra-ads-export-v1",
    source: "elvy-ads-studio",
    project: { id: p.id, title: p.title, brief: p.brief, objective: p.objective, currency: p.currency, monthlyBudget: p.monthlyBudget, platformIds: p.platformIds, createdAt: p.createdAt, updatedAt: p.updatedAt },
    readiness: p.plan.readiness,
    budgetPlan: p.plan.budget,
    measurementPlan: p.plan.measurement,
    creativePack: p.plan.creativePack,
    launchDraft: p.launchDraft,
    monitoring: p.monitoringChecks,
    audit: p.auditFindings,
    approvals: p.approvals,
    safeAutopilot: p.plan.safeAutopilot,
  };
}

// The rooms' downloads: file name and Markdown text.
export function adsRoomExports(p: AdsProject): Array<{ file: string; text: string }> {
  const slug = slugify(p.title, 52);
  const md = (title: string, lines: string[]) => [`# ${title}: ${p.title}`, "", ...lines, ""].join("\n");
  return [
    { file: `${slug}-readiness-audit.md`, text: md("Readiness audit", [`Score: ${p.plan.readiness.score} (${p.plan.readiness.grade})`, "", ...p.auditFindings.map((f) => `- [${f.severity}] ${f.label}: ${f.note}`)]) },
    { file: `${slug}-budget-allocation.md`, text: md("Budget allocation", [`Total: ${p.currency} ${p.monthlyBudget}; reserve 12%: ${p.plan.budget.reserve}`, "", ...p.plan.budget.allocation.map((a) => `- ${a.label}: ${p.currency} ${a.amount}`)]) },
    { file: `${slug}-creative-copy.md`, text: md("Creative copy", ["## Angles", ...p.plan.creativePack.angles.map((a) => `- ${a}`), "", "## Copy", ...p.plan.creativePack.copyVariants.map((a) => `- ${a}`), "", "## Visual briefs", ...p.plan.creativePack.visualBriefs.map((a) => `- ${a}`)]) },
    { file: `${slug}-monitoring-plan.md`, text: md("Monitoring plan", p.monitoringChecks.map((m) => `- ${m.label} (${m.cadence}): ${m.threshold}`)) },
    { file: `${slug}-export-manifest.json`, text: JSON.stringify(createAdsExportManifest(p), null, 2) },
  ];
}

// ---- library ------------------------------------------------------------------------------------

export type AdsLibrary = ProjectLibrary<AdsProject>;
const projects = projectLibrary<AdsProject>(ADS_LIBRARY_KEY, ADS_LIBRARY_LIMIT);
export const saveAdsProject = projects.save;
export const getActiveAdsProject = projects.active;

// ---- the workflow ---------------------------------------------------------------------------------

export function createAdsRudoHandoff(p: AdsProject, now = new Date()): WorkflowHandoff {
  saveAdsProject(p);
  const n = (id: string, typeId: string, label: string, x: number, y: number, config: Record<string, unknown> = {}) => ({ id, typeId, type: typeId, label, x, y, config });
  const workflow = {
    workflowId: `rudo-ads-${now.getTime()}`,
    id: `rudo-ads-${now.getTime()}`,
    name: `Ads approval loop: ${p.title}`,
    source: "elvy-ads-studio",
    coreDepartmentId: "ads_studio",
    agentTemplateId: "paid_media_strategist",
    capabilityId: "paid_media_plan",
    manifest: createAdsExportManifest(p),
    nodes: [
      n("n1", "trigger-manual", "Campaign Review", 40, 150),
      n("n2", "ai-agent", "ELVY Ads Audit", 260, 150, { prompt: `Audit this ad plan and list what blocks a live launch: ${p.brief}` }),
      n("n3", "logic-if-else", "Approval Ready?", 480, 150, { condition: allGatesApprovedCondition(p.approvals), trueLabel: "All gates approved", falseLabel: "Waiting on approvals" }),
      n("n4", "pm-trello-card", "Owner Approval Card", 700, 80, { title: `Approve ads launch: ${p.title}`, list: "Approvals" }),
      n("n5", "data-sheets-append", "Campaign Audit Log", 920, 150, { range: "Ads Campaigns", joinStrategy: "any" }),
      n("n6", "pm-zemrabusiness-ads-campaign", "Create Real Campaign (Zemora Business)", 920, 40, {
        title: p.title,
        description: p.brief,
        placement: "home",
        bannerType: "sponsored",
        audience: "all",
        approvalRequired: true,
      }),
    ],
    edges: [
      { from: "n1", to: "n2" },
      { from: "n2", to: "n3" },
      { from: "n3", to: "n4", branch: "true" },
      { from: "n3", to: "n5", branch: "false" },
      { from: "n4", to: "n5" },
      { from: "n4", to: "n6" },
    ],
  };
  return makeHandoff("ads_handoff", "elvy-ads-studio", workflow, now);
}

export function sendAdsToRudo(p: AdsProject): WorkflowHandoff {
  const h = createAdsRudoHandoff(p);
  sendToCanvas(h, "elvy-ads-studio");
  return h;
}

// ---- publishing -----------------------------------------------------------------------------------

export interface PublishDeps {
  baseUrl: string;
  token?: string | null;
  fetchImpl?: typeof fetch;
  approve?: (p: AdsProject) => Promise<{ approved: boolean; reason: string }>;
  now?: () => Date;
}

export const NOT_APPROVED_GATES = "Approve every gate of this campaign before publishing it.";
export const NO_AD_NETWORK = "The Zemora Business ad network address is not set.";
export const NOT_SIGNED_IN_TO_PUBLISH = "Sign in to your Zemora account to publish campaigns to the Zemora Business ad network.";

// The account token goes only to an ad network on https or on this computer.
function adNetworkRefusal(base: string): string | null {
  if (keyTransportAllowed(base)) return null;
  let shown = base;
  try {
    shown = new URL(base).origin;
  } catch {
    // Shown as configured.
  }
  return `Campaigns are sent with your account's token only to an ad network on https or on this computer; ${shown} is neither.`;
}

async function askOwner(p: AdsProject) {
  const a = await awaitApproval({
    surface: "agent",
    tool: "ads:publish",
    action: "publish_campaign",
    preview: `Publish "${p.title}" to the Zemora Business ad network: ${p.currency} ${p.monthlyBudget} a month on ${p.platformIds.join(", ")}.`,
    reason: "Publishing a campaign can spend money.",
    args: { title: p.title, monthlyBudget: p.monthlyBudget, currency: p.currency, platformIds: p.platformIds },
    scope: `ads:publish:${p.id}`,
    ask: true,
  });
  return { approved: a.approved, reason: a.reason };
}

// The gates, the address and the signed-in account's token first; then the
// owner's approval; then the post, and success only for a 2xx answer.
export async function publishAdsCampaign(p: AdsProject, deps: PublishDeps): Promise<{ status: number; body: unknown }> {
  if (!allAdsGatesApproved(p)) throw new Error(NOT_APPROVED_GATES);
  const base = String(deps.baseUrl ?? "").trim().replace(/\/+$/, "");
  if (!/^https?:\/\//i.test(base)) throw new Error(NO_AD_NETWORK);
  const token = String(deps.token ?? "").trim();
  if (!token) throw new Error(NOT_SIGNED_IN_TO_PUBLISH);
  const refused = adNetworkRefusal(base);
  if (refused) throw new Error(refused);
  const answer = await (deps.approve ?? askOwner)(p);
  if (!answer.approved) throw new Error(`Publishing was not approved: ${answer.reason || "Denied."}`);
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ADS_PUBLISH_TIMEOUT_MS);
  let res: Response;
  try {
    res = await (deps.fetchImpl ?? fetch)(`${base}/api/ads/campaigns`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({
        title: p.title,
        brief: p.brief,
        objective: p.objective,
        monthlyBudget: p.monthlyBudget,
        currency: p.currency,
        platformIds: p.platformIds,
        manifest: createAdsExportManifest(p),
        publishedAt: (deps.now?.() ?? new Date()).toISOString(),
        source: "zemora-desktop",
      }),
      signal: ctl.signal,
      credentials: "omit",
      // A redirect is an answer that is not a 2xx, never followed.
      redirect: "manual",
    });
  } catch (e) {
    throw new Error(ctl.signal.aborted ? "The ad network did not answer within 20 seconds." : `Couldn't reach the ad network: ${e instanceof Error ? e.message : String(e)}`);
  } finally {
    clearTimeout(timer);
  }
  const text = await res.text().catch(() => "");
  let body: unknown = text;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    // Plain text answer.
  }
  if (res.status < 200 || res.status > 299) {
    const detail = body && typeof body === "object" && "error" in body ? String((body as { error: unknown }).error) : text.slice(0, 200);
    throw new Error(`The ad network refused the campaign (HTTP ${res.status})${detail ? `: ${detail}` : "."}`);
  }
  return { status: res.status, body };
}
