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
