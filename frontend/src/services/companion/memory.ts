// What the companion remembers: facts the user asked it to keep and the
// recent turns. Another window of the companion may have written since
// this one read, so every write merges with what is stored now.
import { readJson, removeKey, writeJson, type WriteResult } from "../../lib/storage";

export const FACTS_KEY = "zemra.elvy.facts.v1";
export const TURNS_KEY = "zemra.elvy.turns.v1";
export const MAX_FACTS = 60;
export const MAX_TURNS = 200;

export interface Fact {
  id: string;
  text: string;
  createdAt: string;
  updatedAt: string;
}
export interface Turn {
  role: "user" | "assistant";
  content: string;
  at: number;
}

const isFact = (f: unknown): f is Fact => !!f && typeof (f as Fact).id === "string" && typeof (f as Fact).text === "string";
const isTurn = (t: unknown): t is Turn =>
  !!t && ((t as Turn).role === "user" || (t as Turn).role === "assistant") && typeof (t as Turn).content === "string" && Number.isFinite((t as Turn).at);

export function readFacts(): Fact[] {
  const v = readJson<unknown>(FACTS_KEY, []);
  return Array.isArray(v) ? v.filter(isFact) : [];
}
export function readTurns(): Turn[] {
  const v = readJson<unknown>(TURNS_KEY, []);
  return Array.isArray(v) ? v.filter(isTurn) : [];
}

let seq = 0;
export function rememberFact(text: string, now = Date.now()): WriteResult {
  const t = String(text ?? "").trim();
  const stored = readFacts();
  const same = stored.find((f) => f.text.toLowerCase() === t.toLowerCase());
  const iso = new Date(now).toISOString();
  const fact: Fact = same ? { ...same, updatedAt: iso } : { id: `fact-${now}-${++seq}`, text: t, createdAt: iso, updatedAt: iso };
  const next = [fact, ...stored.filter((f) => f.id !== fact.id)].slice(0, MAX_FACTS);
  return writeJson(FACTS_KEY, next);
}

const turnKey = (t: Turn) => `${t.at}|${t.role}|${t.content}`;

export function appendTurns(turns: Turn[]): WriteResult {
  const merged = new Map<string, Turn>();
  for (const t of [...readTurns(), ...turns.filter(isTurn)]) merged.set(turnKey(t), t);
  const next = [...merged.values()].sort((a, b) => a.at - b.at).slice(-MAX_TURNS);
  return writeJson(TURNS_KEY, next);
}

const STOP = new Set(["the", "and", "for", "you", "your", "are", "was", "what", "who", "how", "why", "when", "where", "this", "that", "with", "have", "has", "can", "tell", "about", "elvy", "please", "from", "they", "them", "then", "than", "there", "will", "would", "should", "could", "did", "does"]);
const keywords = (text: string) =>
  new Set(
    String(text)
      .toLowerCase()
      .split(/[^\p{L}\p{N}]+/u)
      .filter((w) => w.length > 2 && !STOP.has(w)),
  );

// The block that goes into the model's instructions; "" when nothing applies.
export function memoryPrompt(question: string, facts = readFacts(), turns = readTurns()): string {
  const recent = new Set(turns.slice(-8).map(turnKey));
  const q = keywords(question);
  const older = turns
    .filter((t) => !recent.has(turnKey(t)))
    .map((t) => ({ t, overlap: [...keywords(t.content)].filter((w) => q.has(w)).length }))
    .filter((x) => x.overlap > 0)
    .sort((a, b) => b.overlap - a.overlap || b.t.at - a.t.at)
    .slice(0, 4);
  const shown = facts.slice(0, 20);
  if (!shown.length && !older.length) return "";
  const lines: string[] = [];
  if (shown.length) lines.push("What you already know about this user:", ...shown.map((f) => `- ${f.text}`));
  if (older.length) lines.push("Earlier in your conversations:", ...older.map(({ t }) => `${t.role === "user" ? "They said" : "You said"}: ${t.content.slice(0, 200)}`));
  lines.push("Use this naturally when it helps; do not recite it.");
  return lines.join("\n");
}

const REMEMBER = /^(?:(?:please\s+)?remember(?:\s+that)?|don'?t\s+forget(?:\s+that)?|note\s+(?:that|this)|gurthu\s+pettuko|gurtu\s+pettuko|gurthupettuko|గుర్తు\s+పెట్టుకో)[\s:,]+(.+)$/iu;

export function rememberRequest(text: string): string | null {
  const m = String(text ?? "").trim().match(REMEMBER);
  return m ? m[1].trim() : null;
}

// Forgets facts and turns (the user asked for it).
export function clearMemory(): void {
  removeKey(FACTS_KEY);
  removeKey(TURNS_KEY);
}
