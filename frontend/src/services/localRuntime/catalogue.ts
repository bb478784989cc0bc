// The GGUF models the local runtime offers, and which of them suit this
// machine.
import { modelHubBase } from "../../lib/config";

export interface HardwareReport {
  ram_total_gb?: number | null;
  ram_available_gb?: number | null;
  cpu_cores?: number | null;
  cpu_brand?: string | null;
  gpu_name?: string | null;
  vram_total_gb?: number | null;
}

export interface CatalogEntry {
  id: string;
  tier: string;
  minRamGb: number;
  label: string;
  sizeBytes: number;
  file: string;
  quant: "Q4_K_M";
  advancedOnly: boolean;
  sha256: null;
  url: string;
  license: string;
  note: string;
}

// The repository is a setting; the files are its public ones.
const HUB = modelHubBase();
const ADVANCED_NOTE = "Opt-in only: never chosen automatically. Needs a high-RAM machine and loads slowly.";

export const LOCAL_MODEL_CATALOG: readonly CatalogEntry[] = [
  { id: "qwen2.5-1.5b-q4", tier: "under-8gb", minRamGb: 0, label: "Qwen2.5 1.5B Instruct", sizeBytes: 986_048_768, file: "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf", quant: "Q4_K_M", advancedOnly: false, sha256: null, url: `${HUB}/bartowski/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/Qwen2.5-1.5B-Instruct-Q4_K_M.gguf`, license: "Apache-2.0", note: "Minimum viable tier — slow but usable for simple completions." },
  { id: "llama-3.2-3b-q4", tier: "8-16gb", minRamGb: 8, label: "Llama 3.2 3B Instruct", sizeBytes: 2_019_377_696, file: "Llama-3.2-3B-Instruct-Q4_K_M.gguf", quant: "Q4_K_M", advancedOnly: false, sha256: null, url: `${HUB}/bartowski/Llama-3.2-3B-Instruct-GGUF/resolve/main/Llama-3.2-3B-Instruct-Q4_K_M.gguf`, license: "Llama 3.2 Community License", note: "Good general default for typical laptops." },
  { id: "qwen2.5-7b-q4", tier: "16-32gb", minRamGb: 16, label: "Qwen2.5 7B Instruct", sizeBytes: 4_683_074_240, file: "Qwen2.5-7B-Instruct-Q4_K_M.gguf", quant: "Q4_K_M", advancedOnly: false, sha256: null, url: `${HUB}/bartowski/Qwen2.5-7B-Instruct-GGUF/resolve/main/Qwen2.5-7B-Instruct-Q4_K_M.gguf`, license: "Apache-2.0", note: "Strong general coding/chat quality at a CPU-feasible size." },
  { id: "qwen2.5-14b-q4", tier: "32gb-plus", minRamGb: 32, label: "Qwen2.5 14B Instruct", sizeBytes: 8_988_110_976, file: "Qwen2.5-14B-Instruct-Q4_K_M.gguf", quant: "Q4_K_M", advancedOnly: false, sha256: null, url: `${HUB}/bartowski/Qwen2.5-14B-Instruct-GGUF/resolve/main/Qwen2.5-14B-Instruct-Q4_K_M.gguf`, license: "Apache-2.0", note: "Default recommendation for high-RAM machines." },
  { id: "gemma-2-27b-q4", tier: "32gb-plus-advanced", minRamGb: 32, label: "Gemma 2 27B Instruct", sizeBytes: 16_645_381_632, file: "gemma-2-27b-it-Q4_K_M.gguf", quant: "Q4_K_M", advancedOnly: true, sha256: null, url: `${HUB}/bartowski/gemma-2-27b-it-GGUF/resolve/main/gemma-2-27b-it-Q4_K_M.gguf`, license: "Gemma Terms of Use", note: ADVANCED_NOTE },
  { id: "qwen3-30b-a3b-q4", tier: "32gb-plus-advanced", minRamGb: 32, label: "Qwen3 30B-A3B Instruct (MoE)", sizeBytes: 18_632_183_808, file: "Qwen_Qwen3-30B-A3B-Instruct-2507-Q4_K_M.gguf", quant: "Q4_K_M", advancedOnly: true, sha256: null, url: `${HUB}/bartowski/Qwen_Qwen3-30B-A3B-Instruct-2507-GGUF/resolve/main/Qwen_Qwen3-30B-A3B-Instruct-2507-Q4_K_M.gguf`, license: "Apache-2.0", note: ADVANCED_NOTE },
];

const GIB = 1024 ** 3;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function estimatedRamGb(entry: Pick<CatalogEntry, "sizeBytes">): number {
  return (entry.sizeBytes / GIB) * 1.15;
}

export function fitsInRam(entry: Pick<CatalogEntry, "sizeBytes">, hw: HardwareReport): boolean {
  const need = estimatedRamGb(entry);
  const total = num(hw.ram_total_gb);
  const avail = num(hw.ram_available_gb);
  if (total !== null && need > 0.9 * total) return false;
  if (avail !== null && need > Math.max(avail - 1.5, 0)) return false;
  return true;
}

export function recommendModel(hw: HardwareReport): CatalogEntry {
  const total = num(hw.ram_total_gb) ?? 0;
  let best: CatalogEntry | null = null;
  for (const e of LOCAL_MODEL_CATALOG) {
    if (e.advancedOnly || e.minRamGb > total || !fitsInRam(e, hw)) continue;
    if (!best || e.minRamGb > best.minRamGb) best = e;
  }
  return best ?? LOCAL_MODEL_CATALOG[0];
}

export function listSelectableModels(hw: HardwareReport): Array<CatalogEntry & { selectable: boolean; reason: string }> {
  const total = num(hw.ram_total_gb);
  return LOCAL_MODEL_CATALOG.map((e) => {
    if (total !== null ? e.minRamGb > total : e.minRamGb > 0) {
      return { ...e, selectable: false, reason: `needs ${e.minRamGb} GB RAM — this machine has ${total !== null ? `${Math.round(total)} GB` : "less"}` };
    }
    if (!fitsInRam(e, hw)) return { ...e, selectable: false, reason: `needs about ${estimatedRamGb(e).toFixed(1)} GB free to load` };
    return { ...e, selectable: true, reason: "" };
  });
}

export function formatBytes(bytes: number): string {
  const gb = bytes / GIB;
  return `${gb < 10 ? gb.toFixed(1) : gb.toFixed(0)} GB`;
}
