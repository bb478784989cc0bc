// Names the model tier a request needs from its words and length.

export type Complexity = "local_first" | "architecture" | "long_context" | "code" | "simple";

const REASONS: Record<Complexity, string> = {
  simple: "Short or general request; fast model is enough.",
  code: "Coding keywords or implementation work detected.",
  architecture: "Architecture, migration, or multi-agent planning detected.",
  long_context: "Large context or whole-codebase analysis detected.",
  local_first: "Local/offline preference detected; local model is preferred when available.",
};

export function detectComplexity(text: string): Complexity {
  const t = String(text ?? "");
  const lower = t.toLowerCase();
  if (/\b(local|offline|ollama)\b|lm studio/.test(lower)) return "local_first";
  if (/architecture|design system|migration|orchestrate|multi-agent|platform/.test(lower)) return "architecture";
  if (t.length > 3000 || /long context|whole repo|entire codebase/.test(lower)) return "long_context";
  if (/\b(code|bug|fix|test|refactor|component|api|build)\b/.test(lower)) return "code";
  return "simple";
}

export class EngineRouter {
  private readonly localAvailable: boolean;
  constructor(options: { localAvailable?: boolean } = {}) {
    this.localAvailable = options.localAvailable === true;
  }

  route(task: string, options: { complexity?: Complexity } = {}): { complexity: Complexity; model: string; fallback: string | null } {
    const complexity = options.complexity && options.complexity in REASONS ? options.complexity : detectComplexity(task);
    switch (complexity) {
      case "code":
        return { complexity, model: "zem-coder", fallback: null };
      case "architecture":
        return { complexity, model: "zem-pro", fallback: null };
      case "long_context":
        return { complexity, model: "zem-large-context", fallback: "zem-fast" };
      case "local_first":
        return this.localAvailable ? { complexity, model: "local-auto", fallback: "zem-coder" } : { complexity, model: "zem-coder", fallback: null };
      default:
        return { complexity, model: "zem-fast", fallback: null };
    }
  }

  explainRoute(task: string, options: { complexity?: Complexity } = {}) {
    const r = this.route(task, options);
    return { ...r, reason: REASONS[r.complexity] };
  }
}
