// An event listener that can be stopped before its registration completes.
// Host listeners are registered asynchronously, so a caller may stop
// listening while the registration is still on its way; the listener that
// arrives afterwards is removed at once, and nothing reaches the handler
// once stopped.
export interface Listening {
  stop(): void;
  readonly stopped: boolean;
  // True once the listener is registered, false when the stop came first;
  // rejects when the registration fails.
  readonly ready: Promise<boolean>;
}

export function listenUntilStopped<E>(
  register: (handler: (event: E) => void) => Promise<() => void>,
  handler: (event: E) => void,
): Listening {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  let registration: Promise<() => void>;
  try {
    registration = register((event) => {
      if (!stopped) handler(event);
    });
  } catch (error) {
    registration = Promise.reject(error);
  }
  const ready = registration.then((stop) => {
    if (stopped) {
      stop();
      return false;
    }
    unlisten = stop;
    return true;
  });
  // A failed registration is the caller's to read from `ready`, not an
  // unhandled rejection.
  ready.catch(() => {});
  return {
    stop() {
      if (stopped) return;
      stopped = true;
      const stop = unlisten;
      unlisten = null;
      stop?.();
    },
    get stopped() {
      return stopped;
    },
    ready,
  };
}
