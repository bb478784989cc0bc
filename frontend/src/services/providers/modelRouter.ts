// Task-to-provider routing for the agent workspace's route display and the
// orchestrator: a task type from the text, then a score per provider
// profile. Decisions are cached by the whole request: two requests that
// share only their endings never share a decision.
import { fnv1a32Hex } from "../../lib/hash";

export interface ProviderProfile {
  id: string;
  name: string;
  defaultModel: string;
  fastModel: string;
  capabilities: string[];
  costLevel: number;
  maxContext: number;
  coding: number;
  reasoning: number;
  available: boolean;
}

export const PROVIDER_PROFILES: ProviderProfile[] = [
  { id: "zemcloud", name: "Zemora Cloud", defaultModel: "openai/gpt-oss-120b", fastModel: "openai/gpt-oss-20b", capabilities: ["text", "code", "structured"], costLevel: 1, maxContext: 131_072, coding: 30, reasoning: 28, available: true },
  { id: "gemini", name: "Gemini", defaultModel: "gemini-pro-latest", fastModel: "gemini-flash-latest", capabilities: ["text", "code", "vision", "structured", "long-context", "image-generation"], costLevel: 1, maxContext: 1_000_000, coding: 30, reasoning: 32, available: true },
  { id: "groq", name: "Groq", defaultModel: "openai/gpt-oss-120b", fastModel: "openai/gpt-oss-20b", capabilities: ["text", "code", "structured"], costLevel: 0, maxContext: 131_072, coding: 26, reasoning: 24, available: true },
  { id: "openrouter", name: "OpenRouter", defaultModel: "deepseek/deepseek-chat", fastModel: "google/gemma-2-9b-it:free", capabilities: ["text", "code", "vision"], costLevel: 1, maxContext: 128_000, coding: 26, reasoning: 24, available: true },
  { id: "nvidia", name: "NVIDIA NIM", defaultModel: "nvidia/nemotron-3-super-120b-a12b", fastModel: "openai/gpt-oss-20b", capabilities: ["text", "code", "image-generation"], costLevel: 0, maxContext: 128_000, coding: 26, reasoning: 26, available: true },
  { id: "zem-local", name: "Zem Local LLM", defaultModel: "local", fastModel: "local", capabilities: ["text", "code", "local"], costLevel: 0, maxContext: 8_192, coding: 14, reasoning: 12, available: true },
  { id: "anthropic", name: "Claude", defaultModel: "claude-sonnet-4-6", fastModel: "claude-haiku-4-5", capabilities: ["text", "code", "vision", "structured", "long-context"], costLevel: 3, maxContext: 200_000, coding: 38, reasoning: 36, available: true },
  { id: "openai", name: "ChatGPT", defaultModel: "gpt-4.1", fastModel: "gpt-4o-mini", capabilities: ["text", "code", "vision", "structured", "image-generation"], costLevel: 3, maxContext: 1_000_000, coding: 34, reasoning: 34, available: true },
  { id: "deepseek", name: "DeepSeek", defaultModel: "deepseek-chat", fastModel: "deepseek-chat", capabilities: ["text", "code", "structured"], costLevel: 1, maxContext: 64_000, coding: 32, reasoning: 30, available: true },
  { id: "ollama", name: "Ollama", defaultModel: "qwen2.5-coder", fastModel: "llama3.2", capabilities: ["text", "code", "local"], costLevel: 0, maxContext: 32_768, coding: 14, reasoning: 12, available: true },
  { id: "triposr", name: "TripoSR", defaultModel: "triposr", fastModel: "triposr", capabilities: ["image-to-3d"], costLevel: 0, maxContext: 0, coding: 0, reasoning: 0, available: false },
  { id: "hunyuan3d", name: "Hunyuan3D", defaultModel: "hunyuan3d", fastModel: "hunyuan3d", capabilities: ["text-to-3d", "image-to-3d"], costLevel: 2, maxContext: 0, coding: 0, reasoning: 0, available: false },
  { id: "blender", name: "Blender", defaultModel: "blender-headless", fastModel: "blender-headless", capabilities: ["local-rendering"], costLevel: 0, maxContext: 0, coding: 0, reasoning: 0, available: false },
];

export const FALLBACK_ORDER = ["zemcloud", "gemini", "groq", "openrouter", "nvidia", "zem-local", "anthropic", "openai", "deepseek", "ollama"];

interface TaskType {
  id: string;
  capability: string;
  score: "coding" | "reasoning" | null;
  minContext: number;
  prefer: string[];
  reason: string;
  test: (text: string) => boolean;
}

const CODE_WORDS = /\b(?:code|function|component|class|api|script|bug|compile)\b/i;

const TASKS: TaskType[] = [
  { id: "image-to-3d", capability: "image-to-3d", score: null, minContext: 0, prefer: ["triposr", "hunyuan3d"], reason: "Image-to-3D needs a 3D reconstruction engine.", test: (t) => /image[- ]to[- ]3d|photo to (?:3d|model)/i.test(t) },
  { id: "text-to-3d", capability: "text-to-3d", score: null, minContext: 0, prefer: ["hunyuan3d"], reason: "Text-to-3D needs a 3D generation engine.", test: (t) => /text[- ]to[- ]3d|3d model of|generate (?:a )?3d/i.test(t) },
  { id: "local-rendering", capability: "local-rendering", score: null, minContext: 0, prefer: ["blender"], reason: "Rendering runs in the local Blender engine.", test: (t) => /\bblender\b|render (?:the )?scene/i.test(t) },
  { id: "image-generation", capability: "image-generation", score: null, minContext: 0, prefer: ["openai", "gemini", "nvidia"], reason: "Image generation needs an image model.", test: (t) => /generate (?:an? )?(?:image|picture|logo)|draw |illustration/i.test(t) && !CODE_WORDS.test(t) },
  { id: "vision", capability: "vision", score: "reasoning", minContext: 0, prefer: ["gemini", "anthropic", "openai"], reason: "Looking at an image needs a vision model.", test: (t) => /screenshot|this image|the image|look at|what do you see/i.test(t) },
  { id: "structured", capability: "structured", score: "coding", minContext: 0, prefer: ["openai", "gemini", "anthropic"], reason: "Structured output needs reliable JSON.", test: (t) => /\bjson\b|schema|structured output/i.test(t) },
  { id: "local", capability: "local", score: null, minContext: 0, prefer: ["zem-local", "ollama"], reason: "Local mode keeps the request on this machine.", test: (t) => /\boffline\b|local mode|on my machine|privately/i.test(t) },
  { id: "long-context", capability: "long-context", score: "reasoning", minContext: 100_000, prefer: ["gemini", "anthropic", "openai"], reason: "A long context needs a model with a large window.", test: (t) => t.length > 8000 || /long context|whole repo|entire codebase/i.test(t) },
  { id: "architecture", capability: "code", score: "reasoning", minContext: 32_000, prefer: ["anthropic", "openai", "gemini"], reason: "Architecture work needs strong reasoning.", test: (t) => /architect|system design|migration plan/i.test(t) },
  { id: "research", capability: "text", score: "reasoning", minContext: 32_000, prefer: ["gemini", "openai"], reason: "Research needs reasoning over a large context.", test: (t) => /research|compare .* options|survey/i.test(t) },
  { id: "review", capability: "code", score: "coding", minContext: 16_000, prefer: ["anthropic", "openai", "deepseek"], reason: "Code review needs a strong coding model.", test: (t) => /review|audit/i.test(t) },
  { id: "planning", capability: "text", score: "reasoning", minContext: 0, prefer: ["anthropic", "gemini", "openai"], reason: "Planning needs reasoning.", test: (t) => /\bplan\b|roadmap|break (?:it )?down/i.test(t) },
  { id: "coding", capability: "code", score: "coding", minContext: 0, prefer: ["zemcloud", "deepseek", "groq", "anthropic"], reason: "Coding needs a coding model.", test: (t) => CODE_WORDS.test(t) || /implement|refactor|fix /i.test(t) },
  { id: "deep-reasoning", capability: "text", score: "reasoning", minContext: 0, prefer: ["anthropic", "openai", "deepseek"], reason: "A hard question needs deep reasoning.", test: (t) => /prove|step by step|why does|reason about/i.test(t) },
  { id: "chat", capability: "text", score: null, minContext: 0, prefer: ["groq", "zemcloud", "gemini"], reason: "Simple chat goes to a fast, cheap model.", test: () => true },
];

export interface RouteRequest {
  text: string;
  preferCheap?: boolean;
  contextTokens?: number;
  available?: string[];
}

export interface ModelRoute {
  task: string;
  capability: string;
  provider: string;
  model: string;
  score: number;
  reason: string;
  fallbacks: string[];
}

const MAX_CACHE = 200;

export class ModelRouter {
  private readonly cache = new Map<string, { request: string; route: ModelRoute }[]>();
  private size = 0;
  hits = 0;

  constructor(private readonly profiles: ProviderProfile[] = PROVIDER_PROFILES) {}

  detectTask(text: string): TaskType {
    return TASKS.find((t) => t.test(text))!;
  }

  route(req: RouteRequest): ModelRoute {
    const request = JSON.stringify([req.text, !!req.preferCheap, req.contextTokens ?? 0, req.available ?? null]);
    const key = fnv1a32Hex(request);
    // The hash picks the bucket; the whole request must match.
    const hit = this.cache.get(key)?.find((e) => e.request === request);
    if (hit) {
      this.hits += 1;
      return hit.route;
    }
    const route = this.compute(req);
    if (this.size >= MAX_CACHE) {
      this.cache.clear();
      this.size = 0;
    }
    this.cache.set(key, [...(this.cache.get(key) ?? []), { request, route }]);
    this.size += 1;
    return route;
  }

  private compute(req: RouteRequest): ModelRoute {
    const task = this.detectTask(req.text);
    const need = Math.max(task.minContext, req.contextTokens ?? 0);
    const profiles = this.profiles.filter((p) => (req.available ? req.available.includes(p.id) : p.available));
    const scored = profiles
      .map((p) => {
        let s = p.capabilities.includes(task.capability) || (task.capability === "code" && p.capabilities.includes("text")) ? 100 : 0;
        if (task.score) s += p[task.score];
        s += p.maxContext >= need ? 20 : -100;
        if (task.minContext) s += Math.min(40, (p.maxContext / Math.max(1, task.minContext)) * 10);
        if (req.preferCheap) s += (5 - p.costLevel) * 4;
        const pos = task.prefer.indexOf(p.id);
        if (pos >= 0) s += 6 * (task.prefer.length - pos);
        return { p, s, capable: p.capabilities.includes(task.capability) || (task.capability === "code" && p.capabilities.includes("text")) || task.capability === "text" };
      })
      .filter((x) => x.capable)
      .sort((a, b) => b.s - a.s);
    const strict = ["image-to-3d", "text-to-3d", "local-rendering", "image-generation", "vision"];
    if (!scored.length) {
      if (strict.includes(task.capability)) throw new Error(`NO_CAPABLE_PROVIDER: No active provider supports capability "${task.capability}"`);
      const first = profiles[0] ?? this.profiles[0];
      return { task: task.id, capability: task.capability, provider: first.id, model: first.defaultModel, score: 0, reason: task.reason, fallbacks: FALLBACK_ORDER.filter((f) => f !== first.id) };
    }
    const best = scored[0].p;
    return {
      task: task.id,
      capability: task.capability,
      provider: best.id,
      model: req.preferCheap ? best.fastModel : best.defaultModel,
      score: Math.round(scored[0].s),
      reason: task.reason,
      fallbacks: FALLBACK_ORDER.filter((f) => f !== best.id),
    };
  }
}

export const modelRouter = new ModelRouter();
