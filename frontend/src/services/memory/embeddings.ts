// The embedding providers. Each one sanitises its input first; a provider
// that cannot answer hands the text to the next one in its chain, and says
// which kind of vector it produced, so a store never mixes two kinds.
import { bagOfWordsEmbedding, hashEmbedding, HASH_DIMENSIONS, sanitizeForEmbedding } from "../../lib/hashEmbedding";
import type { Extractor, MlRuntimeAssets } from "./mlRuntime";

export type EmbeddingKind = string;

export interface Embedded {
  vector: number[];
  // "hash-96", "hash-512", "local-ml", "openai:<model>", "ollama:<model>".
  kind: EmbeddingKind;
}

export interface EmbeddingProvider {
  readonly type: string;
  readonly dimensions: number | null;
  embed(text: string): Promise<number[]>;
  embedWithKind(text: string): Promise<Embedded>;
}

export const ML_DIMENSIONS = 384;
export const ML_MODEL_ID = "Xenova/all-MiniLM-L6-v2";
const REMOTE_TIMEOUT_MS = 30_000;

export class LocalEmbeddingProvider implements EmbeddingProvider {
  readonly type = "local";
  readonly dimensions = HASH_DIMENSIONS;
  embedSync(text: string): number[] {
    return hashEmbedding(text);
  }
  async embed(text: string): Promise<number[]> {
    return hashEmbedding(text);
  }
  async embedWithKind(text: string): Promise<Embedded> {
    return { vector: hashEmbedding(text), kind: "hash-96" };
  }
}

// ---- the in-page sentence model -----------------------------------------------------

export type { Extractor };
export type ExtractorLoader = () => Promise<Extractor>;

function assetBase(): string {
  try {
    return new URL("models/", document.baseURI).href;
  } catch {
    return "/models/";
  }
}

let runtimeAssets: MlRuntimeAssets | null = null;

export function setMlRuntimeAssetsForTests(assets: MlRuntimeAssets | null): void {
  runtimeAssets = assets;
  extractor = null;
}

// The shipped model: looked for before the runtime is loaded, so a build
// without the weights does not pull a large library in to find that out.
export const defaultExtractorLoader: ExtractorLoader = async () => {
  const base = assetBase();
  const probe = await fetch(`${base}${ML_MODEL_ID}/config.json`, { signal: AbortSignal.timeout(REMOTE_TIMEOUT_MS) }).catch(() => null);
  if (!probe || !probe.ok) throw new Error("The sentence-embedding model is not part of this build.");
  if (!runtimeAssets) throw new Error("The sentence-embedding runtime is not part of this build.");
  const runtime = await import("./mlRuntime");
  return runtime.loadExtractor(base, ML_MODEL_ID, runtimeAssets);
};

let extractorLoader: ExtractorLoader = defaultExtractorLoader;
let extractor: Promise<Extractor> | null = null;

// Tests install a stand-in model; a fresh loader drops the cached pipeline.
export function setExtractorLoaderForTests(loader: ExtractorLoader | null): void {
  extractorLoader = loader ?? defaultExtractorLoader;
  extractor = null;
}

function loadExtractorOnce(): Promise<Extractor> {
  extractor ??= extractorLoader().catch((error) => {
    // A page without the model keeps failing fast; a fresh loader retries.
    throw error;
  });
  return extractor;
}

export async function mlAvailable(): Promise<boolean> {
  try {
    await loadExtractorOnce();
    return true;
  } catch {
    return false;
  }
}

export class TransformersEmbeddingProvider implements EmbeddingProvider {
  readonly type = "local-ml";
  readonly dimensions = ML_DIMENSIONS;
  private readonly fallback = new LocalEmbeddingProvider();

  // Only a 384-value vector is the model's answer; anything else is a fault.
  async embedStrict(text: string): Promise<number[]> {
    const run = await loadExtractorOnce();
    const out = await run(sanitizeForEmbedding(text), { pooling: "mean", normalize: true });
    const vector = Array.from(out.data, Number);
    if (vector.length !== ML_DIMENSIONS || vector.some((x) => !Number.isFinite(x))) {
      throw new Error(`The sentence-embedding model answered ${vector.length} values instead of ${ML_DIMENSIONS}.`);
    }
    return vector;
  }

  async embedWithKind(text: string): Promise<Embedded> {
    try {
      return { vector: await this.embedStrict(text), kind: "local-ml" };
    } catch {
      return this.fallback.embedWithKind(text);
    }
  }

  async embed(text: string): Promise<number[]> {
    return (await this.embedWithKind(text)).vector;
  }
}

// ---- remote providers ----------------------------------------------------------------

function finiteVector(value: unknown): number[] | null {
  if (!Array.isArray(value) || !value.length) return null;
  return value.every((x) => typeof x === "number" && Number.isFinite(x)) ? (value as number[]) : null;
}

export class OpenAIEmbeddingProvider implements EmbeddingProvider {
  readonly type = "openai";
  readonly dimensions = null;
  private readonly fallback = new TransformersEmbeddingProvider();
  constructor(private readonly opts: { apiKey?: string; baseUrl?: string; model?: string } = {}) {}

  get model(): string {
    return this.opts.model || "text-embedding-3-small";
  }

  async embedStrict(text: string): Promise<number[]> {
    if (!this.opts.apiKey) throw new Error("No API key for the embedding service.");
    const base = (this.opts.baseUrl || "https://api.openai.com/v1").replace(/\/+$/, "");
    const res = await fetch(`${base}/embeddings`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${this.opts.apiKey}` },
      body: JSON.stringify({ model: this.model, input: sanitizeForEmbedding(text) }),
      signal: AbortSignal.timeout(REMOTE_TIMEOUT_MS),
    });
    if (!res.ok) throw new Error(`The embedding service answered HTTP ${res.status}.`);
    const body = (await res.json()) as { data?: Array<{ embedding?: unknown }> };
    const vector = finiteVector(body?.data?.[0]?.embedding);
    if (!vector) throw new Error("The embedding service answered no vector.");
    return vector;
  }

  async embedWithKind(text: string): Promise<Embedded> {
    try {
      return { vector: await this.embedStrict(text), kind: `openai:${this.model}` };
    } catch {
      return this.fallback.embedWithKind(text);
    }
  }

  async embed(text: string): Promise<number[]> {
    return (await this.embedWithKind(text)).vector;
  }
}

// ---- the code index's embedder ------------------------------------------------------

// One kind of vector per project. The kind is chosen once per run from what
// answers (a key's service, then the model, then the hashed bag of words);
// once chosen, a failing chunk is an error for its file rather than a vector
// of another kind that no query would ever match.
export interface ChunkEmbedder {
  readonly kind: EmbeddingKind;
  embed(text: string): Promise<number[]>;
}

export async function chooseChunkEmbedder(opts: { apiKey?: string; baseUrl?: string } = {}): Promise<ChunkEmbedder> {
  if (opts.apiKey) {
    const remote = new OpenAIEmbeddingProvider({ apiKey: opts.apiKey, baseUrl: opts.baseUrl });
    try {
      await remote.embedStrict("probe");
      return { kind: `openai:${remote.model}`, embed: (t) => remote.embedStrict(t) };
    } catch {
      // The service did not answer: the model or the hashed words serve.
    }
  }
  const ml = new TransformersEmbeddingProvider();
  if (await mlAvailable()) {
    try {
      await ml.embedStrict("probe");
      return { kind: "local-ml", embed: (t) => ml.embedStrict(t) };
    } catch {
      // A model that loads but answers badly is not used.
    }
  }
  return { kind: "hash-512", embed: async (t) => bagOfWordsEmbedding(t) };
}
