// Desktop or web, decided once when the layer loads and never changed.
import { detectDesktop } from "./host";

export const isDesktop: boolean = typeof window !== "undefined" && detectDesktop(window);
