// Notices when the user has left the page alone for ten minutes, and when
// they come back.
export const IDLE_AFTER_MS = 600_000;
const ACTIVITY = ["mousedown", "keydown", "touchstart", "click"] as const;

export function createIdleManager(target: Pick<Window, "addEventListener" | "removeEventListener"> = window, idleAfter = IDLE_AFTER_MS) {
  const idle = new Set<() => void>();
  const active = new Set<() => void>();
  let isIdle = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const call = (set: Set<() => void>) => {
    for (const fn of [...set]) {
      try {
        fn();
      } catch (error) {
        console.warn("[Idle] A callback failed:", error);
      }
    }
  };
  const arm = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      isIdle = true;
      call(idle);
    }, idleAfter);
  };
  const markActive = () => {
    if (isIdle) {
      isIdle = false;
      call(active);
    }
    arm();
  };
  for (const name of ACTIVITY) target.addEventListener(name, markActive, { passive: true });
  arm();
  return {
    onIdle(fn: () => void) {
      idle.add(fn);
      return () => void idle.delete(fn);
    },
    onActive(fn: () => void) {
      active.add(fn);
      return () => void active.delete(fn);
    },
    markActive,
    isIdle: () => isIdle,
    stop() {
      if (timer) clearTimeout(timer);
      for (const name of ACTIVITY) target.removeEventListener(name, markActive);
    },
  };
}
