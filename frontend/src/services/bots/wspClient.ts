// The polled session protocol of the account service: start a session,
// keep it alive while the page is visible, long-poll its events and send
// requests. A send is retried with the same request id, so the service can
// drop a repeat.
import { apiBase } from "../../lib/config";
import { errorText } from "../../lib/invoke";
import { NO_API_BASE } from "../../lib/productApi";

export type WspState = "idle" | "starting" | "running" | "stopped" | "error";

export interface WspEvent {
  cursor: number;
  type: string;
  payload?: unknown;
  [key: string]: unknown;
}

export interface WspOptions {
  baseUrl?: string;
  token: string;
  workspaceId: string;
  onEvent?: (event: WspEvent) => void;
  onState?: (state: WspState, detail?: string) => void;
  // For tests: the waits between retries.
  sleep?: (ms: number) => Promise<void>;
  clientId?: string;
}

const SEND_DELAYS = [1_000, 2_000];

function newId(prefix: string): string {
  const c = globalThis.crypto;
  return `${prefix}-${c?.randomUUID ? c.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`}`;
}

// "" while no account server is set: nothing is sent then.
export function wspBase(): string {
  const base = apiBase();
  return base ? `${base}/api/wsp` : "";
}

export class WSPClient {
  private readonly base: string;
  private readonly sleep: (ms: number) => Promise<void>;
  private sessionId = "";
  private cursor = 0;
  private heartbeatMs = 30_000;
  private pollTimeoutMs = 10_000;
  private running = false;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private poller: AbortController | null = null;
  private readonly clientId: string;

  constructor(private readonly options: WspOptions) {
    this.base = String(options.baseUrl || wspBase()).replace(/\/+$/, "");
    this.sleep = options.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.clientId = options.clientId ?? newId("client");
  }

  get session(): string {
    return this.sessionId;
  }

  private async request(method: string, path: string, body?: unknown, timeoutMs = 15_000, signal?: AbortSignal): Promise<Record<string, unknown>> {
    if (!this.base) throw new Error(NO_API_BASE);
    const signals = [AbortSignal.timeout(timeoutMs), ...(signal ? [signal] : [])];
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { Authorization: `Bearer ${this.options.token}`, ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      signal: AbortSignal.any(signals),
    });
    const data = (await response.json().catch(() => ({}))) as Record<string, unknown>;
    if (!response.ok) throw new Error(String(data.error || `WSP request failed (${response.status})`));
    return data;
  }

  private state(state: WspState, detail?: string) {
    try {
      this.options.onState?.(state, detail);
    } catch {
      // The listener's failure is its own.
    }
  }

  async start(): Promise<void> {
    if (this.running) return;
    this.state("starting");
    const r = await this.request("POST", "/session/start", { workspace_id: this.options.workspaceId, client_id: this.clientId }).catch((error) => {
      this.state("error", errorText(error));
      throw error;
    });
    this.sessionId = String(r.session_id ?? "");
    this.cursor = Number(r.cursor ?? 0) || 0;
    this.heartbeatMs = Number(r.heartbeat_interval_ms) > 0 ? Number(r.heartbeat_interval_ms) : 30_000;
    this.pollTimeoutMs = Number(r.poll_timeout_ms) > 0 ? Number(r.poll_timeout_ms) : 10_000;
    this.running = true;
    this.state("running");
    this.heartbeat = setInterval(() => {
      if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
      void this.request("POST", "/heartbeat", { session_id: this.sessionId }).catch(() => undefined);
    }, this.heartbeatMs);
    void this.poll();
  }

  private async poll(): Promise<void> {
    let failures = 0;
    while (this.running) {
      this.poller = new AbortController();
      try {
        const r = await this.request("GET", `/events?session=${encodeURIComponent(this.sessionId)}&cursor=${this.cursor}`, undefined, this.pollTimeoutMs + 5_000, this.poller.signal);
        failures = 0;
        const events = Array.isArray(r.events) ? (r.events as WspEvent[]) : [];
        for (const event of events) {
          if (Number(event.cursor) > this.cursor) this.cursor = Number(event.cursor);
          try {
            this.options.onEvent?.(event);
          } catch {
            // One listener's fault never stops the stream.
          }
        }
      } catch {
        if (!this.running) break;
        failures++;
        await this.sleep(Math.min(5_000, 1_000 * 2 ** (failures - 1)));
      }
    }
  }

  // Up to three attempts, 1 and 2 seconds apart, all with one request id.
  async send(type: string, payload?: unknown): Promise<Record<string, unknown>> {
    if (!this.sessionId) throw new Error("The session has not started.");
    const requestId = newId("req");
    let last: unknown = null;
    for (let attempt = 0; attempt < 3; attempt++) {
      try {
        return await this.request("POST", "/send", { session_id: this.sessionId, request_id: requestId, type, payload });
      } catch (error) {
        last = error;
        if (attempt < SEND_DELAYS.length) await this.sleep(SEND_DELAYS[attempt]);
      }
    }
    throw last instanceof Error ? last : new Error(errorText(last));
  }

  async stop(): Promise<void> {
    if (!this.running && !this.sessionId) return;
    this.running = false;
    if (this.heartbeat) clearInterval(this.heartbeat);
    this.heartbeat = null;
    this.poller?.abort();
    const id = this.sessionId;
    this.sessionId = "";
    if (id) await this.request("POST", "/session/end", { session_id: id }).catch(() => undefined);
    this.state("stopped");
  }
}

// The terminal's reading of runner events.
export function mapRunnerEvent(event: WspEvent): { kind: "output"; stream: "stdout" | "stderr"; text: string } | { kind: "exit"; code: number } | { kind: "error"; message: string } | null {
  const type = String(event.type ?? "");
  const p = (event.payload ?? {}) as Record<string, unknown>;
  if (type.endsWith(".stdout") || type.endsWith(".stderr")) return { kind: "output", stream: type.endsWith(".stdout") ? "stdout" : "stderr", text: String(p.text ?? p.data ?? "") };
  if (type.endsWith(".done")) return { kind: "exit", code: Number(p.exitCode ?? p.code ?? 0) };
  if (type.endsWith(".error")) return { kind: "error", message: String(p.message ?? p.error ?? "Runner error") };
  return null;
}
