// The project runner as a view uses it: the shared toolchain list, the
// output of this view's run, and run/cancel/clear.
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktop } from "../../lib/runMode";
import { DevRunSession, detectToolchains, toolAvailable, unavailableReason, type RunState, type Toolchain } from "../../services/devrunner/devRunner";

export function useDevRunner() {
  const [toolchains, setToolchains] = useState<Toolchain[]>([]);
  const [state, setState] = useState<RunState>({ lines: [], running: false, outcome: null });
  const session = useRef<DevRunSession | null>(null);
  if (!session.current) session.current = new DevRunSession(setState);

  useEffect(() => {
    let live = true;
    detectToolchains().then((list) => live && setToolchains(list));
    const s = session.current;
    return () => {
      live = false;
      s?.dispose();
      session.current = null;
    };
  }, []);

  const run = useCallback((args: { kind: string; cwd: string; target?: string; label?: string }) => session.current?.run(args), []);
  const cancel = useCallback(() => session.current?.cancel(), []);
  const clear = useCallback(() => session.current?.clear(), []);
  return {
    toolchains,
    available: (id: string) => toolAvailable(toolchains, id),
    unavailableReason,
    desktopOnly: !isDesktop,
    lines: state.lines,
    running: state.running,
    outcome: state.outcome,
    run,
    cancel,
    clear,
  };
}
