// The screen wake lock of the browser platform: held while asked for, taken
// again when the page becomes visible (the browser drops it when hidden).
// Pages without the interface keep the screen's own timeout.
interface Sentinel {
  release(): Promise<void>;
}
interface WakeLockApi {
  request(type: "screen"): Promise<Sentinel>;
}

let wanted = false;
let held: Sentinel | null = null;
let listening = false;

function api(): WakeLockApi | null {
  try {
    return (navigator as unknown as { wakeLock?: WakeLockApi }).wakeLock ?? null;
  } catch {
    return null;
  }
}

async function acquire(): Promise<void> {
  const lock = api();
  if (!wanted || held || !lock || document.visibilityState !== "visible") return;
  try {
    held = await lock.request("screen");
    if (!wanted) await release();
  } catch {
    held = null; // refused (no user gesture yet, or a policy): tried again on the next visibility change
  }
}

async function release(): Promise<void> {
  const h = held;
  held = null;
  try {
    await h?.release();
  } catch {
    // Already released.
  }
}

export async function setScreenWakeLock(on: boolean): Promise<void> {
  wanted = on;
  if (!listening && typeof document !== "undefined") {
    listening = true;
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") {
        held = null;
        void acquire();
      }
    });
  }
  if (on) await acquire();
  else await release();
}
