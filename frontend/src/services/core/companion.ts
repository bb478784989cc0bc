// Plans of two companion panels: the voice console (how clear and how
// risky a spoken command is) and the security guard (which stages a
// validation would run, what a quick static look at the scope text finds,
// and which stages wait for the owner). Both only plan; nothing here runs
// a probe or a command.
import { words } from "./commands";

// ---- voice console -------------------------------------------------------------------

export const DEFAULT_VOICE_COMMAND = "Elvy summarize company health and show approvals";

export interface VoiceProfile {
  wakeName: string;
  greeting: string;
  gender: string;
  age: string;
  pitch: string;
  style: string;
  accent: string;
}

const PICK = {
  gender: ["female", "male", "neutral"],
  age: ["young adult", "middle-aged", "elderly", "teenager", "child"],
  pitch: ["low", "moderate", "high pitch"],
  style: ["clear", "calm", "energetic", "whisper", "executive"],
  accent: ["indian", "american", "british", "neutral accent"],
} as const;

const DEFAULTS: VoiceProfile = { wakeName: "ELVY", greeting: "Cheppandi boss.", gender: "female", age: "young adult", pitch: "moderate pitch", style: "executive", accent: "indian accent" };

export function normalizeVoiceProfile(p: Partial<VoiceProfile> = {}): VoiceProfile {
  const one = (key: keyof typeof PICK, fallback: string) => {
    const v = String(p[key] ?? "").trim().toLowerCase();
    return (PICK[key] as readonly string[]).includes(v) ? v : fallback;
  };
  return {
    wakeName: String(p.wakeName ?? "").trim() || DEFAULTS.wakeName,
    greeting: String(p.greeting ?? "").trim() || DEFAULTS.greeting,
    gender: one("gender", DEFAULTS.gender),
    age: one("age", DEFAULTS.age),
    pitch: one("pitch", DEFAULTS.pitch),
    style: one("style", DEFAULTS.style),
    accent: one("accent", DEFAULTS.accent),
  };
}

const ACTION = words("open", "show", "create", "make", "generate", "draft", "write", "plan", "scan", "audit", "index", "remember", "summarize", "brief", "status", "health", "run");
const RISKY = words("pay", "payment", "delete", "remove", "trade", "publish", "send", "contract", "hire", "fire", "exploit");

export function voiceLanguageSignals(text: string): string[] {
  const out: string[] = [];
  if (/[\u0C00-\u0C7F]/.test(text)) out.push("Telugu");
  if (/[\u0900-\u097F]/.test(text)) out.push("Hindi/Devanagari");
  if (/[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]/.test(text)) out.push("CJK");
  if (/[\u0590-\u05FF\u0600-\u06FF]/.test(text)) out.push("RTL");
  if (/[A-Za-z]/.test(text)) out.push("English/Latin");
  return out;
}

export function voiceIntent(text: string): string {
  if (words("scan", "security", "vulnerability", "pentest", "audit").test(text)) return "security";
  if (words("index", "memory", "remember", "find", "impact", "trace").test(text)) return "memory";
  if (words("summarize", "brief", "status", "health").test(text)) return "briefing";
  if (words("create", "make", "generate", "draft", "write", "plan").test(text)) return "creation";
  if (words("open", "launch", "show").test(text)) return "navigation";
  return "assistant";
}

export function buildVoiceConsolePlan(command: string, profile: Partial<VoiceProfile> = {}) {
  const p = normalizeVoiceProfile(profile);
  const text = String(command ?? "").trim() || DEFAULT_VOICE_COMMAND;
  const signals = voiceLanguageSignals(text);
  const risky = RISKY.test(text);
  const wake = words(p.wakeName.toLowerCase()).test(text.toLowerCase());
  const clarity = Math.max(0, Math.min(100, 45 + (wake ? 18 : -8) + (ACTION.test(text) ? 18 : -12) + (signals.length ? 8 : -4) + (text.split(/\s+/).length >= 4 ? 8 : -8) - (risky ? 10 : 0)));
  return {
    command: text,
    profile: p,
    intent: voiceIntent(text),
    signals,
    clarity,
    status: clarity >= 72 ? "ready" : clarity >= 52 ? "needs-confirmation" : "needs-rewrite",
    risky,
    routes: ["Wake overlay", "Intent router", "Mixed-language handling", risky ? "Risk gate: Owner confirmation required" : "Risk gate"],
    voiceDesign: [p.gender, p.age, p.pitch, p.accent, p.style].join(", "),
  };
}

// ---- security guard ------------------------------------------------------------------

export type GuardMode = "quick" | "standard" | "deep";

export const GUARD_MODES: Readonly<Record<GuardMode, { label: string; time: string; depth: number; purpose: string; riskClass: string }>> = {
  quick: { label: "Quick", time: "minutes", depth: 1, purpose: "PR smoke and hygiene", riskClass: "safe_static_triage" },
  standard: { label: "Standard", time: "30-60 minutes", depth: 2, purpose: "release validation", riskClass: "controlled_dynamic_probe" },
  deep: { label: "Deep", time: "1-4 hours", depth: 3, purpose: "pre-production audit", riskClass: "high_security_validation" },
};

interface Rule {
  id: string;
  severity: "high" | "medium" | "low";
  re: RegExp;
}

export const SCAN_RULES: readonly Rule[] = [
  { id: "hardcoded_secret", severity: "high", re: /(?:api[_ -]?key|secret|password|passwd|token|access[_ -]?key)\s*[:=]\s*["'`][A-Za-z0-9_\-./+]{8,}["'`]/gi },
  { id: "private_key_block", severity: "high", re: /-----BEGIN (?:(?:RSA|EC|OPENSSH|DSA|PGP) )?PRIVATE KEY(?: BLOCK)?-----/g },
  { id: "eval_usage", severity: "medium", re: /\beval\s*\(|new\s+Function\s*\(/g },
  { id: "sql_concat", severity: "high", re: /\b(?:SELECT|INSERT|UPDATE|DELETE)\b[^;]*?(?:\+|\$\{)[^;]*?\b(?:FROM|WHERE|INTO|SET)\b/gi },
  { id: "tls_disabled", severity: "high", re: /rejectUnauthorized\s*:\s*false|NODE_TLS_REJECT_UNAUTHORIZED\s*=?\s*["']?0/g },
  { id: "shell_exec_concat", severity: "high", re: /\b(?:exec|execSync|spawn)\s*\(\s*(?:`[^`]*\$\{|["'][^"']*["']\s*\+)/g },
  { id: "wildcard_cors", severity: "medium", re: /Access-Control-Allow-Origin["']?\s*[:,]\s*["']\*["']/gi },
  { id: "dangerous_html", severity: "medium", re: /dangerouslySetInnerHTML|\.innerHTML\s*=/g },
  { id: "insecure_http", severity: "low", re: /\bhttp:\/\/(?!localhost\b|127\.0\.0\.1\b)[^\s"'`)]+/gi },
];

export interface Finding {
  id: string;
  severity: "high" | "medium" | "low";
  count: number;
  sample: string;
}

export function scanScopeText(text: string): Finding[] {
  const t = String(text ?? "");
  if (!(t.length > 24 || /[{};=]/.test(t))) return [];
  const order = { high: 0, medium: 1, low: 2 };
  return SCAN_RULES.map((r) => {
    const m = [...t.matchAll(r.re)];
    return m.length ? { id: r.id, severity: r.severity, count: m.length, sample: m[0][0].slice(0, 80) } : null;
  })
    .filter((f): f is Finding => !!f)
    .sort((a, b) => order[a.severity] - order[b.severity]);
}

export function buildSecurityGuardPlan(scope: string, mode: GuardMode = "quick") {
  const m = GUARD_MODES[mode] ?? GUARD_MODES.quick;
  const text = String(scope ?? "").trim() || "current workspace";
  const findings = scanScopeText(text);
  const high = findings.some((f) => f.severity === "high");
  const stages = [
    { id: "scope_lock", label: "Scope lock", state: "ready" },
    { id: "static_triage", label: "Static triage", state: high ? "warn" : "ready" },
    { id: "attack_surface", label: "Attack surface map", state: "ready" },
    { id: "dynamic_probe", label: "Dynamic probe", state: m.depth >= 2 ? "approval_required" : "held" },
    { id: "exploit_validation", label: "Exploit validation", state: m.depth >= 3 ? "approval_required" : "held" },
    { id: "fix_plan", label: "Fix plan + report", state: "ready" },
  ];
  const needsApproval = stages.some((s) => s.state === "approval_required");
  return { mode, ...m, scope: text, findings, stages, exploitAutonomy: false, needsApproval, runMode: needsApproval ? "safe_execute" : "recommend" } as const;
}
