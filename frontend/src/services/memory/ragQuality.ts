// How well an answer stands on its retrieved contexts, measured with
// embeddings: faithfulness, answer relevancy, context precision and recall.
import { cosineSimilarity } from "../../lib/vectorMath";
import { LocalEmbeddingProvider, type EmbeddingProvider } from "./embeddings";

export interface RagSample {
  question: string;
  answer: string;
  contexts: string[];
  groundTruth?: string;
}

export interface RagScores {
  faithfulness: number;
  answerRelevancy: number;
  contextPrecision: number;
  contextRecall: number;
  method: "embedding";
  provider: string;
  threshold: number;
}

export function sentences(text: string): string[] {
  return String(text ?? "")
    .split(/(?<=[.!?])\s+|\n+/)
    .map((s) => s.trim())
    .filter((s) => s.length > 2);
}

const round3 = (x: number) => Math.round(x * 1000) / 1000;

export async function evaluateRagSample(sample: RagSample, opts: { provider?: EmbeddingProvider; threshold?: number } = {}): Promise<RagScores> {
  const provider = opts.provider ?? new LocalEmbeddingProvider();
  const threshold = opts.threshold ?? 0.6;
  const embed = (t: string) => provider.embed(t);
  const contexts = (sample.contexts ?? []).filter((c) => String(c ?? "").trim());
  const contextSentenceVectors = await Promise.all(contexts.flatMap(sentences).map(embed));

  // Share of the text's sentences whose best match among the context
  // sentences reaches the threshold.
  const supported = async (text: string): Promise<number> => {
    const list = sentences(text);
    if (!list.length) return 0;
    let hits = 0;
    for (const s of list) {
      const v = await embed(s);
      const best = Math.max(0, ...contextSentenceVectors.map((c) => cosineSimilarity(v, c)));
      if (best >= threshold) hits++;
    }
    return hits / list.length;
  };

  const faithfulness = await supported(sample.answer);
  const answerRelevancy = Math.max(0, cosineSimilarity(await embed(sample.question), await embed(sample.answer)));
  const reference = await embed(sample.groundTruth || sample.question);
  let found = 0;
  let precisionSum = 0;
  for (const [i, c] of contexts.entries()) {
    if (cosineSimilarity(await embed(c), reference) >= threshold) {
      found++;
      precisionSum += found / (i + 1);
    }
  }
  const contextPrecision = found ? precisionSum / found : 0;
  const contextRecall = sample.groundTruth ? await supported(sample.groundTruth) : 0;
  return {
    faithfulness: round3(faithfulness),
    answerRelevancy: round3(answerRelevancy),
    contextPrecision: round3(contextPrecision),
    contextRecall: round3(contextRecall),
    method: "embedding",
    provider: provider.type,
    threshold,
  };
}
