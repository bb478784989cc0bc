// The code index, the memories and the parser, as the agent, the chat panel
// and the companion use them.
export { getRAGEngine, RAGEngine, projectIdFor, isIndexable, type RagStats, type RagContext } from "./ragEngine";
export { getRAGBridge, RAGBridge, ensureWorkspaceIndexed, taskHints } from "./ragBridge";
export {
  createEmbeddingProvider,
  LocalEmbeddingProvider,
  TransformersEmbeddingProvider,
  OpenAIEmbeddingProvider,
  OllamaEmbeddingProvider,
  setMlRuntimeAssets,
  type EmbeddingProvider,
} from "./embeddings";
export { ProjectMemory, MemoryRetriever } from "./projectMemory";
export { VectorMemory } from "./vectorMemory";
export { unifiedMemory, knowledgeGraph } from "./unifiedMemory";
export { ZemMemory } from "./zemMemory";
export { ZemMagicDocs } from "./magicDocs";
export { runDreamConsolidation, ZemAutoDream } from "./dream";
export { parseFile, getImports, getExports, getFunctions, getBranchCount } from "./syntaxParser";
export { evaluateRagSample } from "./ragQuality";
export type { TextCaller } from "./workspaceFiles";
