// Any answer an agent gives, turned into a structured work packet: the
// artifacts, sources, tasks, commands and sections it holds, its risk and
// the approvals that risk calls for. Everything here only reads the text;
// a command in a packet runs only from the user's click (see runPacketCommand).
import { routeInput, type ZemAgentRoute } from "./routing";

export type RiskLevel = "low" | "medium" | "high";

export interface ActionRisk {
  level: RiskLevel;
  approvalRequired: boolean;
  reasons: string[];
}

export interface AgentArtifact {
  id: string;
  title: string;
  type: string;
  language: string;
  path: string;
  content: string;
  previewable: boolean;
  source: "agent_output" | "fenced_block" | "zem_artifact_tag";
  metadata: Record<string, unknown>;
}

export interface AgentCitation {
  id: string;
  title: string;
  url: string;
  type: string;
  snippet: string;
}

export interface AgentTask {
  id: string;
  text: string;
  done: boolean;
  priority: "high" | "normal";
  source: "checkbox" | "directive" | "numbered_action" | "explicit";
  sourceLine: number;
  risk: ActionRisk;
  destination: string;
  capability: string;
  route: ZemAgentRoute;
}

export interface AgentCommand {
  id: string;
  command: string;
  source: "fenced_block" | "text_line";
  risk: ActionRisk;
  approvalRequired: boolean;
}

export interface AgentSection {
  id: string;
  title: string;
  kind: string;
  body: string;
  publicOnly: true;
}

export interface AgentHandoff {
  destination: string;
  capabilities: string[];
  taskIds: string[];
  taskCount: number;
}

export interface PacketApproval {
  id: string;
  type: string;
  target: string;
  reason: string;
  preview: string;
}

export interface ZemAgentWorkPacket {
  id: string;
  version: 1;
  agentId: "zemraagent";
  status: string;
  title: string;
  summary: string;
  text: string;
  artifacts: AgentArtifact[];
  citations: AgentCitation[];
  tasks: AgentTask[];
  commands: AgentCommand[];
  sections: AgentSection[];
  handoffs: AgentHandoff[];
  risk: ActionRisk;
  approvalsRequired: PacketApproval[];
  metrics: { artifactCount: number; citationCount: number; taskCount: number; commandCount: number; handoffCount: number };
  ui: { preferredTabs: string[] };
}

const HEX_BYTES = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, "0"));

// The FNV-1a offset basis as a signed 32-bit value: the same bits as
// 2166136261, but a hash that starts from a number above 2^31 is kept as a
// double through the hash loops, which then run markedly slower.
const FNV_OFFSET = 2166136261 | 0;

// FNV-1a over the UTF-16 code units of s[from, to), CRLF read as LF,
// continuing from h: a key made of several parts is hashed part by part
// instead of being joined into one string first. A CR at the end of a part
// stays, as it would before the next part's first character.
function fnv(h: number, s: string, from = 0, to = s.length): number {
  for (let i = from; i < to; i++) {
    const c = s.charCodeAt(i);
    if (c === 13 && i + 1 < to && s.charCodeAt(i + 1) === 10) continue;
    h = Math.imul(h ^ c, 16777619);
  }
  return h;
}

// A packet holds a hash per artifact, task and command; number-to-text
// conversion of a 32-bit value costs more than the hash of a short text.
const hashText = (h: number) => `zempkt-${HEX_BYTES[h >>> 24]}${HEX_BYTES[(h >>> 16) & 255]}${HEX_BYTES[(h >>> 8) & 255]}${HEX_BYTES[h & 255]}`;

// The same answer gets the same id on every platform.
export function stablePacketHash(text: string): string {
  return hashText(fnv(FNV_OFFSET, String(text ?? "")));
}

// stablePacketHash of "<prefix><n>|<text>" without building that string.
const keyedHash = (prefix: string, n: number | string, text: string) => hashText(fnv(fnv(fnv(fnv(FNV_OFFSET, prefix), String(n)), "|"), text));

// ---- risk ------------------------------------------------------------------------

const near = (a: string, b: string, n = 40) => `\\b(?:${a})\\b[^\\n]{0,${n}}\\b(?:${b})\\b|\\b(?:${b})\\b[^\\n]{0,${n}}\\b(?:${a})\\b`;

interface RiskRule {
  name: string;
  level: "high" | "medium";
  pattern: RegExp;
  // Every match of the rule holds one of these words at a word start.
  words: string[];
  // When every match also begins with one of the words: the pattern tried
  // only where such a word begins, instead of over the whole text.
  startingAtWord: RegExp | null;
  asks: boolean;
}

function rule(level: RiskRule["level"], name: string, pattern: RegExp, words: string[], { beginsWithWord = true, asks = level === "high" } = {}): RiskRule {
  const startingAtWord = beginsWithWord ? new RegExp(pattern.source, `${pattern.flags}y`) : null;
  return { name, level, pattern, words, startingAtWord, asks };
}

const RULES: RiskRule[] = [
  rule(
    "high",
    "destructive_file",
    /\brm\s+-[a-z]*(?:rf|fr)[a-z]*\b|\brm\s+-r\s+-f\b|\bremove-item\b[^\n]*-recurse|\bdel\s+\/[sfq]\b|\brmdir\s+\/s\b|\berase\s+\/[sfq]\b|\bgit\s+reset\s+--hard\b|\bgit\s+clean\s+-[a-z]*(?:fd|df)|\bformat\s+[a-z]:/i,
    ["rm", "remove-item", "del", "rmdir", "erase", "git", "format"],
  ),
  rule("high", "database_destructive", /\bdrop\s+(?:database|table)\b|\btruncate\s+table\b|\bdelete\s+from\s+[\w."`[\]]+\s*(?:;|$)/im, ["drop", "truncate", "delete"]),
  rule("high", "external_send", new RegExp(near("send|blast|publish|post", "email|emails|sms|whatsapp|customers?|clients?|public|production"), "i"), ["send", "blast", "publish", "post"], { beginsWithWord: false }),
  rule("high", "money_movement", /\b(?:charge|refund|withdraw|transfer|pay|payment|payout)\b|\binvoice\s+send\b/i, ["charge", "refund", "withdraw", "transfer", "pay", "invoice"]),
  rule("high", "legal_commitment", new RegExp(near("sign|execute|commit|file", "contracts?|legal|nda|agreements?|lawsuit|tax"), "i"), ["contract", "legal", "nda", "agreement", "lawsuit", "tax"], { beginsWithWord: false }),
  rule("high", "live_trading", /\blive\s+trad|\bplace\s+(?:an?\s+)?order\b|\bmarket\s+order\b|\b(?:buy|sell)\s+\d|\b(?:options?|futures)\s+trade/i, ["live", "place", "market", "buy", "sell", "option", "futures"]),
  rule("high", "identity_access", new RegExp(near("create|delete|disable|promote", "users?|admins?|super user|roles?|permissions?|tenants?"), "i"), ["create", "delete", "disable", "promote"], { beginsWithWord: false }),
  rule("high", "system_control", /\bshutdown\b|\breboot\b|\brestart\s+computer\b|\bkill\s+process\b|\btaskkill\b|\breg\s+delete\b|\bdisable\s+firewall\b/i, ["shutdown", "reboot", "restart", "kill", "taskkill", "reg", "disable"]),
  rule("medium", "dependency_install", /\b(?:npm|pnpm|yarn|pip3?|cargo)\s+(?:install|add|update|i)\b/i, ["npm", "pnpm", "yarn", "pip", "cargo"], { asks: true }),
  rule("medium", "deploy_or_release", /\b(?:deploy(?:s|ed|ing|ment)?|release)\b/i, ["deploy", "release"], { asks: true }),
  rule("medium", "writes_or_migrations", /\b(?:migrate|migrations?|write|overwrite|modify|patch|rename|move)\b/i, ["migrat", "write", "overwrite", "modify", "patch", "rename", "move"]),
  rule(
    "medium",
    "local_app_control",
    /\b(?:open|launch|close|minimi[sz]e|maximi[sz]e|focus)\s+(?:the\s+)?(?:app|application|browser|window|chrome|calculator|notepad)\b/i,
    ["open", "launch", "close", "minimi", "maximi", "focus"],
  ),
];

// All the rules' words in one expression anchored at word starts, longest
// first: one native pass over a long answer finds where they occur (a
// per-character loop in script, or a lower-cased copy, costs more than the
// whole pass). A word found also implies the shorter words it begins with
// ("del" in "delete").
const RULE_WORDS = [...new Set(RULES.flatMap((r) => r.words))].sort((a, b) => b.length - a.length);
const WORD_SCAN = new RegExp(`\\b(?:${RULE_WORDS.map((k) => k.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|")})`, "gi");

// Each word the search can find, and the rule words it begins with.
const WORD_PREFIXES = new Map(RULE_WORDS.map((w) => [w, RULE_WORDS.filter((k) => w.startsWith(k))]));

// Most task and command texts hold none of the words: they share one empty map.
const NO_STARTS: ReadonlyMap<string, number[]> = new Map();

function ruleWordStarts(s: string): ReadonlyMap<string, number[]> {
  WORD_SCAN.lastIndex = 0;
  let m = WORD_SCAN.exec(s);
  if (!m) return NO_STARTS;
  const found = new Map<string, number[]>();
  for (; m; m = WORD_SCAN.exec(s)) {
    const hit = m[0].toLowerCase();
    for (const k of WORD_PREFIXES.get(hit) ?? RULE_WORDS.filter((w) => hit.startsWith(w))) {
      const at = found.get(k);
      if (at) at.push(m.index);
      else found.set(k, [m.index]);
    }
    WORD_SCAN.lastIndex = m.index + 1;
  }
  return found;
}

function ruleMatches(r: RiskRule, s: string, starts: ReadonlyMap<string, number[]>): boolean {
  const sticky = r.startingAtWord;
  if (!sticky) return r.words.some((w) => starts.has(w)) && r.pattern.test(s);
  for (const w of r.words) {
    for (const at of starts.get(w) ?? []) {
      sticky.lastIndex = at;
      if (sticky.test(s)) return true;
    }
  }
  return false;
}

export function classifyAgentActionRisk(text: string): ActionRisk {
  const s = String(text ?? "");
  const starts = ruleWordStarts(s);
  if (starts.size) {
    const high = RULES.filter((r) => r.level === "high" && ruleMatches(r, s, starts));
    if (high.length) return { level: "high", approvalRequired: true, reasons: high.map((r) => r.name) };
    const medium = RULES.filter((r) => r.level === "medium" && ruleMatches(r, s, starts));
    if (medium.length) return { level: "medium", approvalRequired: medium.some((r) => r.asks), reasons: medium.map((r) => r.name) };
  }
  return { level: "low", approvalRequired: false, reasons: [] };
}

const RANK: Record<RiskLevel, number> = { low: 0, medium: 1, high: 2 };

// ---- artifacts -------------------------------------------------------------------

const LANGUAGE_TYPES: Record<string, string> = {
  html: "html",
  htm: "html",
  jsx: "react",
  tsx: "react",
  react: "react",
  svg: "svg",
  md: "markdown",
  markdown: "markdown",
  json: "json",
  css: "code",
  js: "code",
  ts: "code",
  py: "code",
  rs: "code",
  sql: "code",
  bash: "command",
  sh: "command",
  shell: "command",
  powershell: "command",
  ps1: "command",
};
const EXTENSION_TYPES: Record<string, string> = {
  html: "html",
  htm: "html",
  jsx: "react",
  tsx: "react",
  svg: "svg",
  md: "markdown",
  json: "json",
  css: "code",
  js: "code",
  ts: "code",
  py: "code",
  sql: "code",
};
const PREVIEWABLE = new Set(["html", "react", "svg", "markdown", "json"]);

export function inferAgentArtifactType(input: { type?: string; language?: string; path?: string; content?: string }): string {
  const explicit = String(input.type ?? "").trim().toLowerCase();
  if (explicit && explicit !== "artifact") return explicit;
  const lang = String(input.language ?? "").trim().toLowerCase();
  // Own entries only: a fence written "```constructor" names no type.
  if (Object.hasOwn(LANGUAGE_TYPES, lang)) return LANGUAGE_TYPES[lang];
  const ext = /\.([a-z0-9]+)$/i.exec(String(input.path ?? ""))?.[1]?.toLowerCase();
  if (ext && Object.hasOwn(EXTENSION_TYPES, ext)) return EXTENSION_TYPES[ext];
  const head = String(input.content ?? "").slice(0, 4000).trim();
  if (/<svg[\s>]/i.test(head)) return "svg";
  if (/<!doctype html|<html[\s>]/i.test(head)) return "html";
  if (/export\s+default\b|^import\s.+from\s/m.test(head) || /<([A-Za-z][\w-]*)[^>]*>[\s\S]*<\/\1>/.test(head)) return "react";
  if (/^[[{][\s\S]*[\]}]$/.test(head)) return "json";
  return "text";
}

interface Block {
  language: string;
  content: string;
  startLine: number;
}

// Lines outside fenced blocks and tagged artifacts and their numbers, side
// by side: no pair is allocated per line.
interface Prose {
  lines: string[];
  numbers: number[];
}

interface Scan {
  prose: Prose;
  // Those lines joined, for the searches that read the prose as one text.
  proseText: string;
  fences: Block[];
  tags: Array<{ attrs: Record<string, string>; content: string }>;
}

// Tried at a line's start within the whole text (no copy of the line), so
// the blanks around the marks never reach past the line's end.
const FENCE_OPEN = /[^\S\n]*```[^\S\n]*([\w+#.-]*)/y;
const FENCE_CLOSE = /[^\S\n]*```[^\S\n]*(?:\n|$)/y;
const TAG_OPEN = /<zem-artifact\b([^>]*)>/i;
const TAG_CLOSE = /<\/zem-artifact>/i;

function attributes(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of text.matchAll(/([\w-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) out[m[1].toLowerCase()] = m[2] ?? m[3] ?? "";
  return out;
}

function newlinesBetween(text: string, from: number, to: number): number {
  let count = 0;
  for (let at = text.indexOf("\n", from); at >= 0 && at < to; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

// One pass over the text by line offsets: the fenced blocks (their content
// cut out whole, never split into lines), the tagged artifacts and the
// prose between them. Only prose lines and the lines that hold a fence or a
// tag become strings of their own.
function scanText(raw: string): Scan {
  const text = raw.includes("\r") ? raw.replace(/\r\n?/g, "\n") : raw;
  const n = text.length;
  const prose: Prose = { lines: [], numbers: [] };
  const fences: Block[] = [];
  const tags: Scan["tags"] = [];
  const lineEnd = (p: number) => {
    const e = text.indexOf("\n", p);
    return e < 0 ? n : e;
  };
  // The next place each marker occurs at or after the current line; found
  // again only once the scan has passed it, so prose is not searched twice.
  let fenceAt = -2;
  let tagAt = -2;
  let upperTagAt = -2;
  const next = (cached: number, marker: string, from: number) => (cached !== -1 && cached < from ? text.indexOf(marker, from) : cached);
  let pos = 0;
  let lineNo = 1;
  while (pos <= n) {
    const end = lineEnd(pos);
    fenceAt = next(fenceAt, "```", pos);
    if (fenceAt >= 0 && fenceAt < end) {
      FENCE_OPEN.lastIndex = pos;
      const open = FENCE_OPEN.exec(text);
      if (open) {
        let close = -1;
        let closeEnd = n;
        for (let q = end < n ? text.indexOf("```", end + 1) : -1; q >= 0; q = text.indexOf("```", closeEnd)) {
          const start = text.lastIndexOf("\n", q) + 1;
          closeEnd = lineEnd(q);
          FENCE_CLOSE.lastIndex = start;
          if (FENCE_CLOSE.test(text)) {
            close = start;
            break;
          }
          if (closeEnd >= n) break;
        }
        const language = open[1].toLowerCase();
        if (close < 0) {
          fences.push({ language, content: end < n ? text.slice(end + 1) : "", startLine: lineNo });
          break;
        }
        fences.push({ language, content: close > end + 1 ? text.slice(end + 1, close - 1) : "", startLine: lineNo });
        lineNo += 2 + (close > end + 1 ? newlinesBetween(text, end + 1, close) : 0);
        pos = closeEnd + 1;
        continue;
      }
    }
    tagAt = next(tagAt, "<zem-artifact", pos);
    upperTagAt = next(upperTagAt, "<ZEM-ARTIFACT", pos);
    if ((tagAt >= 0 && tagAt < end) || (upperTagAt >= 0 && upperTagAt < end)) {
      const line = text.slice(pos, end);
      const open = TAG_OPEN.exec(line);
      if (open) {
        const body: string[] = [];
        let tail = line.slice((open.index ?? 0) + open[0].length);
        let tailEnd = end;
        for (;;) {
          const closeTag = TAG_CLOSE.exec(tail);
          if (closeTag) {
            body.push(tail.slice(0, closeTag.index));
            break;
          }
          body.push(tail);
          if (tailEnd >= n) break;
          const from = tailEnd + 1;
          tailEnd = lineEnd(from);
          tail = text.slice(from, tailEnd);
          lineNo++;
        }
        tags.push({ attrs: attributes(open[1]), content: body.join("\n").replace(/^\n+|\n+$/g, "") });
        pos = tailEnd + 1;
        lineNo++;
        continue;
      }
    }
    prose.lines.push(text.slice(pos, end));
    prose.numbers.push(lineNo);
    pos = end + 1;
    lineNo++;
  }
  return { prose, proseText: prose.lines.join("\n"), fences, tags };
}

// The duplicate key of the artifact artifact() built last: the hash of its
// content's first 120 characters (see artifactsFrom). An artifact's id
// hashes its first 160, so both are taken in one loop over them.
let lastHead = FNV_OFFSET;

// fnv(h, content, 0, min(160, length)), setting lastHead to
// fnv(FNV_OFFSET, content, 0, min(120, length)) on the way. Each hash keeps
// its own CRLF rule at its own end: a CR just before the head's end is part
// of the head even when an LF follows it.
function idAndHead(h: number, content: string): number {
  const end = Math.min(160, content.length);
  const headEnd = Math.min(120, end);
  let k = FNV_OFFSET;
  let i = 0;
  for (; i < headEnd; i++) {
    const c = content.charCodeAt(i);
    if (c === 13 && i + 1 < end && content.charCodeAt(i + 1) === 10) {
      if (i + 1 === headEnd) k = Math.imul(k ^ c, 16777619);
      continue;
    }
    h = Math.imul(h ^ c, 16777619);
    k = Math.imul(k ^ c, 16777619);
  }
  lastHead = k;
  return fnv(h, content, i, end);
}

function artifact(a: Partial<AgentArtifact>, index: number, source: AgentArtifact["source"]): AgentArtifact {
  const content = String(a.content ?? "");
  // An artifact with its own id hashes only its head.
  if (a.id) lastHead = fnv(FNV_OFFSET, content, 0, Math.min(120, content.length));
  const type = inferAgentArtifactType({ type: a.type, language: a.language, path: a.path, content });
  const title = String(a.title || `${a.language || type} artifact`);
  const path = String(a.path ?? "");
  return {
    id: String(a.id || hashText(fnv(idAndHead(fnv(fnv(fnv(fnv(FNV_OFFSET, title), "|"), path), "|"), content), `|${index}`))),
    title,
    type,
    language: String(a.language ?? ""),
    path,
    content,
    previewable: typeof a.previewable === "boolean" ? a.previewable : PREVIEWABLE.has(type),
    source: a.source ?? source,
    metadata: a.metadata && typeof a.metadata === "object" ? { ...a.metadata } : {},
  };
}

function artifactsFrom(scan: Scan, explicit: unknown): AgentArtifact[] {
  const out: AgentArtifact[] = [];
  // Duplicates by type, language and the first 120 characters. They are
  // looked up by a hash of those characters (taken with the artifact's id)
  // and confirmed on the text, so no key string is cut out of each artifact.
  const seen = new Map<number, AgentArtifact[]>();
  const kind = (a: AgentArtifact) => `${a.type}|${a.language}`;
  const add = (a: AgentArtifact) => {
    const key = lastHead;
    const same = seen.get(key);
    if (same) {
      const head = a.content.slice(0, 120);
      if (same.some((b) => b.content.slice(0, 120) === head && kind(b) === kind(a))) return;
      same.push(a);
    } else seen.set(key, [a]);
    out.push(a);
  };
  for (const e of Array.isArray(explicit) ? explicit : []) {
    if (e && typeof e === "object") add(artifact(e as Partial<AgentArtifact>, out.length, "agent_output"));
  }
  for (const f of scan.fences) {
    if (firstMark(f.content) < 0) continue;
    add(artifact({ language: f.language, content: f.content, title: `${f.language || "text"} artifact` }, out.length, "fenced_block"));
  }
  for (const t of scan.tags) {
    add(artifact({ type: t.attrs.type, title: t.attrs.title, path: t.attrs.path, language: t.attrs.language, content: t.content }, out.length, "zem_artifact_tag"));
  }
  return out;
}

// ---- citations -------------------------------------------------------------------

const TRAILING = /[),.;\]]+$/;

function httpUrl(value: unknown): string | null {
  const s = String(value ?? "").trim().replace(TRAILING, "");
  try {
    const u = new URL(s);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

function citationsFrom(prose: string, explicit: unknown): AgentCitation[] {
  const out: AgentCitation[] = [];
  const seen = new Set<string>();
  const add = (c: Omit<AgentCitation, "id">) => {
    if (seen.has(c.url)) return;
    seen.add(c.url);
    out.push({ id: hashText(fnv(fnv(FNV_OFFSET, "citation|"), c.url)), ...c });
  };
  for (const s of Array.isArray(explicit) ? explicit : []) {
    if (!s || typeof s !== "object") continue;
    const r = s as Record<string, unknown>;
    // Only http(s) sources become links; anything else could run script.
    const url = httpUrl(r.url ?? r.href ?? r.locator);
    if (!url) continue;
    add({ url, title: String(r.title || url), type: String(r.type || r.authority || "source"), snippet: String(r.snippet ?? r.summary ?? "") });
  }
  if (!prose.includes("http")) return out;
  for (const m of prose.matchAll(/\[([^\]\n]{1,300})\]\((https?:\/\/[^\s)]+)\)/gi)) {
    const url = httpUrl(m[2]);
    if (url) add({ url, title: m[1].trim().slice(0, 120), type: "markdown_link", snippet: "" });
  }
  for (const m of prose.matchAll(/https?:\/\/[^\s<>"'`]+/gi)) {
    const url = httpUrl(m[0]);
    if (url) add({ url, title: m[0].replace(TRAILING, "").replace(/^https?:\/\//i, "").slice(0, 80), type: "url", snippet: "" });
  }
  return out;
}

// ---- tasks -----------------------------------------------------------------------

const CHECKBOX = /^\s*[-*]\s+\[( |x|X)\]\s+(.+)$/;
const DIRECTIVE_WORDS = ["todo", "task", "next", "fix", "implement", "wire", "upgrade", "review", "test", "plan", "follow-up"];
const DIRECTIVE = new RegExp(`^\\s*(?:[-*]\\s+)?(${DIRECTIVE_WORDS.join("|")}):\\s*(.+)$`, "i");
const NUMBERED = /^\s*\d+[.)]\s+((?:build|create|fix|wire|test|review|summarize|draft|deploy|open|connect|monitor)\b.*)$/i;
const URGENT = /\b(?:urgent|critical|blocker|security|production|asap|immediately)\b/i;

interface RequestIds {
  workspaceId?: string;
  projectId?: string;
  sessionId?: string;
}

// A task or command is a piece of one line of the answer, set apart by blanks
// or marks: any rule that matches it matches the whole answer too. So when
// the whole answer is low risk, each of them is.
const lowRisk = (): ActionRisk => ({ level: "low", approvalRequired: false, reasons: [] });
const riskOf = (text: string, answerIsLow: boolean) => (answerIsLow ? lowRisk() : classifyAgentActionRisk(text));

// Each task is routed as an agent request; the request's ids never change a
// route, so the trimmed text is routed as it is.
function task(text: string, line: number, source: AgentTask["source"], done: boolean, answerIsLow: boolean): AgentTask {
  const risk = riskOf(text, answerIsLow);
  const route = routeInput(text, "agent");
  return {
    id: keyedHash("task|", line, text),
    text,
    done,
    priority: URGENT.test(text) || risk.level === "high" ? "high" : "normal",
    source,
    sourceLine: line,
    risk,
    destination: route.destination,
    capability: route.capability,
    route,
  };
}

// The first character of a line that is not white space, as a code (-1 for
// none): each line pattern below is tried only on lines that can begin the
// way it does.
function firstMark(line: string): number {
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c !== 32 && c !== 9 && !(c > 9 && c < 14) && !(c >= 0x80 && /\s/.test(line[i]))) return c;
  }
  return -1;
}

const isDigit = (c: number) => c >= 48 && c <= 57;
const isListMark = (c: number) => c === 45 || c === 42;
const isAsciiLetter = (c: number) => (c | 32) >= 97 && (c | 32) <= 122;

// The codes of the first characters of a line pattern's words (all lower
// case): a line whose first mark none of them is cannot match, so most
// prose lines are never tried with the directive and command patterns.
const firstCodes = (words: string[]) => new Set(words.map((w) => w.charCodeAt(0)));
const DIRECTIVE_STARTS = firstCodes(DIRECTIVE_WORDS);
// The directive pattern ignores case; outside ASCII no letter matches an
// ASCII one, and c | 32 lower-cases an ASCII letter.
const canBeginDirective = (c: number) => isListMark(c) || (isAsciiLetter(c) && DIRECTIVE_STARTS.has(c | 32));

function tasksFrom(prose: Prose, answerIsLow = false): AgentTask[] {
  const out: AgentTask[] = [];
  for (let i = 0; i < prose.lines.length; i++) {
    const line = prose.lines[i];
    if (line.length < 4) continue;
    const c = firstMark(line);
    const n = prose.numbers[i];
    let m = isListMark(c) ? CHECKBOX.exec(line) : null;
    if (m) {
      out.push(task(m[2].trim(), n, "checkbox", m[1] !== " ", answerIsLow));
      continue;
    }
    if (canBeginDirective(c) && line.includes(":")) {
      m = DIRECTIVE.exec(line);
      if (m) {
        out.push(task(m[2].trim(), n, "directive", false, answerIsLow));
        continue;
      }
    }
    m = isDigit(c) ? NUMBERED.exec(line) : null;
    if (m) out.push(task(m[1].trim(), n, "numbered_action", false, answerIsLow));
  }
  return out;
}

// The ids are accepted for the callers that pass a request's; routes do not
// depend on them.

// ---- commands --------------------------------------------------------------------

const SHELL_LANGUAGES = new Set(["bash", "sh", "shell", "powershell", "ps1", "cmd", "terminal", "console", "zsh"]);
const COMMAND_WORDS = ["npm", "pnpm", "yarn", "npx", "node", "python3?", "py", "pip3?", "cargo", "git", "gh", "tsx", "vitest", "pytest", "zemora"];
const COMMAND_LINE = new RegExp(`^\\s*(?:[$>]\\s*)?((?:${COMMAND_WORDS.join("|")})\\b.*)$`);
// A prompt mark or the first letter of a command word (the pattern heeds case).
const COMMAND_STARTS = firstCodes(["$", ">", ...COMMAND_WORDS]);

function commandsFrom(scan: Scan, answerIsLow = false): AgentCommand[] {
  const out: AgentCommand[] = [];
  const seen = new Set<string>();
  const add = (raw: string, source: AgentCommand["source"]) => {
    const command = raw.trim();
    if (!command) return;
    const key = command.toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    const risk = riskOf(command, answerIsLow);
    out.push({ id: hashText(fnv(fnv(FNV_OFFSET, "command|"), command)), command, source, risk, approvalRequired: risk.approvalRequired });
  };
  for (const f of scan.fences) {
    if (!SHELL_LANGUAGES.has(f.language)) continue;
    for (const line of f.content.split("\n")) {
      const t = line.trim();
      if (!t || t.startsWith("#") || t.startsWith("//") || t.startsWith("REM ")) continue;
      add(t.startsWith("$") ? t.replace(/^\$\s+/, "") : t, "fenced_block");
    }
  }
  for (const line of scan.prose.lines) {
    const c = firstMark(line);
    const m = COMMAND_STARTS.has(c) ? COMMAND_LINE.exec(line) : null;
    if (m) add(m[1], "text_line");
  }
  return out;
}

// ---- sections --------------------------------------------------------------------

const HEADING =
  /^\s*(?:#{1,6}\s*)?(plan|assumptions?|checks?|test plan|verification|risks?|result|summary|next steps?|handoffs?|working notes?|reasoning summary)\s*:?\s*$/i;

function sectionsFrom(prose: Prose): AgentSection[] {
  const out: AgentSection[] = [];
  let current: { title: string; body: string[]; line: number } | null = null;
  const close = () => {
    if (!current) return;
    const body = current.body.join("\n").trim();
    if (body) {
      const kind = current.title.toLowerCase().replace(/\s+/g, "_");
      out.push({ id: keyedHash("section|", current.line, current.title), title: current.title, kind, body, publicOnly: true });
    }
    current = null;
  };
  for (let i = 0; i < prose.lines.length; i++) {
    const line = prose.lines[i];
    const n = prose.numbers[i];
    const c = line.length < 60 ? firstMark(line) : -1;
    const m = c === 35 || isAsciiLetter(c) ? HEADING.exec(line) : null;
    if (m) {
      close();
      current = { title: m[1].replace(/^\w/, (c) => c.toUpperCase()), body: [], line: n };
    } else if (current) current.body.push(line);
  }
  close();
  return out;
}

// ---- the packet ------------------------------------------------------------------

export interface PacketContext extends RequestIds {
  runId?: string;
  title?: string;
  status?: string;
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (!value || typeof value !== "object") return value == null ? "" : String(value);
  const v = value as Record<string, unknown>;
  for (const key of ["text", "output"] as const) if (typeof v[key] === "string") return v[key] as string;
  const result = v.result as Record<string, unknown> | undefined;
  if (result && typeof result === "object" && typeof result.summary === "string") return result.summary;
  if (typeof v.summary === "string") return v.summary;
  return "";
}

function summaryOf(explicit: unknown, prose: Prose): string {
  if (typeof explicit === "string" && explicit.trim()) return explicit.trim().slice(0, 320);
  for (const line of prose.lines) {
    const t = line.trim();
    if (t && !CHECKBOX.test(t)) return t.replace(/^#+\s*/, "").slice(0, 320);
  }
  return "";
}

export function createZemAgentWorkPacket(value: unknown, context: PacketContext = {}): ZemAgentWorkPacket {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const text = textOf(value);
  const scan = scanText(text);
  const artifacts = artifactsFrom(scan, v.artifacts);
  const citations = citationsFrom(scan.proseText, v.sources ?? v.citations);
  const textRisk = classifyAgentActionRisk(text);
  const answerIsLow = textRisk.level === "low";
  const tasks = tasksFrom(scan.prose, answerIsLow);
  const commands = commandsFrom(scan, answerIsLow);
  const sections = sectionsFrom(scan.prose);
  const handoffMap = new Map<string, AgentHandoff>();
  for (const t of tasks) {
    const h = handoffMap.get(t.destination) ?? { destination: t.destination, capabilities: [], taskIds: [], taskCount: 0 };
    if (!h.capabilities.includes(t.capability)) h.capabilities.push(t.capability);
    h.taskIds.push(t.id);
    h.taskCount++;
    handoffMap.set(t.destination, h);
  }
  const handoffs = [...handoffMap.values()];
  let level: RiskLevel = textRisk.level;
  const reasons = new Set(textRisk.reasons);
  for (const r of [...tasks.map((t) => t.risk), ...commands.map((c) => c.risk)]) {
    if (RANK[r.level] > RANK[level]) level = r.level;
    for (const why of r.reasons) reasons.add(why);
  }
  const approvals: PacketApproval[] = [];
  for (const a of [...(Array.isArray(v.approvals) ? v.approvals : []), ...(Array.isArray(v.pendingApprovals) ? v.pendingApprovals : [])]) {
    if (!a || typeof a !== "object") continue;
    const r = a as Record<string, unknown>;
    approvals.push({
      id: String(r.id ?? r.approvalId ?? stablePacketHash(JSON.stringify(r))),
      type: String(r.type ?? "approval"),
      target: String(r.target ?? r.toolName ?? r.tool ?? ""),
      reason: String(r.reason ?? "Requires owner approval."),
      preview: typeof r.preview === "string" ? r.preview : JSON.stringify(r.preview ?? ""),
    });
  }
  for (const t of tasks) {
    if (t.risk.approvalRequired) {
      approvals.push({ id: `approval-${t.id}`, type: "task", target: t.text, reason: t.risk.reasons.join(", ") || "Task requires owner approval.", preview: t.text });
    }
  }
  for (const c of commands) {
    if (c.approvalRequired) {
      approvals.push({ id: `approval-${c.id}`, type: "command", target: c.command, reason: c.risk.reasons.join(", ") || "Command requires owner approval.", preview: c.command });
    }
  }
  const risk: ActionRisk = { level, approvalRequired: level === "high" || approvals.length > 0, reasons: [...reasons] };
  const tabs = ["response"];
  if (artifacts.length) tabs.push("artifacts");
  if (tasks.length) tabs.push("tasks");
  if (citations.length) tabs.push("sources");
  if (commands.length) tabs.push("commands");
  const id =
    typeof v.packetId === "string" && v.packetId
      ? v.packetId
      : hashText(fnv(fnv(fnv(FNV_OFFSET, `${context.runId ?? ""}|`), text, 0, Math.min(400, text.length)), `|${artifacts.length}|${citations.length}|${tasks.length}|${commands.length}`));
  return {
    id,
    version: 1,
    agentId: "zemraagent",
    status: String(v.status || context.status || "completed"),
    title: String(v.title || context.title || "ELVY agent work packet"),
    summary: summaryOf(v.summary, scan.prose),
    text,
    artifacts,
    citations,
    tasks,
    commands,
    sections,
    handoffs,
    risk,
    approvalsRequired: approvals,
    metrics: {
      artifactCount: artifacts.length,
      citationCount: citations.length,
      taskCount: tasks.length,
      commandCount: commands.length,
      handoffCount: handoffs.length,
    },
    ui: { preferredTabs: tabs },
  };
}

export interface ZemAgentResult {
  status: string;
  text: string;
  summary: string;
  artifacts: AgentArtifact[];
  approvals: PacketApproval[];
  approvalsRequired: boolean;
  citations: AgentCitation[];
  tasks: AgentTask[];
  commands: AgentCommand[];
  sections: AgentSection[];
  handoffs: AgentHandoff[];
  risk: ActionRisk;
  packet: ZemAgentWorkPacket;
  errors: string[];
  raw: unknown;
}

export function normalizeZemAgentResult(value: unknown, fallbackStatus = "completed", context: PacketContext = {}): ZemAgentResult {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const status = String(v.status || fallbackStatus);
  const packet = createZemAgentWorkPacket(value, { ...context, status });
  const errors = Array.isArray(v.errors) ? v.errors.map(String) : typeof v.error === "string" ? [v.error] : [];
  return {
    status,
    text: packet.text,
    summary: packet.summary,
    artifacts: packet.artifacts,
    approvals: packet.approvalsRequired,
    approvalsRequired: packet.risk.approvalRequired,
    citations: packet.citations,
    tasks: packet.tasks,
    commands: packet.commands,
    sections: packet.sections,
    handoffs: packet.handoffs,
    risk: packet.risk,
    packet,
    errors,
    raw: value,
  };
}
