// Whether a text can be a Gemini API key, before any socket opens with it.
import { geminiKeyPage } from "../../lib/config";

export function isUsableKey(key: unknown): { ok: boolean; reason: string } {
  const k = typeof key === "string" ? key.trim() : "";
  if (!k) return { ok: false, reason: "No Gemini API key is set." };
  // Google's short-lived OAuth access and refresh tokens.
  if (/^ya29\./.test(k) || /^1\/\//.test(k)) {
    return { ok: false, reason: `That is a short-lived Google OAuth token, not a Gemini API key. Create one at ${geminiKeyPage()}` };
  }
  if (/^AIza[A-Za-z0-9_-]{30,}$/.test(k) || /^AQ\.[A-Za-z0-9_-]{20,}$/.test(k)) return { ok: true, reason: "" };
  return { ok: false, reason: `That does not look like a Gemini API key. Get one from ${geminiKeyPage()}` };
}
