// The provider catalogue: every AI service an account can belong to, the
// model pools tried for automatic models, and the models that providers
// have retired. The model lists are data and may be refreshed; routing
// depends only on the pools and the retired list.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";

export type Capability =
  | "text"
  | "vision"
  | "image-generation"
  | "tts-generation"
  | "video-generation"
  | "image-to-3d"
  | "text-to-3d"
  | "local-rendering"
  | "lipsync-generation"
  | "music-generation";

export interface ProviderDef {
  id: string;
  label: string;
  icon: string;
  color: string;
  local?: boolean;
  managed?: boolean;
  cliAuth?: boolean;
  custom?: boolean;
  requiresApiKey: boolean;
  costPer1k: number;
  defaultModel: string;
  models: string[];
  capabilities?: Capability[];
  baseUrl?: string;
  pingPath?: string;
  signInUrl?: string;
  apiKeyHint?: string;
  hint?: string;
  freeTier?: boolean;
  defaultImageModel?: string;
  imageModels?: string[];
  imageBaseUrl?: string;
  defaultTtsModel?: string;
  ttsModels?: string[];
  ttsBaseUrl?: string;
  defaultVideoModel?: string;
  defaultLipsyncModel?: string;
  defaultMusicModel?: string;
}

const OPENAI_MODELS = [
  "gpt-5.5", "gpt-5.4", "gpt-5", "gpt-5-mini", "gpt-4.1", "gpt-4.1-mini", "gpt-4.1-nano", "gpt-4o", "gpt-4o-mini", "gpt-4a",
  "o3", "o3-mini", "o4-mini", "o1", "o1-mini", "gpt-4-turbo", "gpt-4", "gpt-3.5-turbo", "chatgpt-4o-latest", "gpt-5-nano",
];
const CLAUDE_MODELS = [
  "claude-opus-4-7", "claude-sonnet-4-7", "claude-sonnet-4-6", "claude-haiku-4-5", "claude-haiku-4-5-20251001", "claude-opus-4-1",
  "claude-sonnet-4-5", "claude-opus-4", "claude-sonnet-4", "claude-3-7-sonnet-20250219", "claude-3-5-haiku-latest",
];
const GEMINI_MODELS = ["gemini-flash-lite-latest", "gemini-flash-latest", "gemini-pro-latest", "gemini-3-flash", "gemini-3-pro"];

// Public API roots; every one can be overridden per account (and the host's
// allow-list follows the configured bases).
export const API_ROOTS = {
  openai: "https://api.openai.com/v1",
  anthropic: "https://api.anthropic.com",
  gemini: "https://generativelanguage.googleapis.com",
  groq: "https://api.groq.com/openai/v1",
  mistral: "https://api.mistral.ai/v1",
  deepseek: "https://api.deepseek.com/v1",
  openrouter: "https://openrouter.ai/api/v1",
  nvidia: "https://integrate.api.nvidia.com/v1",
  huggingface: "https://router.huggingface.co/v1",
  copilot: "https://api.githubcopilot.com",
  ollamaCloud: "https://ollama.com",
} as const;

function p(def: Omit<ProviderDef, "icon" | "color" | "requiresApiKey" | "models"> & Partial<ProviderDef>): ProviderDef {
  return {
    icon: def.label[0],
    color: "#6b7280",
    requiresApiKey: !def.local && !def.cliAuth && !def.managed,
    models: def.defaultModel ? [def.defaultModel] : [],
    ...def,
  };
}

export const PROVIDERS: Readonly<Record<string, ProviderDef>> = Object.freeze({
  zemcloud: p({ id: "zemcloud", label: "Zemora Cloud", managed: true, costPer1k: 0.0001, defaultModel: "openai/gpt-oss-120b", models: ["openai/gpt-oss-120b", "openai/gpt-oss-20b", "qwen/qwen3.6-27b", "zemcloud/coder"], capabilities: ["text"], color: "#7c3aed" }),
  chatgpt: p({ id: "chatgpt", label: "ChatGPT", costPer1k: 0.002, defaultModel: "auto-smart", models: ["auto-smart", ...OPENAI_MODELS], capabilities: ["text", "vision", "image-generation", "tts-generation"], baseUrl: API_ROOTS.openai, defaultImageModel: "dall-e-3", imageModels: ["dall-e-3", "gpt-image-1"], defaultTtsModel: "gpt-4o-mini-tts", ttsModels: ["gpt-4o-mini-tts", "tts-1"], apiKeyHint: "sk-...", color: "#10a37f" }),
  claude: p({ id: "claude", label: "Claude", costPer1k: 0.003, defaultModel: "auto-smart", models: ["auto-smart", ...CLAUDE_MODELS], capabilities: ["text", "vision"], baseUrl: API_ROOTS.anthropic, apiKeyHint: "sk-ant-...", color: "#d97757" }),
  copilot: p({ id: "copilot", label: "Copilot", costPer1k: 0.002, defaultModel: "gpt-4o", models: ["gpt-4o", "gpt-4o-mini"], capabilities: ["text"], baseUrl: API_ROOTS.copilot, apiKeyHint: "gho_...", color: "#24292f" }),
  gemini: p({ id: "gemini", label: "Gemini", costPer1k: 0.0005, defaultModel: "gemini-flash-lite-latest", models: GEMINI_MODELS, capabilities: ["text", "vision", "video-generation"], baseUrl: API_ROOTS.gemini, defaultVideoModel: "veo-2.0-generate-001", freeTier: true, apiKeyHint: "AIza...", color: "#4285f4" }),
  higgsfield: p({ id: "higgsfield", label: "Higgsfield", costPer1k: 0.05, defaultModel: "veo3.1/fast", capabilities: ["video-generation"], baseUrl: "https://platform.higgsfield.ai", apiKeyHint: "KEY_ID:KEY_SECRET", defaultVideoModel: "veo3.1/fast" }),
  sora: p({ id: "sora", label: "OpenAI Sora", costPer1k: 0.08, defaultModel: "sora-1.0", capabilities: ["video-generation"], baseUrl: API_ROOTS.openai, defaultVideoModel: "sora-1.0" }),
  triposr: p({ id: "triposr", label: "TripoSR (Image-to-3D)", local: true, costPer1k: 0, defaultModel: "", models: [], capabilities: ["image-to-3d"], baseUrl: "http://127.0.0.1:5005", pingPath: "/health" }),
  hunyuan3d: p({ id: "hunyuan3d", label: "Hunyuan3D", costPer1k: 0.02, defaultModel: "", models: [], capabilities: ["text-to-3d", "image-to-3d"] }),
  blender: p({ id: "blender", label: "Blender Python Engine", local: true, costPer1k: 0, defaultModel: "blender-headless", capabilities: ["local-rendering"] }),
  syncso: p({ id: "syncso", label: "Sync.so / HeyGen Lip-sync", costPer1k: 0.05, defaultModel: "sync-1.6", capabilities: ["lipsync-generation"], defaultLipsyncModel: "sync-1.6" }),
  maxine: p({ id: "maxine", label: "NVIDIA Maxine", costPer1k: 0.04, defaultModel: "maxine-lipsync-v2", capabilities: ["lipsync-generation"], defaultLipsyncModel: "maxine-lipsync-v2" }),
  sadtalker: p({ id: "sadtalker", label: "SadTalker / LivePortrait", local: true, costPer1k: 0, defaultModel: "liveportrait-local", capabilities: ["lipsync-generation"], baseUrl: "http://127.0.0.1:7860", pingPath: "/", defaultLipsyncModel: "liveportrait-local" }),
  wav2lip: p({ id: "wav2lip", label: "Zem LipSync Engine", local: true, costPer1k: 0, defaultModel: "zem-lipsync", capabilities: ["lipsync-generation"], defaultLipsyncModel: "zem-lipsync" }),
  suno: p({ id: "suno", label: "Suno AI", costPer1k: 0.01, defaultModel: "suno-v3.5", capabilities: ["music-generation"], defaultMusicModel: "suno-v3.5" }),
  instagram: p({ id: "instagram", label: "Instagram", costPer1k: 0, defaultModel: "", models: [], capabilities: [], apiKeyHint: "APP_ID:APP_SECRET" }),
  groq: p({ id: "groq", label: "Groq", costPer1k: 0.0001, defaultModel: "openai/gpt-oss-120b", models: ["openai/gpt-oss-120b", "openai/gpt-oss-20b", "qwen/qwen3.6-27b", "groq/compound"], capabilities: ["text"], baseUrl: API_ROOTS.groq, freeTier: true, apiKeyHint: "gsk_...", color: "#f55036" }),
  mistral: p({ id: "mistral", label: "Mistral", costPer1k: 0.0001, defaultModel: "devstral-latest", models: ["devstral-latest", "mistral-small-latest", "mistral-medium-latest", "mistral-large-latest", "codestral-latest"], capabilities: ["text"], baseUrl: API_ROOTS.mistral, freeTier: true }),
  deepseek: p({ id: "deepseek", label: "DeepSeek", costPer1k: 0.0002, defaultModel: "deepseek-chat", models: ["deepseek-chat", "deepseek-coder", "deepseek-reasoner"], capabilities: ["text"], baseUrl: API_ROOTS.deepseek }),
  openrouter: p({ id: "openrouter", label: "OpenRouter", costPer1k: 0.001, defaultModel: "auto", models: ["auto", "meta-llama/llama-3.3-70b-instruct:free", "google/gemma-2-9b-it:free", "deepseek/deepseek-chat:free", "qwen/qwen-2.5-coder-32b-instruct:free"], capabilities: ["text", "vision"], baseUrl: API_ROOTS.openrouter, freeTier: true }),
  nvidia: p({ id: "nvidia", label: "NVIDIA NIM", costPer1k: 0, defaultModel: "nvidia/nemotron-3-super-120b-a12b", models: ["nvidia/nemotron-3-super-120b-a12b", "openai/gpt-oss-20b", "deepseek-ai/deepseek-v4-flash-0731", "moonshotai/kimi-k2.6", "nvidia/llama-3.1-nemotron-70b-instruct"], capabilities: ["text", "image-generation"], baseUrl: API_ROOTS.nvidia, defaultImageModel: "flux.2-klein-4b", freeTier: true }),
  huggingface: p({ id: "huggingface", label: "Hugging Face", costPer1k: 0.0005, defaultModel: "meta-llama/Llama-3.3-70B-Instruct", capabilities: ["text"], baseUrl: API_ROOTS.huggingface, freeTier: true }),
  ollama: p({ id: "ollama", label: "Ollama", local: true, costPer1k: 0, defaultModel: "llama3.2", models: ["llama3.2", "qwen2.5-coder", "mistral", "codellama", "phi3", "gemma2"], capabilities: ["text"], baseUrl: "http://127.0.0.1:11434", pingPath: "/api/tags" }),
  "ollama-cloud": p({ id: "ollama-cloud", label: "Ollama Cloud", costPer1k: 0, defaultModel: "gpt-oss:120b", models: ["gpt-oss:120b", "gpt-oss:20b", "qwen3-coder:480b", "deepseek-v3.1:671b"], capabilities: ["text"], baseUrl: API_ROOTS.ollamaCloud, freeTier: true }),
  lmstudio: p({ id: "lmstudio", label: "LM Studio", local: true, costPer1k: 0, defaultModel: "local-model", capabilities: ["text"], baseUrl: "http://127.0.0.1:1234/v1", pingPath: "/models" }),
  "zem-local": p({ id: "zem-local", label: "Zem Local LLM", local: true, costPer1k: 0, defaultModel: "local", capabilities: ["text"] }),
  "codex-cli": p({ id: "codex-cli", label: "Codex CLI", cliAuth: true, costPer1k: 0, defaultModel: "codex", capabilities: ["text"] }),
  "claude-code-cli": p({ id: "claude-code-cli", label: "Claude Code CLI", cliAuth: true, costPer1k: 0, defaultModel: "claude-code", models: ["claude-code", "sonnet", "opus", "haiku"], capabilities: ["text"] }),
  "gemini-cli": p({ id: "gemini-cli", label: "Gemini CLI", cliAuth: true, requiresApiKey: true, costPer1k: 0, defaultModel: "gemini-flash-lite-latest", models: GEMINI_MODELS, capabilities: ["text"] }),
});

export const CLI_PROVIDERS = new Set(["codex-cli", "claude-code-cli", "gemini-cli"]);
export const AUTO_MODELS = new Set(["auto-smart", "auto-economy", "auto"]);

export type Tier = "low" | "medium" | "high";

export const AUTO_MODEL_POOLS: Readonly<Record<string, Record<Tier, string[]>>> = {
  zemcloud: { low: ["openai/gpt-oss-20b", "qwen/qwen3.6-27b"], medium: ["openai/gpt-oss-120b", "openai/gpt-oss-20b"], high: ["openai/gpt-oss-120b", "openai/gpt-oss-20b"] },
  chatgpt: { low: ["gpt-4o-mini", "gpt-4a", "gpt-4o"], medium: ["gpt-4.1", "gpt-4o", "gpt-5.4"], high: ["gpt-5.5", "gpt-5.4", "gpt-4.1", "o3-mini"] },
  claude: { low: ["claude-haiku-4-5", "claude-haiku-4-5-20251001", "claude-sonnet-4-6"], medium: ["claude-sonnet-4-7", "claude-sonnet-4-6", "claude-haiku-4-5"], high: ["claude-opus-4-7", "claude-sonnet-4-7", "claude-sonnet-4-6"] },
  gemini: { low: ["gemini-flash-latest"], medium: ["gemini-pro-latest", "gemini-flash-latest"], high: ["gemini-pro-latest", "gemini-flash-latest"] },
  deepseek: { low: ["deepseek-chat", "deepseek-coder"], medium: ["deepseek-coder", "deepseek-chat"], high: ["deepseek-reasoner", "deepseek-coder"] },
  groq: { low: ["openai/gpt-oss-20b", "qwen/qwen3.6-27b"], medium: ["openai/gpt-oss-120b", "openai/gpt-oss-20b"], high: ["openai/gpt-oss-120b", "groq/compound"] },
  mistral: { low: ["mistral-small-latest", "codestral-latest"], medium: ["mistral-medium-latest", "devstral-latest"], high: ["mistral-large-latest", "devstral-latest"] },
  openrouter: { low: ["meta-llama/llama-3.1-8b-instruct", "google/gemma-2-9b-it:free"], medium: ["deepseek/deepseek-chat", "qwen/qwen-2.5-coder-32b-instruct"], high: ["qwen/qwen-2.5-coder-32b-instruct", "deepseek/deepseek-chat"] },
  nvidia: { low: ["openai/gpt-oss-20b", "nvidia/nemotron-3-super-120b-a12b"], medium: ["nvidia/nemotron-3-super-120b-a12b", "deepseek-ai/deepseek-v4-flash-0731"], high: ["moonshotai/kimi-k2.6", "nvidia/nemotron-3-super-120b-a12b", "nvidia/llama-3.1-nemotron-70b-instruct"] },
  ollama: { low: ["phi3", "gemma2", "llama3.2"], medium: ["qwen2.5-coder", "mistral", "llama3.2"], high: ["qwen2.5-coder", "codellama", "mistral"] },
  lmstudio: { low: ["local-model"], medium: ["local-model"], high: ["local-model"] },
  copilot: { low: ["gpt-4o-mini", "gpt-4o"], medium: ["gpt-4o", "gpt-4o-mini"], high: ["gpt-4o", "gpt-4o-mini"] },
};

export const RETIRED_MODELS: Readonly<Record<string, readonly string[]>> = {
  groq: ["llama-3.3-70b-versatile", "llama-3.1-70b-versatile", "llama3-70b-8192", "llama3-8b-8192", "mixtral-8x7b-32768", "gemma2-9b-it"],
  nvidia: ["qwen/qwen2.5-coder-32b-instruct", "meta/llama-3.3-70b-instruct", "meta/llama-3.1-70b-instruct"],
  "ollama-cloud": ["qwen3-coder:480b-cloud", "gpt-oss:120b-cloud", "gpt-oss:20b-cloud", "deepseek-v3.1:671b-cloud", "kimi-k2:1t-cloud"],
  gemini: ["gemini-2.0-flash", "gemini-2.0-flash-001", "gemini-2.0-flash-thinking", "gemini-2.5-flash", "gemini-2.5-pro", "gemini-1.5-pro", "gemini-1.5-flash"],
};

export function isRetiredModel(provider: string, model: string | undefined): boolean {
  return !!model && (RETIRED_MODELS[provider] ?? []).includes(model);
}

// ---- custom OpenAI-compatible providers -----------------------------------

export const CUSTOM_DEFS_KEY = "zemra_custom_provider_defs_v1";

export interface CustomProviderInput {
  id: string;
  label?: string;
  baseUrl: string;
  model?: string;
  costPer1k?: number;
  capabilities?: Capability[];
}

export function customProviderId(raw: string): string {
  return String(raw ?? "").toLowerCase().replace(/[^a-z0-9-]/g, "-");
}

// A server on this computer: the page may reach it on any port, and it
// usually wants no key.
export function isLoopbackUrl(url: string | undefined): boolean {
  try {
    const host = new URL(String(url ?? "")).hostname;
    return host === "127.0.0.1" || host === "localhost" || host === "[::1]";
  } catch {
    return false;
  }
}

// The origin of a server of one's own at `baseUrl` that the page may not
// reach yet: none on this computer or once `reachable` (what the page
// policy admits) names it.
export function unreachedOrigin(baseUrl: string, reachable: readonly string[] = []): string | null {
  if (isLoopbackUrl(baseUrl)) return null;
  try {
    const origin = new URL(baseUrl).origin;
    return reachable.includes(origin) ? null : origin;
  } catch {
    return null;
  }
}

// What that server needs before the page reaches it: the user's allowing it
// in the desktop's own dialog (a page never widens its own policy), or in a
// browser the origin in provider_custom_origins.
export function customOriginNote(baseUrl: string, reachable: readonly string[] = [], desktop = false): string | null {
  const origin = unreachedOrigin(baseUrl, reachable);
  if (!origin) return null;
  return desktop
    ? `Zemora reaches ${origin} only after you allow it: use "Allow ${origin}…" below.`
    : `Zemora reaches ${origin} only after it is listed in provider_custom_origins in settings.json; add it there and restart Zemora.`;
}

function toDef(input: CustomProviderInput): ProviderDef | null {
  const id = customProviderId(input.id);
  if (!id || !input.baseUrl || PROVIDERS[id]) return null;
  const model = input.model || "custom-model";
  const here = isLoopbackUrl(input.baseUrl);
  return p({
    id,
    label: input.label || input.id,
    custom: true,
    local: here,
    ...(here ? { pingPath: "/models" } : {}),
    requiresApiKey: !here,
    costPer1k: typeof input.costPer1k === "number" && input.costPer1k >= 0 ? input.costPer1k : 0.001,
    defaultModel: model,
    models: [model],
    capabilities: input.capabilities?.length ? input.capabilities : ["text"],
    baseUrl: String(input.baseUrl).replace(/\/+$/, ""),
  });
}

let customDefs: Record<string, ProviderDef> | null = null;

function loadCustom(): Record<string, ProviderDef> {
  if (customDefs) return customDefs;
  const out: Record<string, ProviderDef> = {};
  const raw = readJson<unknown>(CUSTOM_DEFS_KEY, []);
  for (const item of Array.isArray(raw) ? raw : []) {
    const def = item && typeof item === "object" ? toDef(item as CustomProviderInput) : null;
    if (def) out[def.id] = def;
  }
  customDefs = out;
  return out;
}

export function reloadCustomProviders(): void {
  customDefs = null;
}

// Another window of the app that adds a custom provider writes the shared
// storage; this window reads the definitions again and tells `onChange`.
export function watchCustomProviders(onChange: () => void): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key !== null && e.key !== CUSTOM_DEFS_KEY) return;
    reloadCustomProviders();
    onChange();
  };
  window.addEventListener("storage", onStorage);
  return () => window.removeEventListener("storage", onStorage);
}

export function getProvider(id: string): ProviderDef | undefined {
  return Object.prototype.hasOwnProperty.call(PROVIDERS, id) ? PROVIDERS[id] : loadCustom()[id];
}

export function allProviders(): ProviderDef[] {
  return [...Object.values(PROVIDERS), ...Object.values(loadCustom())];
}

// Adds (or replaces) a custom definition. The base address is required, and
// a key too unless the server is on this computer; the key itself goes with
// the account, never here.
export function addCustomProviderDef(input: CustomProviderInput): { def: ProviderDef; saved: WriteResult } | { error: string } {
  if (!String(input.baseUrl ?? "").trim()) return { error: "A custom provider needs a base address." };
  const def = toDef(input);
  if (!def) return { error: `"${customProviderId(input.id)}" cannot be used as a custom provider id.` };
  const current = loadCustom();
  const next = { ...current, [def.id]: def };
  const saved = writeJson(
    CUSTOM_DEFS_KEY,
    Object.values(next).map((d) => ({ id: d.id, label: d.label, baseUrl: d.baseUrl, model: d.defaultModel, costPer1k: d.costPer1k, capabilities: d.capabilities })),
  );
  if (saved.ok) customDefs = next;
  return { def, saved };
}

export function isChatProvider(def: ProviderDef | undefined): boolean {
  if (!def || def.id === "instagram") return false;
  return !def.capabilities || def.capabilities.includes("text");
}

export function supportsCapability(def: ProviderDef | undefined, capability: string): boolean {
  const want = capability.replace(/_/g, "-");
  return !!def?.capabilities?.some((c) => c === want);
}
