// The in-page transformer runtime, loaded only when the model's files are
// present. Nothing is fetched from outside: remote models are off and the
// runtime's own WebAssembly comes from this build's assets. The web view has
// no shared memory for worker threads, so it runs on one thread.
import type { Extractor } from "./embeddings";

export async function loadExtractor(modelsBase: string, modelId: string): Promise<Extractor> {
  const t = await import("@huggingface/transformers");
  t.env.allowRemoteModels = false;
  t.env.allowLocalModels = true;
  t.env.localModelPath = modelsBase;
  const onnx = t.env.backends?.onnx as { wasm?: { numThreads?: number; proxy?: boolean } } | undefined;
  if (onnx?.wasm) {
    onnx.wasm.numThreads = 1;
    onnx.wasm.proxy = false;
  }
  const pipe = await t.pipeline("feature-extraction", modelId, { dtype: "q8" });
  return (text, options) => pipe(text, options) as unknown as ReturnType<Extractor>;
}
