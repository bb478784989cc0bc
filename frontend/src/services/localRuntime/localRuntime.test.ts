// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost, type FakeHost } from "../../lib/testHost";
import { LOCAL_MODEL_CATALOG, formatBytes, listSelectableModels, recommendModel } from "./catalogue";
import { computeRuntimeTuning, isZemEngineUrl } from "./localRuntime";

describe("model recommendation", () => {
  it.each([
    [{ ram_total_gb: 8, ram_available_gb: 3 }, "qwen2.5-1.5b-q4"],
    [{ ram_total_gb: 64, ram_available_gb: 40 }, "qwen2.5-14b-q4"],
    [{ ram_total_gb: 16, ram_available_gb: 12 }, "qwen2.5-7b-q4"],
    [{ ram_total_gb: 2, ram_available_gb: 0.5 }, "qwen2.5-1.5b-q4"],
  ])("%j recommends %s", (hw, id) => {
    expect(recommendModel(hw).id).toBe(id);
  });

  it.each([
    [{ ram_total_gb: 8, ram_available_gb: 3 }, "llama-3.2-3b-q4", "needs about 2.2 GB free to load"],
    [{ ram_total_gb: 8, ram_available_gb: 3 }, "qwen2.5-7b-q4", "needs 16 GB RAM — this machine has 8 GB"],
    [{}, "qwen2.5-7b-q4", "needs 16 GB RAM — this machine has less"],
  ])("%j: %s is not selectable (%s)", (hw, id, reason) => {
    const e = listSelectableModels(hw).find((m) => m.id === id)!;
    expect([e.selectable, e.reason]).toEqual([false, reason]);
  });

  it.each([
    [1_500_000_000, "1.4 GB"],
    [16_645_381_632, "16 GB"],
    [LOCAL_MODEL_CATALOG[0].sizeBytes, "0.9 GB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("runtime tuning", () => {
  it.each([
    [{ cpu_cores: 12, ram_available_gb: 20 }, { ctxSize: 16_384, threads: 8, batchSize: 1024 }],
    [{ cpu_cores: 4, ram_available_gb: 4 }, { ctxSize: 4096, threads: 3, batchSize: 256 }],
    [{ cpu_cores: 2, ram_available_gb: 40 }, { ctxSize: 32_768, threads: 2, batchSize: 2048 }],
    [{ cpu_cores: 0, ram_total_gb: 8 }, { ctxSize: 8192, threads: 1, batchSize: 512 }],
    [null, { ctxSize: 4096, threads: 3, batchSize: 256 }],
  ])("%j", (hw, want) => {
    expect(computeRuntimeTuning(hw)).toEqual(want);
  });
});

describe("local engine addresses", () => {
  it.each([
    ["http://127.0.0.1:8010/tts", "voice", true],
    ["http://localhost:7860", "image", true],
    ["http://127.0.0.1:8011", "voice", false],
    ["http://example.test:8188", "motion", false],
    ["not a url", "voice", false],
    ["http://127.0.0.1:8010", "other", false],
  ])("%s is %s: %s", (url, id, want) => {
    expect(isZemEngineUrl(url, id)).toBe(want);
  });
});

describe("resuming the saved model at start-up", () => {
  let host: FakeHost;
  beforeEach(() => {
    localStorage.clear();
    host = fakeHost();
    host.install();
    vi.resetModules();
  });
  afterEach(() => removeHost());

  it("adopts the largest downloaded model and starts it when nothing answers", async () => {
    host.answer = (cmd) =>
      ({
        local_model_list: [{ file: "big.gguf", path: "/m/big.gguf", sizeBytes: 9 }, { file: "small.gguf", path: "/m/small.gguf", sizeBytes: 1 }],
        local_runtime_models_dir: "C:\\models\\",
        local_runtime_status: null,
        local_runtime_detect_hardware: { ram_total_gb: 16, ram_available_gb: 12, cpu_cores: 8 },
        local_runtime_start: 59120,
      })[cmd] ?? null;
    const { resumeSavedModelInBackground, LocalRuntimeManager } = await import("./localRuntime");
    expect(await resumeSavedModelInBackground()).toEqual({ port: 59120, model: "big" });
    expect(LocalRuntimeManager.getSavedModel()).toEqual({ modelPath: "C:/models/big.gguf", model: { id: "big.gguf", name: "big" } });
    expect(host.calls.find((c) => c.cmd === "local_runtime_start")!.args).toEqual({ modelPath: "C:/models/big.gguf", ctxSize: 8192, threads: 6, batchSize: 512 });
  });

  it.each([
    ["a runtime already answers", { local_runtime_status: { port: 4000 } }],
    ["the start fails", { local_runtime_status: null, local_runtime_start: () => Promise.reject("no llama server") }],
  ])("starts nothing more and stays silent when %s", async (_n, answers: Record<string, unknown>) => {
    localStorage.setItem("zemra_local_model_v1", JSON.stringify({ modelPath: "/m/a.gguf", model: { id: "a.gguf", name: "a" } }));
    host.answer = (cmd) => (cmd in answers ? (typeof answers[cmd] === "function" ? (answers[cmd] as () => unknown)() : answers[cmd]) : null);
    const { resumeSavedModelInBackground } = await import("./localRuntime");
    expect(await resumeSavedModelInBackground()).toBeNull();
  });
});
