// The local model runtime: hardware, the models folder, downloads, and the
// native llama server. Helpers that only inform fall back to safe defaults;
// starting and downloading fail loudly, since the setup flow shows them.
import { localRuntime, localEngines } from "../../lib/nativeCommands";
import { listen } from "../../lib/events";
import { isDesktop } from "../../lib/runMode";
import { readJson, removeKey, writeJson, type WriteResult } from "../../lib/storage";
import type { CatalogEntry, HardwareReport } from "./catalogue";

export const SAVED_MODEL_KEY = "zemra_local_model_v1";
export const BROWSER_PORT = 64_778;
const DEFAULT_FREE_BYTES = 107_374_182_400;

export interface RuntimeTuning {
  ctxSize: number;
  threads: number;
  batchSize: number;
}

export type SavedModelInfo = CatalogEntry | { id: string; name: string; label?: string };

export interface SavedModel {
  modelPath: string;
  model: SavedModelInfo;
}

export interface DownloadedModel {
  file: string;
  path: string;
  sizeBytes: number;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function computeRuntimeTuning(hw: HardwareReport | null | undefined): RuntimeTuning {
  const ram = num(hw?.ram_available_gb) ?? num(hw?.ram_total_gb) ?? 0;
  const [ctxSize, cap, batchSize] = ram >= 32 ? [32_768, 16, 2048] : ram >= 16 ? [16_384, 8, 1024] : ram >= 6 ? [8192, 6, 512] : [4096, 4, 256];
  const cores = Math.max(1, Math.floor(num(hw?.cpu_cores) ?? 4));
  const threads = cores > cap ? cap : cores > 2 ? cores - 1 : cores;
  return { ctxSize, threads: Math.max(1, threads), batchSize };
}

export const LocalRuntimeManager = {
  async detectHardware(): Promise<HardwareReport> {
    if (!isDesktop) {
      const nav = (typeof navigator !== "undefined" ? navigator : {}) as { deviceMemory?: number; hardwareConcurrency?: number };
      const ram = num(nav.deviceMemory) ?? 8;
      return { ram_total_gb: ram, ram_available_gb: Math.max(2, 0.75 * ram), cpu_cores: num(nav.hardwareConcurrency) ?? 4, cpu_brand: "Host CPU", gpu_name: null, vram_total_gb: null };
    }
    try {
      return (await localRuntime.detectHardware<HardwareReport>()) ?? {};
    } catch {
      return { ram_total_gb: 16, ram_available_gb: 12, cpu_cores: 8, cpu_brand: "Host CPU", gpu_name: "Host GPU", vram_total_gb: 8 };
    }
  },

  async getModelsDir(): Promise<string> {
    try {
      const d = await localRuntime.modelsDir<string>();
      return typeof d === "string" && d ? d : "models";
    } catch {
      return "models";
    }
  },

  async checkDiskSpace(path: string): Promise<number> {
    if (!isDesktop) return DEFAULT_FREE_BYTES;
    try {
      const n = await localRuntime.checkDiskSpace<number>({ path });
      return num(n) ?? DEFAULT_FREE_BYTES;
    } catch {
      return DEFAULT_FREE_BYTES;
    }
  },

  async downloadModel({ url, destPath, sha256, onProgress }: { url: string; destPath: string; sha256?: string | null; onProgress?: (p: { downloaded: number; total: number; pct: number }) => void }): Promise<unknown> {
    if (!isDesktop) {
      window.open(url, "_blank", "noopener");
      return null;
    }
    const unlisten = onProgress
      ? await listen<{ downloaded: number; total: number; pct: number }>("local-model-download-progress", (e) => onProgress(e.payload)).catch(() => null)
      : null;
    try {
      return await localRuntime.downloadModel({ url, destPath, expectedSha256: sha256 ?? undefined });
    } finally {
      unlisten?.();
    }
  },

  async cancelDownload(): Promise<void> {
    await localRuntime.cancelDownload().catch(() => undefined);
  },

  async listDownloadedModels(): Promise<DownloadedModel[]> {
    try {
      const l = await localRuntime.listModels<DownloadedModel[]>();
      return Array.isArray(l) ? l : [];
    } catch {
      return [];
    }
  },

  async deleteDownloadedModel(file: string): Promise<number> {
    try {
      return num(await localRuntime.deleteModel<number>({ file })) ?? 0;
    } catch {
      return 0;
    }
  },

  computeRuntimeTuning,

  async startServer(modelPath: string, options: Partial<RuntimeTuning> = {}): Promise<number> {
    if (!isDesktop) return BROWSER_PORT;
    const needTuning = options.ctxSize === undefined || options.threads === undefined || options.batchSize === undefined;
    const tuned = needTuning ? computeRuntimeTuning(await this.detectHardware()) : (options as RuntimeTuning);
    const answer = await localRuntime.start<unknown>({
      modelPath,
      ctxSize: options.ctxSize ?? tuned.ctxSize,
      threads: options.threads ?? tuned.threads,
      batchSize: options.batchSize ?? tuned.batchSize,
    });
    const port = num(answer) ?? num((answer as { port?: unknown } | null)?.port);
    if (port === null) throw new Error("The local model server started without a port.");
    return port;
  },

  async getStatus(): Promise<{ running: boolean; port: number | null }> {
    try {
      const st = await localRuntime.status<{ port?: number; running?: boolean } | null>();
      const port = num(st?.port);
      return { running: st?.running ?? port !== null, port };
    } catch {
      return { running: false, port: null };
    }
  },

  getSavedModel(): SavedModel | null {
    const v = readJson<SavedModel | null>(SAVED_MODEL_KEY, null);
    return v && typeof v.modelPath === "string" && v.modelPath && v.model && typeof v.model.id === "string" && v.model.id ? v : null;
  },

  setSavedModel(modelPath: string, model: SavedModelInfo): WriteResult {
    return writeJson(SAVED_MODEL_KEY, { modelPath, model });
  },

  clearSavedModel(): void {
    removeKey(SAVED_MODEL_KEY);
  },

  resumeSavedModelInBackground,
};

export function savedModelLabel(model: SavedModelInfo | undefined): string {
  if (!model) return "your local model";
  return ("label" in model && model.label) || ("name" in model && model.name) || model.id || "your local model";
}

// At start-up: bring the saved (or the largest downloaded) model back up
// when no runtime answers. Silent on any failure.
export async function resumeSavedModelInBackground(): Promise<{ port: number; model: string } | null> {
  if (!isDesktop) return null;
  try {
    let saved = LocalRuntimeManager.getSavedModel();
    if (!saved) {
      const first = (await LocalRuntimeManager.listDownloadedModels())[0];
      if (!first) return null;
      const dir = (await LocalRuntimeManager.getModelsDir()).replace(/\\/g, "/").replace(/\/+$/, "");
      saved = { modelPath: `${dir}/${first.file}`, model: { id: first.file, name: first.file.replace(/\.gguf$/i, "") } };
      LocalRuntimeManager.setSavedModel(saved.modelPath, saved.model);
    }
    const status = await LocalRuntimeManager.getStatus();
    if (status.port) return null;
    const port = await LocalRuntimeManager.startServer(saved.modelPath);
    return { port, model: ("name" in saved.model && saved.model.name) || ("label" in saved.model && saved.model.label) || "Local AI" };
  } catch {
    return null;
  }
}

// The local engines other views start on demand.
export const ZEM_ENGINES = {
  voice: { id: "voice", label: "Zem Voice Engine", port: 8010 },
  image: { id: "image", label: "Zem Image Engine", port: 7860 },
  motion: { id: "motion", label: "Zem Motion Engine", port: 8188 },
} as const;
export type ZemEngineId = keyof typeof ZEM_ENGINES;

export async function ensureZemEngine(id: string): Promise<unknown> {
  if (!(id in ZEM_ENGINES)) throw new Error(`Unknown engine: ${id}`);
  return localEngines.ensure({ id });
}

export async function stopZemEngine(id: string): Promise<void> {
  if (!(id in ZEM_ENGINES)) return;
  await localEngines.stop({ id });
}

export function isZemEngineUrl(url: string, id: string): boolean {
  const engine = ZEM_ENGINES[id as ZemEngineId];
  if (!engine) return false;
  try {
    const u = new URL(url);
    const port = u.port ? Number(u.port) : u.protocol === "https:" ? 443 : 80;
    return (u.hostname === "127.0.0.1" || u.hostname === "localhost") && port === engine.port;
  } catch {
    return false;
  }
}
