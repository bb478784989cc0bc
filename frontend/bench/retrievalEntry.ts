// What the retrieval benchmark loads, bundled for Node.
export { MemoryChunkBackend, VectorStore } from "../src/services/memory/vectorStore";
