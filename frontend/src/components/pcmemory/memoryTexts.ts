// What the PC memory panel says about a report; no React here.
export interface MemoryApp {
  name: string;
  processes: number;
  memoryMb: number;
}

export interface MemoryReport {
  ramTotalGb: number;
  ramAvailableGb: number;
  gpu: { name: string; totalMb: number; usedMb: number } | null;
  apps: MemoryApp[];
}

export interface TrimResult {
  beforeGb: number;
  afterGb: number;
  appsTrimmed: number;
}

// The local image engine needs this much free RAM.
export const IMAGE_ENGINE_FREE_GB = 3;

export const APPS_NOTE =
  "Still not enough RAM? Tick apps you don't need right now and close them. System and Zemora processes are always protected.";

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// A report as the native side answers it, with anything missing or of the
// wrong type read as nothing rather than breaking the panel.
export function readReport(value: unknown): MemoryReport {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const g = v.gpu && typeof v.gpu === "object" ? (v.gpu as Record<string, unknown>) : null;
  const apps = Array.isArray(v.apps) ? v.apps : [];
  return {
    ramTotalGb: num(v.ramTotalGb),
    ramAvailableGb: num(v.ramAvailableGb),
    gpu: g ? { name: typeof g.name === "string" ? g.name : "GPU", totalMb: num(g.totalMb), usedMb: num(g.usedMb) } : null,
    apps: apps
      .filter((a): a is Record<string, unknown> => !!a && typeof a === "object" && typeof (a as Record<string, unknown>).name === "string")
      .map((a) => ({ name: a.name as string, processes: Math.max(1, Math.floor(num(a.processes))), memoryMb: num(a.memoryMb) })),
  };
}

export function formatMemoryMb(mb: number): string {
  if (mb < 1024) return `${Math.round(mb)} MB`;
  return `${(mb / 1024).toFixed(1)} GB`;
}

export function needsMoreRam(report: Pick<MemoryReport, "ramAvailableGb">): boolean {
  return report.ramAvailableGb < IMAGE_ENGINE_FREE_GB;
}

export function headerText(report: MemoryReport | null): string {
  if (!report) return "Checking system memory…";
  let text = `RAM: ${report.ramAvailableGb.toFixed(1)} / ${report.ramTotalGb.toFixed(1)} GB free`;
  if (report.gpu) {
    const free = Math.max(0, report.gpu.totalMb - report.gpu.usedMb);
    text += ` · GPU: ${formatMemoryMb(free)} / ${formatMemoryMb(report.gpu.totalMb)}`;
  }
  if (needsMoreRam(report)) text += ` · The Zem Image Engine needs ${IMAGE_ENGINE_FREE_GB} GB free RAM`;
  return text;
}

export function appName(name: string): string {
  return name.replace(/\.exe$/i, "");
}

export function appLabel(app: MemoryApp): string {
  const count = app.processes > 1 ? ` (${app.processes})` : "";
  return `${appName(app.name)}${count}`;
}

export function trimText(result: TrimResult): string {
  return `Freed idle memory: ${num(result.beforeGb).toFixed(1)} GB → ${num(result.afterGb).toFixed(1)} GB available. No running application was closed.`;
}

export function confirmCloseText(names: readonly string[]): string {
  return `Close ${names.map(appName).join(", ")}? Unsaved work in these apps will be lost.`;
}

export function closedText(count: number): string {
  return `Closed ${count} ${count === 1 ? "process" : "processes"}.`;
}

export function closeButtonText(ticked: number, busy: boolean): string {
  if (busy) return "Closing…";
  return ticked > 0 ? `Close selected (${ticked})` : "Close selected";
}
