// The desktop host's page interface: command invocation and events. The host
// injects `__ZEMORA_INTERNALS__` into the top frame of its own pages only;
// elsewhere (web mode, foreign frames) `inDesktop()` is false. This is the one
// module that touches the injected objects; everything else goes through the
// native-command layer built on it.

export type EventCallback<T = unknown> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

interface HostInternals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  invokeBytes(cmd: string, bytes: Uint8Array | ArrayBuffer, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, callback: (event: { event: string; payload: unknown }) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  label: string;
}

// A global API object with its own invoke (or one under `core`) also counts as
// the desktop framework.
interface HostGlobalApi {
  invoke?: (cmd: string, args?: unknown) => Promise<unknown>;
  core?: { invoke?: (cmd: string, args?: unknown) => Promise<unknown> };
}

declare global {
  interface Window {
    __ZEMORA_INTERNALS__?: HostInternals;
    __ZEMORA__?: HostGlobalApi;
  }
}

type HostWindow = { __ZEMORA_INTERNALS__?: unknown; __ZEMORA__?: unknown };

function hasInvoke(value: unknown): boolean {
  return !!value && typeof (value as { invoke?: unknown }).invoke === "function";
}

// Desktop when the window carries the internals object with an invoke
// function, or the global API object with an invoke of its own or under `core`.
export function detectDesktop(win: unknown): boolean {
  if (!win || typeof win !== "object") return false;
  const w = win as HostWindow;
  if (hasInvoke(w.__ZEMORA_INTERNALS__)) return true;
  const api = w.__ZEMORA__ as HostGlobalApi | undefined;
  return hasInvoke(api) || hasInvoke(api?.core);
}

function internals(): HostInternals {
  const host = window.__ZEMORA_INTERNALS__;
  if (!host) throw new Error("The desktop host is not available in this page");
  return host;
}

export function inDesktop(): boolean {
  return typeof window !== "undefined" && detectDesktop(window);
}

export function currentLabel(): string {
  if (typeof window === "undefined") return "";
  return window.__ZEMORA_INTERNALS__?.label ?? "";
}

// Resolves with the command's value; rejects with its message as a plain string.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = typeof window !== "undefined" ? window.__ZEMORA_INTERNALS__ : undefined;
  if (host && typeof host.invoke === "function") return host.invoke(cmd, args) as Promise<T>;
  const api = typeof window !== "undefined" ? window.__ZEMORA__ : undefined;
  const fn = api?.invoke ?? api?.core?.invoke;
  if (fn) return fn(cmd, args) as Promise<T>;
  return Promise.reject(new Error("The desktop host is not available in this page"));
}

// A second route to the internals object, used by callers that retry once
// when the first invoke failed.
export function invokeInternals<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return internals().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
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
    void host.unlisten(event, id).catch(() => {});
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

// ---- the shell plug-in: children the page starts through its scope ----

export interface ShellChildEvent {
  event: "Stdout" | "Stderr" | "Terminated";
  payload: string | { code: number | null; signal: number | null };
}

export interface ShellSpawnOptions {
  cwd?: string;
  // A pseudo-terminal of this size instead of pipes (the terminal panel).
  pty?: { cols: number; rows: number };
  // With `pty`: the host sends a few chunks of output at a time and waits
  // for `ack` before the next ones.
  ack?: boolean;
}

export interface ShellChild {
  pid: number;
  // Queued by the host: returns once queued, whatever the child reads.
  write(data: string | Uint8Array): Promise<void>;
  resize(cols: number, rows: number): Promise<void>;
  // This many more chunks of output are drawn (spawned with `ack`).
  ack(chunks: number): Promise<void>;
  // The child and every process of its group.
  kill(): Promise<void>;
  stop(): void;
}

let nextShellEvents = 0;

// Listens before the child starts, so no output comes before the listener.
export async function spawnShell(
  program: string,
  args: string[],
  options: ShellSpawnOptions,
  onEvent: (event: ShellChildEvent) => void,
): Promise<ShellChild> {
  const events = `p${Date.now().toString(36)}-${(nextShellEvents++).toString(36)}`;
  const stop = await listen<ShellChildEvent>(`shell://child/${events}`, (e) => onEvent(e.payload));
  let pid: number;
  try {
    pid = await invoke<number>("plugin:shell|spawn", { program, args, options, events });
  } catch (error) {
    stop();
    throw error;
  }
  return {
    pid,
    write: (data) =>
      invoke("plugin:shell|stdin_write", { pid, buffer: typeof data === "string" ? data : Array.from(data) }).then(() => undefined),
    resize: (cols, rows) => invoke("plugin:shell|resize", { pid, cols, rows }).then(() => undefined),
    ack: (chunks) => invoke("plugin:shell|stdin_write", { pid, ack: chunks }).then(() => undefined),
    kill: () => invoke("plugin:shell|kill", { pid }).then(() => undefined),
    stop,
  };
}

// The scope record of the user's login shell when the terminal lists it
// ("run-bash", "run-zsh", "run-sh"), else null.
export async function loginShellRecord(): Promise<string | null> {
  const record = await invoke<unknown>("plugin:shell|spawn", { query: "loginShell" });
  return typeof record === "string" ? record : null;
}
