import type { CreatorPipelineLoader } from "./workers";

// The shell's handle on the bridge workers. The workers pull in the
// publishing steps and the Instagram adapter, so they load after the shell
// has painted, not with it. The reel worker runs the creator studio's
// pipeline, which the shell hands in.
export function startCorvantaWorkersLater(
  creatorPipeline: CreatorPipelineLoader,
  load: () => Promise<{ startCorvantaShellWorkers(creatorPipeline: CreatorPipelineLoader): () => void }> = () => import("./index"),
): () => void {
  let closed = false;
  let stop: (() => void) | null = null;
  void load().then(
    (m) => {
      if (!closed) stop = m.startCorvantaShellWorkers(creatorPipeline);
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
