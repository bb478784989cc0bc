// Structured replies: the first JSON value cut out of a model's text, and a
// small schema check (type, properties, required, items, enum) whose issues
// name the path that failed.
export interface JsonSchema {
  type?: "object" | "array" | "string" | "number" | "integer" | "boolean" | "null";
  properties?: Record<string, JsonSchema>;
  required?: string[];
  items?: JsonSchema;
  enum?: unknown[];
}

export interface SchemaIssue {
  path: string;
  message: string;
}

// The first complete object or array, from inside a ```json fence when
// there is one; strings and escapes are respected while counting brackets.
export function extractJson(text: string): { ok: true; value: unknown } | { ok: false; error: string } {
  const src = String(text ?? "");
  const fence = /```json\s*([\s\S]*?)```/i.exec(src);
  const body = fence ? fence[1] : src;
  const start = body.search(/[[{]/);
  if (start < 0) return { ok: false, error: "No JSON found in model output" };
  let depth = 0;
  let inString = false;
  let escaped = false;
  for (let i = start; i < body.length; i++) {
    const c = body[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c === "\\") escaped = true;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === "{" || c === "[") depth++;
    else if (c === "}" || c === "]") {
      depth--;
      if (depth === 0) {
        try {
          return { ok: true, value: JSON.parse(body.slice(start, i + 1)) };
        } catch (e) {
          return { ok: false, error: `Invalid JSON: ${(e as Error).message}` };
        }
      }
    }
  }
  return { ok: false, error: "Unterminated JSON in model output" };
}

function typeOf(v: unknown): string {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  return typeof v;
}

export function validateSchema(value: unknown, schema: JsonSchema, path = "$"): SchemaIssue[] {
  const issues: SchemaIssue[] = [];
  if (schema.type) {
    const t = typeOf(value);
    const ok = schema.type === "integer" ? Number.isInteger(value) : schema.type === t;
    if (!ok) return [{ path, message: `expected ${schema.type}, got ${t}` }];
  }
  if (schema.enum && !schema.enum.some((e) => JSON.stringify(e) === JSON.stringify(value))) issues.push({ path, message: `must be one of ${JSON.stringify(schema.enum)}` });
  if (schema.type === "object" && value && typeof value === "object") {
    const obj = value as Record<string, unknown>;
    for (const k of schema.required ?? []) if (!(k in obj)) issues.push({ path: `${path}.${k}`, message: "is required" });
    for (const [k, sub] of Object.entries(schema.properties ?? {})) if (k in obj) issues.push(...validateSchema(obj[k], sub, `${path}.${k}`));
  }
  if (schema.type === "array" && Array.isArray(value) && schema.items) value.forEach((item, i) => issues.push(...validateSchema(item, schema.items!, `${path}[${i}]`)));
  return issues;
}

export function parseStructured(text: string, schema: JsonSchema): { ok: true; data: unknown } | { ok: false; error: string; issues: SchemaIssue[] } {
  const got = extractJson(text);
  if (!got.ok) return { ok: false, error: got.error, issues: [] };
  const issues = validateSchema(got.value, schema);
  return issues.length ? { ok: false, error: "Output does not match schema", issues } : { ok: true, data: got.value };
}

// The follow-up prompt after a rejected reply.
export function rejectionPrompt(firstPrompt: string, error: string, issues: SchemaIssue[]): string {
  const lines = issues.map((i) => `- ${i.path}: ${i.message}`);
  return [firstPrompt, "", `Your previous reply was rejected: ${error}.`, ...lines, "Reply again with ONLY valid JSON that matches the schema. No prose."].join("\n");
}
