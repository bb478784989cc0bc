// The catalogue the agent may call, the per-request selection described to
// the model, and the user's switched-off tools.
import { readJson, writeJson, type WriteResult } from "../../../lib/storage";
import { CORE_TOOLS } from "./coreTools";
import { GENERATED_TOOLS } from "./generated";
import { MORE_CORE_TOOLS } from "./moreTools";
import { ADVANCED_TOOLS, EXTENDED_TOOLS } from "./analysisTools";
import type { ZemraTool } from "./types";

export const ZEMRA_TOOLS: readonly ZemraTool[] = Object.freeze([...CORE_TOOLS, ...MORE_CORE_TOOLS, ...ADVANCED_TOOLS, ...EXTENDED_TOOLS, ...GENERATED_TOOLS]);

export const ALWAYS_KEPT = [
  "Read", "Write", "Edit", "EditLine", "MultiEdit", "Glob", "Grep", "SmartSearch", "Bash", "PowerShell", "Todo", "AskUser", "Memory", "Diff",
  "TypeCheck", "TestRun", "WebSearch", "WebFetch", "ToolSearch",
];

const STOP_WORDS = new Set(
  "the a an and or of to in on for with from this that it is are was be do does make get file files code project app please can you me my i we run check show give want need".split(" "),
);

export function requestWords(prompt: string): string[] {
  return String(prompt ?? "")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((w) => w.length > 2 && !STOP_WORDS.has(w));
}

export function isGeneratedTool(tool: Pick<ZemraTool, "name" | "generated">): boolean {
  return tool.generated ?? /[a-z]\d{3}$/.test(tool.name);
}

function nameWords(name: string): string[] {
  return name
    .replace(/\d+$/, "")
    .split(/(?<=[a-z0-9])(?=[A-Z])/)
    .map((w) => w.toLowerCase());
}

// What selection reads of a tool, worked out once per record: the words of
// its name, category and description, and its size in the prompt. Records
// are not changed in place; one given with other text (or a new record,
// such as an MCP server's) gets its facts anew.
interface ToolFacts {
  name: string;
  category: string;
  description: string;
  schema: ZemraTool["schema"];
  names: Set<string>;
  categories: Set<string>;
  descriptionWords: Set<string>;
  tokens: number;
}
const toolFacts = new WeakMap<ZemraTool, ToolFacts>();

function factsOf(tool: ZemraTool): ToolFacts {
  const known = toolFacts.get(tool);
  if (known && known.name === tool.name && known.category === tool.category && known.description === tool.description && known.schema === tool.schema)
    return known;
  const facts: ToolFacts = {
    name: tool.name,
    category: tool.category,
    description: tool.description,
    schema: tool.schema,
    names: new Set(nameWords(tool.name)),
    categories: new Set(tool.category.toLowerCase().split(/[^a-z0-9]+/)),
    descriptionWords: new Set(tool.description.toLowerCase().split(/[^a-z0-9]+/)),
    tokens: Math.ceil(JSON.stringify({ name: tool.name, description: tool.description, schema: tool.schema }).length / 4),
  };
  toolFacts.set(tool, facts);
  return facts;
}

export function relevance(tool: ZemraTool, words: string[]): number {
  const { names, categories, descriptionWords } = factsOf(tool);
  let score = 0;
  for (const w of words) score += names.has(w) ? 3 : categories.has(w) ? 2 : descriptionWords.has(w) ? 1 : 0;
  return score;
}

export interface SelectOptions {
  prompt?: string;
  used?: Iterable<string>;
  maxSpecialist?: number;
  maxGenerated?: number;
  all?: boolean;
}

const ALWAYS_KEPT_NAMES = new Set(ALWAYS_KEPT);

export function selectTools(tools: readonly ZemraTool[], options: SelectOptions = {}): ZemraTool[] {
  if (options.all) return [...tools];
  const used = new Set(options.used ?? []);
  const kept = tools.filter((t) => ALWAYS_KEPT_NAMES.has(t.name) || used.has(t.name));
  const words = requestWords(options.prompt ?? "");
  const keptSet = new Set(kept);
  const rest = tools.filter((t) => !keptSet.has(t));
  const ranked = (list: ZemraTool[], max: number) =>
    list
      .map((tool, i) => ({ tool, i, score: relevance(tool, words) }))
      .filter((r) => r.score > 0)
      .sort((a, b) => b.score - a.score || a.i - b.i)
      .slice(0, max)
      .map((r) => r.tool);
  return [
    ...kept,
    ...ranked(rest.filter((t) => !isGeneratedTool(t)), options.maxSpecialist ?? 18),
    ...ranked(rest.filter(isGeneratedTool), options.maxGenerated ?? 8),
  ];
}

export function hiddenToolsNote(tools: readonly ZemraTool[], selected: readonly ZemraTool[]): string {
  const n = tools.length - selected.length;
  if (n <= 0) return "";
  return `${n} further tools exist beyond the ones listed — docker, database, media, translation, auditing, HTTP probing, scaffolding and similar. They are left out to keep this prompt small, not because they are unavailable. Call ToolSearch with a few words describing what you need, or simply say which one, and it will be provided.`;
}

export function toolLine(tool: ZemraTool, maxDescription = 110): string {
  let d = tool.description;
  if (d.length > maxDescription) {
    const space = d.lastIndexOf(" ", maxDescription);
    d = `${d.slice(0, space > 60 ? space : maxDescription)}…`;
  }
  return `- ${tool.name}: ${d}`;
}

const toolTokens = (t: ZemraTool) => factsOf(t).tokens;

export function selectionSaving(tools: readonly ZemraTool[], selected: readonly ZemraTool[]) {
  const before = tools.reduce((s, t) => s + toolTokens(t), 0);
  const after = selected.reduce((s, t) => s + toolTokens(t), 0);
  return { before, after, saved: before - after };
}

// ---- switched-off tools ---------------------------------------------------------

export const DISABLED_KEY = "zemra.agent.disabledTools.v1";
let disabledCache: Set<string> | null = null;
const disabledListeners = new Set<(names: string[]) => void>();

function disabledSet(): ReadonlySet<string> {
  if (!disabledCache) {
    const stored = readJson<unknown>(DISABLED_KEY, []);
    disabledCache = new Set(Array.isArray(stored) ? stored.filter((n): n is string => typeof n === "string") : []);
  }
  return disabledCache;
}

export function disabledToolNames(): string[] {
  return [...disabledSet()];
}

function storeDisabled(next: Set<string>): WriteResult {
  const stored = writeJson(DISABLED_KEY, [...next]);
  if (stored.ok) {
    disabledCache = next;
    for (const l of disabledListeners) l([...next]);
  }
  return stored;
}

export function setToolsEnabled(names: string[], enabled: boolean): WriteResult {
  const next = new Set(disabledToolNames());
  for (const n of names) {
    if (enabled) next.delete(n);
    else next.add(n);
  }
  return storeDisabled(next);
}

export const setToolEnabled = (name: string, enabled: boolean) => setToolsEnabled([name], enabled);
export const resetToolPreferences = () => storeDisabled(new Set());

export function onDisabledToolsChange(listener: (names: string[]) => void): () => void {
  disabledListeners.add(listener);
  return () => disabledListeners.delete(listener);
}

export function enabledTools(tools: readonly ZemraTool[]): ZemraTool[] {
  const off = disabledSet();
  return off.size ? tools.filter((t) => !off.has(t.name)) : [...tools];
}

// Tests start from what storage holds.
export function forgetDisabledCacheForTests(): void {
  disabledCache = null;
}
