// The cross-window bus of the companion. An announcement reaches listeners in
// its own page through a browser event and every other window through a
// host event; a page drops the host copy of its own announcement, so each
// listener hears it once.
import { listenUntilStopped, type Listening } from "./listenUntilStopped";
import { isDesktop } from "./runMode";

type Host = typeof import("./host");
let hostModule: Promise<Host> | null = null;
function host(): Promise<Host> {
  hostModule ??= import("./host");
  return hostModule;
}

declare global {
  interface Window {
    __zem_window_id?: string;
  }
}

export interface Envelope {
  _zem_sender: string;
  payload: unknown;
}

function randomId(): string {
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}

export function windowId(): string {
  if (typeof window === "undefined") return "srv";
  window.__zem_window_id ??= randomId();
  return window.__zem_window_id;
}

export function isEnvelope(value: unknown): value is Envelope {
  return !!value && typeof value === "object" && "_zem_sender" in (value as object) && "payload" in (value as object);
}

export function broadcastElvyEvent(name: string, detail?: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // No window.
  }
  if (!isDesktop) return;
  const envelope: Envelope = { _zem_sender: windowId(), payload: detail ?? null };
  void host()
    .then((h) => h.emit(name, envelope))
    .catch(() => {});
}

export function listenElvyEvent<T = unknown>(name: string, handler: (detail: T) => void): () => void {
  const onBrowser = (event: Event) => handler((event as CustomEvent).detail as T);
  try {
    window.addEventListener(name, onBrowser);
  } catch {
    // No window.
  }
  let native: Listening | null = null;
  if (isDesktop) {
    const own = windowId();
    native = listenUntilStopped<{ payload: unknown }>(
      (deliver) => host().then((h) => h.listen(name, deliver)),
      ({ payload }) => {
        if (isEnvelope(payload)) {
          if (payload._zem_sender === own) return;
          handler(payload.payload as T);
        } else {
          handler(payload as T);
        }
      },
    );
  }
  return () => {
    try {
      window.removeEventListener(name, onBrowser);
    } catch {
      // No window.
    }
    native?.stop();
  };
}

// A request across the windows that only a receiver can answer: the caller
// learns whether anything took it and what came of it, so the companion
// never reports an action that nobody ran. A receiver acknowledges at once;
// the caller hands the request to the first one that did (two main windows
// both able to take it must not both act), and that one answers when its
// work is done.
export type RequestAnswer<T> = { taken: false } | { taken: true; finished: false } | { taken: true; finished: true; result: T };

export const REQUEST_ACK_MS = 1_500;
export const REQUEST_RESULT_MS = 60_000;
// How long a receiver that acknowledged waits to be handed the request.
export const REQUEST_HANDOVER_MS = 5_000;

export function requestElvyEvent<T>(name: string, detail: Record<string, unknown>, o: { ackMs?: number; resultMs?: number } = {}): Promise<RequestAnswer<T>> {
  const requestId = randomId();
  return new Promise((resolve) => {
    let acked = false;
    let settled = false;
    const timers: Array<ReturnType<typeof setTimeout>> = [];
    const stops: Array<() => void> = [];
    const finish = (answer: RequestAnswer<T>) => {
      if (settled) return;
      settled = true;
      timers.forEach((t) => clearTimeout(t));
      stops.forEach((s) => s());
      resolve(answer);
    };
    stops.push(
      listenElvyEvent<{ requestId?: string; receiver?: string }>(`${name}:ack`, (d) => {
        if (d?.requestId !== requestId || acked) return;
        acked = true;
        broadcastElvyEvent(`${name}:go`, { requestId, receiver: d.receiver });
        timers.push(setTimeout(() => finish({ taken: true, finished: false }), o.resultMs ?? REQUEST_RESULT_MS));
      }),
      listenElvyEvent<{ requestId?: string; result?: T }>(`${name}:result`, (d) => {
        if (d?.requestId === requestId) finish({ taken: true, finished: true, result: d.result as T });
      }),
    );
    timers.push(setTimeout(() => !acked && finish({ taken: false }), o.ackMs ?? REQUEST_ACK_MS));
    broadcastElvyEvent(name, { ...detail, requestId });
  });
}

// The receiving side: the handler returns undefined for a request that is
// not its own, and the request is left to another receiver.
export function answerElvyRequests<D, T>(name: string, handler: (detail: D) => Promise<T | undefined> | T | undefined, accepts: (detail: D) => boolean): () => void {
  const me = windowId();
  // Requests this window acknowledged, waiting to be handed over.
  const waiting = new Map<string, { detail: D; timer: ReturnType<typeof setTimeout> }>();
  const stopHandovers = listenElvyEvent<{ requestId?: string; receiver?: string }>(`${name}:go`, (g) => {
    const requestId = g?.requestId;
    const w = typeof requestId === "string" ? waiting.get(requestId) : undefined;
    if (!w || typeof requestId !== "string") return;
    waiting.delete(requestId);
    clearTimeout(w.timer);
    if (g.receiver !== me) return;
    void Promise.resolve()
      .then(() => handler(w.detail))
      .then(
        (result) => broadcastElvyEvent(`${name}:result`, { requestId, result }),
        (error: unknown) => broadcastElvyEvent(`${name}:result`, { requestId, result: { ok: false, error: error instanceof Error ? error.message : String(error) } }),
      );
  });
  const stopRequests = listenElvyEvent<D & { requestId?: string }>(name, (d) => {
    const requestId = d?.requestId;
    if (typeof requestId !== "string" || !accepts(d) || waiting.has(requestId)) return;
    waiting.set(requestId, { detail: d, timer: setTimeout(() => waiting.delete(requestId), REQUEST_HANDOVER_MS) });
    broadcastElvyEvent(`${name}:ack`, { requestId, receiver: me });
  });
  return () => {
    stopRequests();
    stopHandovers();
    for (const w of waiting.values()) clearTimeout(w.timer);
    waiting.clear();
  };
}

// What a receiver of a companion action reports back.
export type ActionOutcome = { ok: true; message?: string } | { ok: false; error: string };
