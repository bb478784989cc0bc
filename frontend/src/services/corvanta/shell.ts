// The shell's handle on the bridge workers. The workers pull in the
// publishing steps and the Instagram adapter, so they load after the shell
// has painted, not with it.
export function startCorvantaWorkersLater(load: () => Promise<{ startCorvantaShellWorkers(): () => void }> = () => import("./index")): () => void {
  let closed = false;
  let stop: (() => void) | null = null;
  void load().then(
    (m) => {
      if (!closed) stop = m.startCorvantaShellWorkers();
    },
    () => {
      // Without the module there is nothing to run; the bridge stays down.
    },
  );
  return () => {
    closed = true;
    stop?.();
    stop = null;
  };
}
