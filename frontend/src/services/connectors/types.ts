// The shapes every connector shares.
export type Readiness = "setup_required" | "credential_required" | "ready";

export interface ConnectorManifest {
  id: string;
  name: string;
  version: string;
  category: string;
  readiness: Readiness;
  credentialService?: string;
  requiredConfig?: string[];
  retryableStatusCodes?: number[];
  secretFields?: string[];
}

export type CredentialValue = string | Record<string, string> | null | undefined;

export type CredentialReference = string | { credentialId?: string; service?: string; credentialProvider?: string; provider?: string };

export interface ConnectorContext {
  fetchImpl?: typeof fetch;
  signal?: AbortSignal;
  variables?: Record<string, unknown>;
  resolveCredential?: (reference: CredentialReference) => Promise<CredentialValue> | CredentialValue;
  [extra: string]: unknown;
}

export type ConnectorConfig = Record<string, unknown>;

export interface Connector {
  manifest: ConnectorManifest;
  validate?: (config: ConnectorConfig) => string[];
  test?: (config: ConnectorConfig, context: ConnectorContext) => Promise<unknown>;
  execute: (config: ConnectorConfig, context: ConnectorContext) => Promise<unknown>;
}

export class ConnectorError extends Error {
  readonly status: number;
  readonly retryable: boolean;
  readonly body: unknown;
  constructor(message: string, { status = 0, retryable = false, body }: { status?: number; retryable?: boolean; body?: unknown } = {}) {
    super(message);
    this.name = "ConnectorError";
    this.status = status;
    this.retryable = retryable;
    this.body = body;
  }
}

export const DEFAULT_RETRYABLE = [408, 425, 429, 500, 502, 503, 504];
