// A lazily loaded screen. A chunk that fails to load is first offered to the
// boot page's reload guard; when it reloads, the loader never settles, so
// nothing half-loaded shows before the reload.
import { lazy, type ComponentType } from "react";

declare global {
  interface Window {
    __zemChunkReload?: (error: unknown) => boolean;
  }
}

// A chunk's import behind the reload guard, for a caller that awaits the
// module itself (a handler, or a screen loaded before its first render).
export function loadChunk<M>(load: () => Promise<M>): Promise<M> {
  return load().catch((error) => {
    if (typeof window !== "undefined" && window.__zemChunkReload?.(error)) {
      return new Promise<never>(() => {});
    }
    throw error;
  });
}

export function lazyScreen<P extends object>(load: () => Promise<{ default: ComponentType<P> }>) {
  return lazy(() => loadChunk(load));
}
