// The public API connector catalogue of the account service. Secrets are
// sent once to the service and never kept or shown here.
import { storedAuthToken } from "../../lib/authToken";
import { productFetch, readReply, replyError } from "../../lib/productApi";
import { recordDiagnostic } from "../session/diagnostics";

export interface PublicConnector {
  service: string;
  label: string;
  authType: string;
  fields: string[];
  health: "ready_no_key" | "credential_ready" | "missing_key";
}

const TIMEOUT_MS = 10_000;
export const SIGN_IN_TO_SAVE = "Sign in before saving public API connector keys.";
export const SIGN_IN_TO_TEST = "Sign in before testing public API connectors.";
export const BAD_SERVICE = "A valid public API connector service is required.";

export function isConnectorService(service: unknown): service is string {
  return typeof service === "string" && /^[a-z0-9_.-]{1,120}$/.test(service);
}

function normalize(list: unknown): PublicConnector[] {
  const raw = Array.isArray(list) ? list : Array.isArray((list as { catalog?: unknown })?.catalog) ? (list as { catalog: unknown[] }).catalog : Array.isArray((list as { connectors?: unknown })?.connectors) ? (list as { connectors: unknown[] }).connectors : [];
  return raw
    .map((c) => c as Record<string, unknown>)
    .filter((c) => isConnectorService(c?.service))
    .map((c) => {
      const health = c.health === "credential_ready" || c.health === "ready_no_key" ? c.health : c.authType === "none" ? "ready_no_key" : "missing_key";
      return { service: c.service as string, label: String(c.label ?? c.service), authType: String(c.authType ?? "apiKey"), fields: Array.isArray(c.fields) ? c.fields.map(String) : ["apiKey"], health };
    });
}

export function connectorCounts(list: PublicConnector[]) {
  return { Ready: list.filter((c) => c.health === "credential_ready").length, "Needs key": list.filter((c) => c.health === "missing_key").length, "No-key": list.filter((c) => c.health === "ready_no_key").length };
}

export async function loadPublicConnectors(): Promise<PublicConnector[]> {
  const res = await productFetch("/api/public-api-connectors", { method: "GET", signal: AbortSignal.timeout(TIMEOUT_MS) });
  const reply = await readReply(res);
  if (!res.ok) throw replyError(reply, res.status);
  return normalize(reply);
}

export async function saveConnectorKey(connector: PublicConnector, fields: Record<string, string>): Promise<{ catalog: PublicConnector[]; message: string }> {
  if (!isConnectorService(connector.service)) throw new Error(BAD_SERVICE);
  if (!storedAuthToken()) throw new Error(SIGN_IN_TO_SAVE);
  const res = await productFetch(`/api/public-api-connectors/${encodeURIComponent(connector.service)}/credential`, {
    body: { credential: { label: connector.label, authType: connector.authType, fields } },
    signal: AbortSignal.timeout(TIMEOUT_MS),
  });
  const reply = await readReply(res);
  if (!res.ok) throw replyError(reply, res.status);
  return { catalog: normalize(reply), message: `${connector.label} key saved to backend vault. Secret value is hidden from Core.` };
}

export async function testConnector(connector: PublicConnector): Promise<string> {
  if (!isConnectorService(connector.service)) throw new Error(BAD_SERVICE);
  if (!storedAuthToken()) throw new Error(SIGN_IN_TO_TEST);
  const runId = `connector_${connector.service}_${Date.now()}`;
  try {
    const res = await productFetch(`/api/public-api-connectors/${encodeURIComponent(connector.service)}/test`, { body: {}, signal: AbortSignal.timeout(TIMEOUT_MS) });
    const reply = await readReply(res);
    if (!res.ok) throw replyError(reply, res.status);
    recordDiagnostic({ source: "connectors", stage: "connection-test", runId, outcome: "passed" });
    return `${connector.label} answered a read-only request.`;
  } catch (error) {
    recordDiagnostic({ source: "connectors", stage: "connection-test", runId, outcome: "failed", code: "CONNECTOR_TEST_FAILED" });
    throw error;
  }
}
