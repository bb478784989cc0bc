import { createServer, type Server } from "node:http";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { hashEmbedding } from "../../lib/hashEmbedding";
import { chooseChunkEmbedder, mlAvailable, OpenAIEmbeddingProvider, setExtractorLoaderForTests, TransformersEmbeddingProvider, type Extractor } from "./embeddings";

const standIn =
  (dims: number): Extractor =>
  async (text) => ({ data: Float32Array.from({ length: dims }, (_, i) => ((text.length + i) % 7) / 7 - 0.4) });

afterEach(() => setExtractorLoaderForTests(null));

describe("the in-page model", () => {
  it.each([
    ["a 384-value model", async () => standIn(384), "local-ml", 384],
    ["a model of the wrong size", async () => standIn(128), "hash-96", 96],
    ["no model in the build", async () => Promise.reject(new Error("missing")), "hash-96", 96],
    ["a model answering NaN", async (): Promise<Extractor> => async () => ({ data: new Float32Array(384).fill(NaN) }), "hash-96", 96],
  ] as const)("%s", async (_name, loader, kind, length) => {
    setExtractorLoaderForTests(loader);
    const provider = new TransformersEmbeddingProvider();
    const out = await provider.embedWithKind("const a = 1");
    expect(out.kind).toBe(kind);
    expect(out.vector).toHaveLength(length);
    if (kind === "hash-96") expect(out.vector).toEqual(hashEmbedding("const a = 1"));
  });

  it("finds no model under node without the shipped files", async () => {
    expect(await mlAvailable()).toBe(false);
  });

  it("hands the model the sanitised text", async () => {
    const seen: string[] = [];
    setExtractorLoaderForTests(async () => async (text) => (seen.push(text), { data: new Float32Array(384) }));
    await new TransformersEmbeddingProvider().embed("password = hunter2");
    expect(seen).toEqual(["[REDACTED]"]);
  });
});

describe("choosing the code index's embedder", () => {
  let server: Server;
  let base = "";
  const bodies: Array<{ auth?: string; body: { model: string; input: string } }> = [];
  let status = 200;
  beforeAll(async () => {
    server = createServer((req, res) => {
      let raw = "";
      req.on("data", (d) => (raw += d));
      req.on("end", () => {
        bodies.push({ auth: req.headers.authorization, body: JSON.parse(raw) });
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ data: [{ embedding: [0.6, 0.8, 0] }] }));
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as { port: number }).port}/v1`;
  });
  afterAll(() => server.close());

  it.each([
    ["a key and a service that answers", "sk-test-key-abcdefghijklmnopqrstu", 200, null, "openai:text-embedding-3-small"],
    ["a key and a failing service, a model present", "sk-test-key-abcdefghijklmnopqrstu", 500, standIn(384), "local-ml"],
    ["no key, a model present", "", 200, standIn(384), "local-ml"],
    ["no key, no model", "", 200, null, "hash-512"],
  ] as const)("%s", async (_name, apiKey, answer, model, kind) => {
    status = answer;
    setExtractorLoaderForTests(model ? async () => model : async () => Promise.reject(new Error("missing")));
    const chosen = await chooseChunkEmbedder({ apiKey, baseUrl: base });
    expect(chosen.kind).toBe(kind);
    const v = await chosen.embed("File: a.ts\n\nconst token = 'abcdef'");
    expect(v.length).toBe({ "openai:text-embedding-3-small": 3, "local-ml": 384, "hash-512": 512 }[kind]);
  });

  it("sends the remote service only sanitised text, with the key as a bearer", async () => {
    status = 200;
    bodies.length = 0;
    const provider = new OpenAIEmbeddingProvider({ apiKey: "sk-test-key-abcdefghijklmnopqrstu", baseUrl: base });
    expect(await provider.embed("apiKey = 'abc' and more")).toEqual([0.6, 0.8, 0]);
    expect(bodies[0].auth).toBe("Bearer sk-test-key-abcdefghijklmnopqrstu");
    expect(bodies[0].body).toEqual({ model: "text-embedding-3-small", input: "apiKey = '[REDACTED]' and more" });
  });
});
