// The companion's keyboard-gesture manager registers itself here; the boot
// sequence starts whatever is registered.
export const gestureHooks: { start?: () => void | Promise<void> } = {};

export async function startGestureManager(): Promise<void> {
  try {
    await gestureHooks.start?.();
  } catch (error) {
    console.warn("Failed to start globalGestureManager:", error);
  }
}
