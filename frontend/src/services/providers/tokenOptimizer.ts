// Shrinks prompts before they are sent: courtesy boilerplate, repeated
// paragraphs, comments and long code blocks, old history. The level follows
// the prompt's size unless one is fixed.
import type { ChatMessage } from "./context";

export type OptimizerLevel = "none" | "light" | "medium" | "aggressive";

export function estimate(text: string): number {
  return Math.max(1, Math.ceil(String(text ?? "").length / 4));
}

export function autoLevel(tokens: number): OptimizerLevel {
  return tokens < 1000 ? "none" : tokens < 3000 ? "light" : tokens < 8000 ? "medium" : "aggressive";
}

const BOILERPLATE: RegExp[] = [
  /\b(?:please|kindly)\b[,]?\s*/gi,
  /\b(?:could|would) you\s+/gi,
  /\bI would like you to\s+/gi,
  /\bI want you to\s+/gi,
  /\bas an? (?:expert|AI|assistant)[^.,\n]*[,.]?\s*/gi,
  /\byou are an? [^.\n]*? (?:who|that) [^.\n]*\.\s*/gi,
  /\bact as [^.\n]*\.\s*/gi,
  /\bI hope [^.\n]*\.\s*/gi,
  /\bthank you[^.\n]*\.\s*/gi,
  /\bPlease note [^.\n]*\.\s*/gi,
  /\bNote that\s+/g,
];

const C_LIKE = new Set(["js", "ts", "jsx", "tsx", "rust", "rs", "go", "c", "cpp", "javascript", "typescript"]);

export function cutLines(text: string, max: number): string {
  const lines = text.split("\n");
  if (lines.length <= max) return text;
  const head = Math.ceil(max / 2);
  const tail = Math.floor(max / 2);
  return [...lines.slice(0, head), `// ... [${lines.length - head - tail} lines omitted by Zemora Token Optimizer] ...`, ...lines.slice(lines.length - tail)].join("\n");
}

export function compressCode(code: string, lang: string): string {
  let out = code;
  const l = lang.toLowerCase();
  if (C_LIKE.has(l)) out = out.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`\\])\/\/[^\n]*/g, "$1");
  else if (l === "py" || l === "python") out = out.replace(/("""|''')[\s\S]*?\1/g, "").replace(/(^|\s)#[^\n]*/g, "$1");
  return out
    .split("\n")
    .map((line) => line.replace(/\s+$/, ""))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n");
}

export function truncateToolOutput(text: string, maxChars = 2000): string {
  const s = String(text ?? "");
  if (s.length <= maxChars) return s;
  const half = Math.floor(maxChars / 2);
  return `${s.slice(0, half)}\n... [${s.length - 2 * half} chars truncated by Zemora] ...\n${s.slice(s.length - half)}`;
}

export class TokenOptimizer {
  private stats = { calls: 0, tokensBefore: 0, tokensAfter: 0 };
  private readonly contextCache = new Map<string, { value: string; hits: number }>();
  constructor(public level: OptimizerLevel | "auto" = "auto") {}

  private levelFor(text: string): OptimizerLevel {
    return this.level === "auto" ? autoLevel(estimate(text)) : this.level;
  }

  optimizePrompt(text: string): string {
    const src = String(text ?? "");
    const level = this.levelFor(src);
    let out = src;
    if (level !== "none") {
      const fences: string[] = [];
      out = out.replace(/```(\w*)\n([\s\S]*?)```/g, (_m, lang: string, code: string) => {
        let body = code;
        if (level === "medium" || level === "aggressive") body = cutLines(compressCode(body, lang), 60);
        if (level === "aggressive" && code.length >= 2000) body = cutLines(body, 40);
        fences.push(`\`\`\`${lang}\n${body}\`\`\``);
        return `\u0000${fences.length - 1}\u0000`;
      });
      for (const re of BOILERPLATE) out = out.replace(re, "");
      out = out.replace(/[ \t]{2,}/g, " ").replace(/\n{3,}/g, "\n\n");
      const seen = new Set<string>();
      out = out
        .split(/\n\s*\n/)
        .filter((p) => {
          const k = p.trim().slice(0, 120).toLowerCase();
          if (!k || /\u0000/.test(k)) return true;
          if (seen.has(k)) return false;
          seen.add(k);
          return true;
        })
        .join("\n\n");
      out = out.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => fences[Number(i)]);
    }
    this.stats.calls += 1;
    this.stats.tokensBefore += estimate(src);
    this.stats.tokensAfter += estimate(out);
    return out;
  }

  optimizeMessages(messages: ChatMessage[], opts: { query?: string; maxHistoryTokens?: number; keepLast?: number } = {}): ChatMessage[] {
    const keepLast = opts.keepLast ?? 8;
    let list = messages;
    if (messages.length > keepLast) {
      const older = messages.slice(0, messages.length - keepLast).filter((m) => m.role !== "system");
      const systems = messages.slice(0, messages.length - keepLast).filter((m) => m.role === "system");
      const summary = ["[Zemora - Compressed History Summary]", ...older.map((m) => `[${m.role.toUpperCase()}]: ${m.content.slice(0, 200)}`), `[End of summary - ${older.length} messages compressed]`].join("\n");
      list = [...systems, ...(older.length ? [{ role: "system", content: summary }] : []), ...messages.slice(messages.length - keepLast)];
    }
    return list.map((m) => {
      if (m.role === "tool") return { ...m, content: truncateToolOutput(m.content, 1500) };
      const t = estimate(m.content);
      if (t > 2000 && opts.query) return { ...m, content: this.queryLines(m.content, opts.query) };
      if (t > 3000) return { ...m, content: cutLines(m.content, 80) };
      return m;
    });
  }

  private queryLines(content: string, query: string): string {
    const words = query.toLowerCase().split(/\W+/).filter((w) => w.length > 3);
    const lines = content.split("\n");
    const keep = new Set<number>();
    lines.forEach((line, i) => {
      if (words.some((w) => line.toLowerCase().includes(w))) for (let j = Math.max(0, i - 10); j <= Math.min(lines.length - 1, i + 10); j++) keep.add(j);
    });
    if (!keep.size) return cutLines(content, 60);
    const out: string[] = [];
    let gapStart = -1;
    for (let i = 0; i <= lines.length; i++) {
      if (i < lines.length && keep.has(i)) {
        if (gapStart >= 0) out.push(`// ... [lines ${gapStart + 1}-${i} omitted] ...`);
        gapStart = -1;
        out.push(lines[i]);
      } else if (i < lines.length && gapStart < 0) gapStart = i;
      else if (i === lines.length && gapStart >= 0) out.push(`// ... [lines ${gapStart + 1}-${lines.length} omitted] ...`);
    }
    return out.join("\n");
  }

  optimizeFile(content: string, path: string, query?: string): string {
    const ext = (/\.(\w+)$/.exec(path)?.[1] ?? "").toLowerCase();
    const level = this.levelFor(content);
    let out = C_LIKE.has(ext) || ext === "py" ? compressCode(content, ext) : content;
    if (query) return this.queryLines(out, query);
    const max = level === "aggressive" ? 60 : level === "medium" ? 100 : level === "light" ? 150 : Infinity;
    if (Number.isFinite(max)) out = cutLines(out, max);
    return out;
  }

  cacheContext(key: string, value: string): void {
    this.contextCache.set(key, { value, hits: 0 });
  }

  getCached(key: string): string | null {
    const e = this.contextCache.get(key);
    if (!e) return null;
    e.hits += 1;
    return e.value;
  }

  clearCache(key?: string): void {
    if (key) this.contextCache.delete(key);
    else this.contextCache.clear();
  }

  getStats() {
    let saved = 0;
    for (const e of this.contextCache.values()) saved += estimate(e.value) * e.hits;
    return { ...this.stats, savedTokens: this.stats.tokensBefore - this.stats.tokensAfter, cacheSavedTokens: saved };
  }

  reset(): void {
    this.stats = { calls: 0, tokensBefore: 0, tokensAfter: 0 };
    this.contextCache.clear();
  }
}

export const tokenOptimizer = new TokenOptimizer("auto");
