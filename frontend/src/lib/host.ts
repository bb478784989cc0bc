// The desktop host's page interface: command invocation and events. The host
// injects `__ZEMORA_INTERNALS__` into the top frame of its own pages only;
// elsewhere (web mode, foreign frames) `inDesktop()` is false.

export type EventCallback<T = unknown> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

interface HostInternals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  invokeBytes(cmd: string, bytes: Uint8Array | ArrayBuffer, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, callback: (event: { event: string; payload: unknown }) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  label: string;
}

declare global {
  interface Window {
    __ZEMORA_INTERNALS__?: HostInternals;
  }
}

function internals(): HostInternals {
  const host = window.__ZEMORA_INTERNALS__;
  if (!host) throw new Error("The desktop host is not available in this page");
  return host;
}

export function inDesktop(): boolean {
  return typeof window !== "undefined" && !!window.__ZEMORA_INTERNALS__;
}

export function currentLabel(): string {
  return inDesktop() ? internals().label : "";
}

// Resolves with the command's value; rejects with its message as a plain string.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>;
}

export function invokeBytes<T = unknown>(
  cmd: string,
  bytes: Uint8Array | ArrayBuffer,
  headers: Record<string, string> = {},
): Promise<T> {
  return internals().invokeBytes(cmd, bytes, headers) as Promise<T>;
}

export async function listen<T = unknown>(event: string, callback: EventCallback<T>): Promise<Unlisten> {
  const host = internals();
  const id = await host.listen(event, callback as EventCallback);
  return () => {
    void host.unlisten(event, id);
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
