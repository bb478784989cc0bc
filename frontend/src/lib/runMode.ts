// Desktop or web, decided once when the layer loads and never changed.
import { detectDesktop } from "./host";

export const isDesktop: boolean = typeof window !== "undefined" && detectDesktop(window);

// A companion panel the desktop could not make see-through (no compositing
// manager): it is drawn opaque and sized to what it shows.
export const isOpaqueWindow: boolean = typeof window !== "undefined" && new URLSearchParams(window.location.search).get("opaque") === "1";
