// What a workflow borrows from the connector and vault services: a registry
// that knows how to talk to each outside service and, with it, the one way
// a saved credential's reference becomes its secret at run time. Plugged in
// by the application; until then service nodes fail honestly and
// credentials resolve to nothing.

export interface ConnectorExecuteContext {
  fetchImpl: typeof fetch;
  signal?: AbortSignal;
  variables: Record<string, unknown>;
  resolveCredential: CredentialResolver;
}

export interface ConnectorManifest {
  id: string;
  nodeType: string;
  name: string;
  version: string;
  credentialService?: string;
}

export interface ConnectorResult {
  ok?: boolean;
  branch?: string;
  error?: string;
  [key: string]: unknown;
}

// What the executor and the editor call on the connector registry.
export interface WorkflowConnectorRegistry {
  has(nodeType: string): boolean;
  manifest(nodeType: string): ConnectorManifest | undefined;
  validate(nodeType: string, config: Record<string, unknown>): { ok: boolean; errors: string[] };
  // `checked` false: the connector has no check of its own and nothing was
  // sent to the service.
  test(nodeType: string, config: Record<string, unknown>, context: ConnectorExecuteContext): Promise<{ ok: boolean; message: string; checked?: boolean }>;
  execute(nodeType: string, config: Record<string, unknown>, context: ConnectorExecuteContext): Promise<ConnectorResult>;
  // The registry's own way to a saved credential, so a workflow and the
  // connectors it runs never resolve the same reference two ways.
  resolveCredential?: CredentialResolver;
}

// A reference names a saved credential; the secret never sits in the graph.
export interface CredentialReference {
  credentialId?: string;
  credentialProvider?: string;
  nodeType?: string;
}
export type CredentialResolver = (reference: CredentialReference) => Promise<Record<string, string>>;

export function connectorUnavailable(nodeType: string): string {
  return `${nodeType} connector is not available in this build yet`;
}

// Knows no service; a service node that reaches it fails with the honest
// message rather than pretending the call went out.
export const unavailableConnectorRegistry: WorkflowConnectorRegistry = {
  has: () => false,
  manifest: () => undefined,
  validate: (nodeType) => ({ ok: false, errors: [connectorUnavailable(nodeType)] }),
  test: async (nodeType) => ({ ok: false, message: connectorUnavailable(nodeType) }),
  execute: async (nodeType) => {
    throw new Error(connectorUnavailable(nodeType));
  },
};

export const emptyCredentialResolver: CredentialResolver = async () => ({});

let registry: WorkflowConnectorRegistry = unavailableConnectorRegistry;

export function setWorkflowConnectorRegistry(next: WorkflowConnectorRegistry | null): void {
  registry = next ?? unavailableConnectorRegistry;
}
export function workflowConnectorRegistry(): WorkflowConnectorRegistry {
  return registry;
}
// The plugged registry's resolver, read at call time.
export function workflowCredentialResolver(): CredentialResolver {
  return (reference) => (registry.resolveCredential ?? emptyCredentialResolver)(reference);
}
