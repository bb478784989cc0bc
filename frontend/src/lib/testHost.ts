// A stand-in for the desktop host's page objects, for tests: records every
// invoke, answers through `answer`, and delivers emitted events to every
// listener of the page (the host sends an event back to its sender too).
export interface FakeHost {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  answer: (cmd: string, args: Record<string, unknown>) => unknown;
  deliver(event: string, payload: unknown): void;
  install(label?: string): void;
}

export function fakeHost(): FakeHost {
  const listeners = new Map<number, { event: string; cb: (e: { event: string; payload: unknown }) => void }>();
  let next = 1;
  const host: FakeHost = {
    calls: [],
    answer: () => null,
    deliver(event, payload) {
      for (const l of [...listeners.values()]) if (l.event === event) l.cb({ event, payload });
    },
    install(label = "main") {
      (window as unknown as Record<string, unknown>).__ZEMORA_INTERNALS__ = {
        label,
        invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
          host.calls.push({ cmd, args });
          if (cmd === "plugin:event|emit") {
            queueMicrotask(() => host.deliver(String(args.event), args.payload));
            return null;
          }
          return host.answer(cmd, args);
        },
        invokeBytes: async () => null,
        listen: async (event: string, cb: (e: { event: string; payload: unknown }) => void) => {
          const id = next++;
          listeners.set(id, { event, cb });
          return id;
        },
        unlisten: async (_event: string, id: number) => {
          listeners.delete(id);
        },
      };
    },
  };
  return host;
}

export function removeHost(): void {
  delete (window as unknown as Record<string, unknown>).__ZEMORA_INTERNALS__;
}
