// Notices when the user has left the page alone for ten minutes, and when
// they come back, and tells the product API (signed-in users only).
import { storedAuthToken } from "../../lib/authToken";
import { productFetch } from "../../lib/productApi";

export const IDLE_AFTER_MS = 600_000;
export const IDLE_PATH = "/api/idle";
export const IDLE_POST_TIMEOUT_MS = 5_000;
const ACTIVITY = ["mousedown", "keydown", "touchstart", "click"] as const;

export type IdleState = "idle" | "active";

// Posts the state with the stored token; without one nothing is sent, and
// a failure or a slow server changes nothing for the page.
export async function postIdleState(state: IdleState, token = storedAuthToken()): Promise<boolean> {
  if (!token) return false;
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), IDLE_POST_TIMEOUT_MS);
  try {
    const res = await productFetch(IDLE_PATH, { body: { state }, token, signal: stop.signal });
    return res.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export function createIdleManager(
  target: Pick<Window, "addEventListener" | "removeEventListener"> = window,
  idleAfter = IDLE_AFTER_MS,
  post: (state: IdleState) => unknown = postIdleState,
) {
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
      send("idle");
    }, idleAfter);
  };
  const send = (state: IdleState) => {
    try {
      void Promise.resolve(post(state)).catch(() => undefined);
    } catch {
      // The post is a courtesy to the server.
    }
  };
  const markActive = () => {
    if (isIdle) {
      isIdle = false;
      call(active);
      send("active");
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
