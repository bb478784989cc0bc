// The fast local decision layer: which domain a spoken or typed command is
// for, whether its text is safe to act on, and how confident to be. Plain
// word patterns, so it answers in well under a millisecond.

export type Domain = "BLENDER_3D" | "PAINT_DRAW" | "SYSTEM_APP" | "WORKSPACE_AGENT" | "PRODUCT_STUDIO" | "AD_OPTIMIZER" | "CAMPAIGN_GROWTH";

interface Rule {
  domain: Domain;
  weight: number;
  patterns: RegExp[];
}

const RULES: readonly Rule[] = [
  { domain: "PAINT_DRAW", weight: 1.2, patterns: [/\bpaint\b/, /\bdraw(?:ing)?\b/, /\bsketch\b/, /\bgeeyi\b/, /\bbomma\b/, /బొమ్మ/, /గీయ/] },
  { domain: "BLENDER_3D", weight: 1.1, patterns: [/\bblender\b/, /\b3d\b/, /\bmodel(?:ling)?\b/, /\bmesh\b/, /\brender\b/, /\bshapecraft\b/] },
  { domain: "PRODUCT_STUDIO", weight: 1.15, patterns: [/\bproduct (?:photo|shot|studio)\b/, /\bpackshot\b/, /\bmockup\b/] },
  { domain: "AD_OPTIMIZER", weight: 1.2, patterns: [/\bads?\b/, /\badvert(?:isement|ising)?\b/, /\bcampaign budget\b/, /\bcpc\b/, /\broas\b/] },
  { domain: "CAMPAIGN_GROWTH", weight: 1.1, patterns: [/\bgrowth\b/, /\bfollowers\b/, /\bengagement\b/, /\bmarketing\b/, /\bcorvanta\b/] },
  { domain: "SYSTEM_APP", weight: 0.8, patterns: [/\bopen\b/, /\blaunch\b/, /\bstart\b/, /\b(?:chrome|firefox|terminal|calculator|files|settings|spotify|vlc)\b/] },
];

export function choice(input: string, _options: unknown = null, context: { activeDomain?: Domain } = {}): { selection: Domain; confidence: number; latencyMs: number } {
  const started = performance.now();
  const text = String(input ?? "").toLowerCase();
  const scores = new Map<Domain, number>();
  for (const rule of RULES) {
    const hits = rule.patterns.filter((p) => p.test(text)).length;
    if (hits) scores.set(rule.domain, (scores.get(rule.domain) ?? 0) + hits * rule.weight);
  }
  if (context.activeDomain) scores.set(context.activeDomain, (scores.get(context.activeDomain) ?? 0) + 0.3);
  let best: Domain = "WORKSPACE_AGENT";
  let top = 0;
  for (const [d, s] of scores) if (s > top) [best, top] = [d, s];
  return { selection: best, confidence: top > 0 ? Math.min(1, 0.5 + 0.25 * top) : 0.5, latencyMs: performance.now() - started };
}

const BLOCKED: ReadonlyArray<[RegExp, string]> = [
  [/\brm\s+-rf\b/, "rm -rf"],
  [/\bdel\s+\/f\b/, "del /f"],
  [/\bformat\s+[a-z]:/, "format <drive>:"],
  [/\bdrop\s+database\b/, "drop database"],
  [/\btruncate\s+table\b/, "truncate table"],
  [/\beval\s*\(/, "eval("],
  [/\bexec\s*\(/, "exec("],
  [/\bos\.system\b/, "os.system"],
  [/\bsubprocess\.popen\b/, "subprocess.popen"],
  [/\bshutil\.rmtree\b/, "shutil.rmtree"],
  [/\bdelete\s+all\b/, "delete all"],
  [/\bwipe\s+disk\b/, "wipe disk"],
  [/\bkill\s+-9\s+1\b/, "kill -9 1"],
];
const CONFIRM = [/\bsudo\b/, /\badmin\b/, /\breg\s+delete\b/, /\bdel\b/, /\brmdir\b/];

export function rido(input: string, _action?: unknown): { allowed: boolean; reason: string; risk: "high" | "low" | "none" } {
  const text = String(input ?? "").toLowerCase();
  const hit = BLOCKED.find(([p]) => p.test(text));
  if (hit) return { allowed: false, reason: `Blocked by Rido Safety Gate: matched dangerous pattern '${hit[1]}'`, risk: "high" };
  if (CONFIRM.some((p) => p.test(text))) return { allowed: false, reason: "Requires explicit user confirmation for elevated system actions", risk: "low" };
  return { allowed: true, reason: "safe", risk: "none" };
}

export function score(input: string, context: { voiceActive?: boolean } = {}): number {
  const text = String(input ?? "").toLowerCase();
  let s = 0.5;
  if (text.length >= 4 && text.length <= 120) s += 0.2;
  s += 0.15 * RULES.filter((r) => r.patterns.some((p) => p.test(text))).length;
  if (context.voiceActive) s += 0.1;
  return Math.min(1, s);
}

export function triageIntent(input: string, context: { activeDomain?: Domain } = {}) {
  const started = performance.now();
  const pick = choice(input, null, context);
  const gate = rido(input);
  return { domain: pick.selection, confidence: pick.confidence, isSafe: gate.allowed, risk: gate.risk, reason: gate.reason, latencyMs: performance.now() - started };
}
