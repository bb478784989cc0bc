// The session's usage and cost, page-wide. Local providers never count as
// cloud requests, so a session that used only them stays "local".
const LOCAL = new Set(["ollama", "lmstudio", "template", "local", "zem-local"]);
export const COST_THRESHOLD_USD = 0.5;

export interface CostStats {
  tokens: number;
  input: number;
  output: number;
  cost: number;
  requests: number;
  cloudRequests: number;
  fileEditChars: number;
  byProvider: Record<string, { tokens: number; cost: number; requests: number }>;
  costText: string;
  isLocal: boolean;
}

export function costText(cost: number): string {
  return cost === 0 ? "₹0.00" : `$${cost.toFixed(4)}`;
}

function fresh(): Omit<CostStats, "costText" | "isLocal"> {
  return { tokens: 0, input: 0, output: 0, cost: 0, requests: 0, cloudRequests: 0, fileEditChars: 0, byProvider: {} };
}

export class CostTracker {
  private state = fresh();
  private warned = false;
  private readonly listeners = new Set<(s: CostStats) => void>();

  addUsage(u: { provider: string; input?: number; output?: number; cost?: number }): void {
    const input = Math.max(0, Number(u.input) || 0);
    const output = Math.max(0, Number(u.output) || 0);
    const cost = Math.max(0, Number(u.cost) || 0);
    const s = this.state;
    s.input += input;
    s.output += output;
    s.tokens += input + output;
    s.cost += cost;
    s.requests += 1;
    if (!LOCAL.has(u.provider)) s.cloudRequests += 1;
    const p = (s.byProvider[u.provider] ??= { tokens: 0, cost: 0, requests: 0 });
    p.tokens += input + output;
    p.cost += cost;
    p.requests += 1;
    this.changed();
  }

  addFileEdit(before: string, after: string): void {
    const b = String(before ?? "").length;
    const a = String(after ?? "").length;
    this.state.fileEditChars += Math.abs(a - b) + Math.min(b, a);
    this.changed();
  }

  getStats(): CostStats {
    const s = this.state;
    return { ...s, byProvider: JSON.parse(JSON.stringify(s.byProvider)), costText: costText(s.cost), isLocal: s.cost === 0 && s.cloudRequests === 0 };
  }

  reset(): void {
    this.state = fresh();
    this.warned = false;
    this.changed();
  }

  subscribe(listener: (s: CostStats) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    const stats = this.getStats();
    this.listeners.forEach((l) => l(stats));
    if (typeof window === "undefined") return;
    window.dispatchEvent(new CustomEvent("zemra-cost-updated", { detail: stats }));
    if (!this.warned && stats.cost > COST_THRESHOLD_USD) {
      this.warned = true;
      window.dispatchEvent(new CustomEvent("zemra-cost-threshold", { detail: stats }));
    }
  }
}

export const costTracker = new CostTracker();
