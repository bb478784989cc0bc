// What each model provider is good at and what it costs, for choosing one
// by capability. These are profiles, not accounts: the provider accounts
// and their keys live with the account manager.

export interface ProviderProfile {
  id: string;
  name: string;
  defaultModel: string;
  fastModel?: string;
  imageModel?: string;
  capabilities: string[];
  costLevel: number;
  maxContext: number;
  codingScore: number;
  reasoningScore: number;
  available: boolean;
  hasFreeTier?: boolean;
  freeModels?: string[];
  isLocal?: boolean;
  is3D?: boolean;
  outputFormat?: string;
}

const CHAT = ["chat", "code"];
type Row = Partial<ProviderProfile> & Pick<ProviderProfile, "id" | "name" | "defaultModel">;
const BUILT_INS: Row[] = [
  { id: "anthropic", name: "Claude Code", defaultModel: "claude", capabilities: CHAT, costLevel: 4, maxContext: 200_000, codingScore: 98, reasoningScore: 92 },
  { id: "openai", name: "GPT Pro", defaultModel: "gpt", capabilities: [...CHAT, "embedding", "image_generation"], costLevel: 3, maxContext: 128_000, codingScore: 92, reasoningScore: 96 },
  { id: "gemini", name: "Gemini Long Context", defaultModel: "gemini", capabilities: [...CHAT, "long_context"], costLevel: 2, maxContext: 1_000_000, codingScore: 86, reasoningScore: 88, hasFreeTier: true },
  { id: "openrouter", name: "OpenRouter Free Models", defaultModel: "openrouter/auto", capabilities: CHAT, costLevel: 1, maxContext: 128_000, codingScore: 88, reasoningScore: 86, hasFreeTier: true },
  { id: "groq", name: "Groq Fast Cloud", defaultModel: "groq", capabilities: CHAT, costLevel: 1, maxContext: 128_000, codingScore: 89, reasoningScore: 87, hasFreeTier: true },
  { id: "deepseek", name: "DeepSeek Coder", defaultModel: "deepseek-coder", capabilities: CHAT, costLevel: 1, maxContext: 64_000, codingScore: 90, reasoningScore: 84 },
  { id: "nvidia", name: "NVIDIA NIM & FLUX", defaultModel: "nim", capabilities: [...CHAT, "image_generation"], costLevel: 1, maxContext: 128_000, codingScore: 91, reasoningScore: 89 },
  { id: "zemcloud", name: "Zemora Cloud (RunPod Serverless)", defaultModel: "zem-coder", capabilities: CHAT, costLevel: 2, maxContext: 32_768, codingScore: 88, reasoningScore: 86 },
  { id: "zem-local", name: "Zem Local LLM (Llama 3.2)", defaultModel: "llama-3.2", capabilities: [...CHAT, "local"], costLevel: 0, maxContext: 32_000, codingScore: 80, reasoningScore: 82, isLocal: true, hasFreeTier: true },
  { id: "triposr", name: "TripoSR (Image-to-3D)", defaultModel: "triposr", capabilities: ["image_to_3d"], costLevel: 0, is3D: true, outputFormat: "glb" },
  { id: "sf3d", name: "Stable Fast 3D", defaultModel: "sf3d", capabilities: ["image_to_3d"], costLevel: 0, is3D: true, outputFormat: "glb" },
  { id: "hunyuan3d", name: "Hunyuan3D", defaultModel: "hunyuan3d", capabilities: ["text_to_3d", "image_to_3d"], costLevel: 2, is3D: true, outputFormat: "glb" },
  { id: "blender", name: "Blender Python Engine", defaultModel: "blender", capabilities: ["local_render"], costLevel: 0, is3D: true, isLocal: true },
  { id: "ollama", name: "Ollama Local", defaultModel: "llama3", capabilities: [...CHAT, "local"], costLevel: 0, maxContext: 32_000, codingScore: 72, reasoningScore: 68, isLocal: true, available: false },
];

function normal(p: Row): ProviderProfile {
  return {
    ...p,
    capabilities: p.capabilities ?? [],
    costLevel: p.costLevel ?? 3,
    maxContext: p.maxContext ?? 0,
    codingScore: p.codingScore ?? 0,
    reasoningScore: p.reasoningScore ?? 0,
    available: p.available ?? true,
  };
}

export class ProviderRegistry {
  private readonly profiles = new Map<string, ProviderProfile>(BUILT_INS.map((p) => [p.id, normal(p)]));

  register(profile: Row): ProviderProfile {
    if (!profile?.id) throw new Error("Provider requires an id");
    const stored = normal(profile);
    this.profiles.set(stored.id, stored);
    return stored;
  }

  list(): ProviderProfile[] {
    return [...this.profiles.values()];
  }

  get(id: string): ProviderProfile | null {
    return this.profiles.get(id) ?? null;
  }

  findByCapability(capability: string, options: { availableOnly?: boolean } = {}): ProviderProfile[] {
    return this.list().filter((p) => p.capabilities.includes(capability) && (!options.availableOnly || p.available));
  }
}
