// Secrets typed into a node (a password field, an Authorization header, a
// webhook address, a bot token) never leave the page inside workflow JSON.
// `sealWorkflow` swaps each for a reference whose value goes to the secure
// store; `scrubWorkflow` is the one filter at every exit (storage, sync,
// the draft upload, Export JSON, the cloud pack); `importFilter` is the one
// filter for every graph that comes from outside.
import { isSecretField, rememberSecret } from "../../lib/redact";
import { getNodeDefinition } from "./registry";

export const SECRET_REFS = "secretRefs";
const NAMED_SECRETS = new Set(["webhookUrl", "botToken", "zemToken", "password", "apiKey", "accessToken", "token", "secret"]);
const REFERENCE_KEYS = new Set(["credentialId", "credentialProvider", SECRET_REFS]);
const HEADER_PREFIX = "headers.";

interface AnyNode {
  id?: string;
  typeId?: string;
  type?: string;
  config?: Record<string, unknown>;
}
interface AnyGraph {
  nodes?: AnyNode[];
}

function isSecretKey(typeId: string, key: string): boolean {
  if (REFERENCE_KEYS.has(key)) return false;
  if (NAMED_SECRETS.has(key)) return true;
  const field = getNodeDefinition(typeId)?.config.find((c) => c.key === key);
  if (field?.type === "password") return true;
  return isSecretField(key);
}

function parseHeaders(raw: unknown): Record<string, unknown> | null {
  if (raw && typeof raw === "object" && !Array.isArray(raw)) return raw as Record<string, unknown>;
  if (typeof raw !== "string" || !raw.trim()) return null;
  try {
    const v = JSON.parse(raw);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null && String(v).trim() !== "";
}

// The value without its secrets, as (key path → secret) pairs plus the
// cleaned config. Header values under secret-looking names count.
function splitConfig(typeId: string, config: Record<string, unknown>): { clean: Record<string, unknown>; secrets: Array<[string, string]> } {
  const clean: Record<string, unknown> = {};
  const secrets: Array<[string, string]> = [];
  for (const [key, value] of Object.entries(config)) {
    if (key === "headers") {
      const headers = parseHeaders(value);
      if (headers) {
        const kept: Record<string, unknown> = {};
        for (const [h, hv] of Object.entries(headers)) {
          if (isSecretField(h) && present(hv)) secrets.push([HEADER_PREFIX + h, String(hv)]);
          else kept[h] = hv;
        }
        clean.headers = typeof value === "string" ? (Object.keys(kept).length ? JSON.stringify(kept, null, 2) : "") : kept;
      } else if (typeof value === "string" && /authorization|bearer\s|token|api.?key/i.test(value)) {
        // Unreadable header text that mentions a secret is kept whole as one.
        secrets.push([key, value]);
        clean.headers = "";
      } else clean.headers = value;
      continue;
    }
    if (isSecretKey(typeId, key) && typeof value !== "number" && typeof value !== "boolean" && present(value)) {
      secrets.push([key, String(value)]);
      clean[key] = "";
      continue;
    }
    clean[key] = value;
  }
  return { clean, secrets };
}

export interface SealedSecret {
  ref: string;
  value: string;
}

// Graph with each secret replaced by a reference, and the secrets to keep in
// the secure store under those references.
export function sealWorkflow<T extends AnyGraph>(graph: T, workflowId: string): { graph: T; secrets: SealedSecret[] } {
  const secrets: SealedSecret[] = [];
  const nodes = (graph.nodes ?? []).map((node) => {
    const typeId = String(node.typeId ?? node.type ?? "");
    const config = node.config ?? {};
    const { clean, secrets: found } = splitConfig(typeId, config);
    const refs: Record<string, string> = { ...((config[SECRET_REFS] as Record<string, string>) ?? {}) };
    for (const [key, value] of found) {
      const ref = `rudo.secret.${workflowId}.${node.id}.${key}`;
      refs[key] = ref;
      secrets.push({ ref, value });
      rememberSecret(value);
    }
    if (Object.keys(refs).length) clean[SECRET_REFS] = refs;
    return { ...node, config: clean };
  });
  return { graph: { ...graph, nodes }, secrets };
}

// Puts sealed secrets back into a graph for a run or the inspector; the
// values stay in memory only.
export async function unsealWorkflow<T extends AnyGraph>(graph: T, read: (ref: string) => Promise<string | null>): Promise<T> {
  const nodes = await Promise.all(
    (graph.nodes ?? []).map(async (node) => {
      const config = { ...(node.config ?? {}) };
      const refs = (config[SECRET_REFS] as Record<string, string>) ?? {};
      for (const [key, ref] of Object.entries(refs)) {
        const value = await read(ref).catch(() => null);
        if (value == null) continue;
        rememberSecret(value);
        if (key.startsWith(HEADER_PREFIX)) {
          const headers = parseHeaders(config.headers) ?? {};
          headers[key.slice(HEADER_PREFIX.length)] = value;
          config.headers = JSON.stringify(headers, null, 2);
        } else if (!present(config[key])) config[key] = value;
      }
      return { ...node, config };
    }),
  );
  return { ...graph, nodes };
}

// Every exit: secret values gone. `keepRefs` keeps the references (local
// storage, which this device's secure store can answer); exports drop them.
export function scrubWorkflow<T extends AnyGraph>(graph: T, options: { keepRefs?: boolean } = {}): T {
  const nodes = (graph.nodes ?? []).map((node) => {
    const { clean } = splitConfig(String(node.typeId ?? node.type ?? ""), node.config ?? {});
    if (!options.keepRefs) delete clean[SECRET_REFS];
    return { ...node, config: clean };
  });
  return { ...graph, nodes };
}

const LOCAL_PATH = /^(~\/|file:\/\/|\/(home|root|etc|usr|var|tmp|mnt|media|opt|srv|run|proc|Users)(\/|$)|[A-Za-z]:[\\/])/;

function dropLocalPaths(value: unknown): unknown {
  if (typeof value === "string") return LOCAL_PATH.test(value.trim()) ? "" : value;
  if (Array.isArray(value)) return value.map(dropLocalPaths);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = dropLocalPaths(v);
    return out;
  }
  return value;
}

// A graph from outside (catalogue, server, hand-off, builder, companion) may
// not pick this device's saved credentials, carry secrets, or point at local
// files.
export function importFilter<T extends AnyGraph>(graph: T): T {
  const scrubbed = scrubWorkflow(graph);
  const nodes = (scrubbed.nodes ?? []).map((node) => {
    const config = { ...(dropLocalPaths(node.config ?? {}) as Record<string, unknown>) };
    delete config.credentialId;
    delete config.credentialProvider;
    delete config[SECRET_REFS];
    const { credentialId: _a, credentialProvider: _b, ...rest } = node as AnyNode & { credentialId?: unknown; credentialProvider?: unknown };
    return { ...rest, config };
  });
  return { ...scrubbed, nodes };
}


