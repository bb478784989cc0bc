// The JSON object a model was asked to answer with, read leniently: code
// fences and words around the object are dropped; anything that is not one
// object is null.
export function modelJsonObject(raw: string): Record<string, unknown> | null {
  const text = String(raw ?? "").replace(/^\s*```(?:json)?\s*|\s*```\s*$/g, "");
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start < 0 || end <= start) return null;
  try {
    const v = JSON.parse(text.slice(start, end + 1));
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}
