// Writes that must not throw; the answer says whether the value is stored.
import { writeText } from "../../lib/storage";

// The page's local storage through the shared writer, which drops the same
// caches one at a time until the value fits.
export function safeLocalWrite(key: string, value: string): boolean {
  return writeText(key, value).ok;
}
