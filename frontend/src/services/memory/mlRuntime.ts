// The in-page transformer runtime, loaded only when the model's files are
// present. Nothing is fetched from outside: remote models are off and the
// runtime's own WebAssembly comes from this build's assets. The web view has
// no shared memory for worker threads, so it runs on one thread, in the
// page. Its loader module is imported from its address, never as a blob,
// which the page's script policy refuses.

export type Extractor = (text: string, options: { pooling: "mean"; normalize: boolean }) => Promise<{ data: ArrayLike<number>; dims?: number[] }>;

// Where this build keeps the transformer runtime's WebAssembly (its loader
// module and binary). The runtime otherwise fetches them from a content
// network, which the page's policy refuses; without them the model is not
// used at all.
export interface MlRuntimeAssets {
  mjs: string;
  wasm: string;
}

export async function loadExtractor(modelsBase: string, modelId: string, assets: MlRuntimeAssets): Promise<Extractor> {
  const t = await import("@huggingface/transformers");
  t.env.allowRemoteModels = false;
  t.env.allowLocalModels = true;
  // A path, not an address: the runtime only checks for local files (the
  // tokenizer among them) under a path on the page's own origin.
  t.env.localModelPath = new URL(modelsBase, document.baseURI).pathname;
  t.env.useBrowserCache = false;
  (t.env as { useWasmCache?: boolean }).useWasmCache = false;
  const onnx = t.env.backends?.onnx as { wasm?: { numThreads?: number; proxy?: boolean; wasmPaths?: unknown } } | undefined;
  if (!onnx?.wasm) throw new Error("The sentence-embedding runtime has no WebAssembly backend.");
  onnx.wasm.numThreads = 1;
  onnx.wasm.proxy = false;
  onnx.wasm.wasmPaths = { mjs: new URL(assets.mjs, document.baseURI).href, wasm: new URL(assets.wasm, document.baseURI).href };
  const pipe = await t.pipeline("feature-extraction", modelId, { dtype: "q8", device: "wasm" });
  return (text, options) => pipe(text, options) as unknown as ReturnType<Extractor>;
}
