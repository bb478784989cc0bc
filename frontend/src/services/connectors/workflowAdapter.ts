// Lets the workflow executor and editor run service nodes through the app's
// connector registry, and resolve a node's saved credential through the
// vault. The workflow side speaks in node types and always wants a record of
// fields back; the connector side speaks in connector ids and may answer a
// bare token text, so both directions are translated here.
import {
  setWorkflowConnectorRegistry,
  type ConnectorExecuteContext,
  type ConnectorResult,
  type CredentialReference as WorkflowCredentialReference,
  type WorkflowConnectorRegistry,
} from "../workflows/plug";
import { createAppConnectorRegistry, rudoCredentialResolver } from "./app";
import type { CoreRegistryOptions } from "./index";
import type { ZemConnectorRegistry } from "./registry";
import type { ConnectorContext, CredentialValue } from "./types";

export const NO_CONNECTION_CHECK = "This step has no connection check of its own, so nothing was sent to the service; the service answers when the flow runs.";

export const DELIVERY_NOT_CHECKED = "The credential is saved, but nothing was sent: checking it would deliver a real message, so the service answers when the flow runs.";

export function credentialFields(value: CredentialValue): Record<string, string> {
  if (typeof value === "string") return value ? { token: value } : {};
  if (!value || typeof value !== "object") return {};
  const out: Record<string, string> = {};
  for (const [key, field] of Object.entries(value)) if (typeof field === "string") out[key] = field;
  return out;
}

function connectorContext(context: ConnectorExecuteContext): ConnectorContext {
  // Connectors look credentials up themselves (by service, provider or the
  // node's chosen id); they go to the vault, never to anything the flow says.
  return { fetchImpl: context.fetchImpl, signal: context.signal, variables: context.variables, resolveCredential: rudoCredentialResolver };
}

export function workflowRegistryFrom(registry: ZemConnectorRegistry): WorkflowConnectorRegistry {
  return {
    resolveCredential: resolveWorkflowCredential,
    has: (type) => registry.has(type),
    manifest: (type) => {
      const connector = registry.get(type);
      if (!connector) return undefined;
      const { id, name, version, credentialService } = connector.manifest;
      return { id, nodeType: type, name, version, credentialService };
    },
    validate: (type, config) => {
      const errors = registry.validate(type, config);
      return { ok: errors.length === 0, errors };
    },
    test: async (type, config, context) => {
      try {
        const answer = (await registry.test(type, config, connectorContext(context))) as { ok?: unknown; message?: unknown; validationOnly?: unknown; deliverySkipped?: unknown } | undefined;
        if (answer && typeof answer === "object" && answer.validationOnly === true) return { ok: true, checked: false, message: NO_CONNECTION_CHECK };
        // A check that would deliver a real message is not made.
        if (answer && typeof answer === "object" && answer.deliverySkipped === true) return { ok: true, checked: false, message: DELIVERY_NOT_CHECKED };
        if (answer && typeof answer === "object" && typeof answer.ok === "boolean") {
          return { ok: answer.ok, message: typeof answer.message === "string" ? answer.message : answer.ok ? "Connection ok" : "Connection failed" };
        }
        return { ok: true, message: "Connection ok" };
      } catch (error) {
        return { ok: false, message: error instanceof Error ? error.message : String(error) };
      }
    },
    execute: async (type, config, context) => {
      const result = await registry.execute(type, config, connectorContext(context));
      return result && typeof result === "object" && !Array.isArray(result) ? (result as ConnectorResult) : { ok: true, result };
    },
  };
}

// The workflow side's view of the same vault lookup the connectors make.
export async function resolveWorkflowCredential(reference: WorkflowCredentialReference): Promise<Record<string, string>> {
  const { credentialId, credentialProvider } = reference;
  if (!credentialId && !credentialProvider) return {};
  return credentialFields(await rudoCredentialResolver({ credentialId, credentialProvider }));
}

let plugged = false;

// Once per page; later calls keep the first registry (its audit trail).
// `extra`: the connectors of the services above this one (the publishing
// steps), which the shell hands in.
export function plugConnectorsIntoWorkflows(extra: CoreRegistryOptions["extra"]): void {
  if (plugged) return;
  plugged = true;
  setWorkflowConnectorRegistry(workflowRegistryFrom(createAppConnectorRegistry({ extra })));
}
