// The connector registry of one editor or one run: the registered
// connectors, generic ones made on first lookup, validation, and an audit
// trail with secrets taken out.
import { redactConfig, redactText } from "./redact";
import { ConnectorError, type Connector, type ConnectorConfig, type ConnectorContext, type ConnectorManifest } from "./types";

export interface AuditEntry {
  connectorId: string;
  operation: "test" | "execute";
  status: "success" | "failed";
  timestamp: string;
  durationMs: number;
  config: ConnectorConfig;
  error?: string;
}

export const AUDIT_LIMIT = 500;

const blank = (v: unknown) => v === undefined || v === null || (typeof v === "string" && !v.trim());

export class ZemConnectorRegistry {
  private readonly connectors = new Map<string, Connector>();
  private audit: AuditEntry[] = [];
  private readonly factory: ((id: string) => Connector | null) | null;

  constructor({ factory }: { factory?: (id: string) => Connector | null } = {}) {
    this.factory = factory ?? null;
  }

  register(definition: Connector): void {
    const id = String(definition?.manifest?.id ?? "").trim();
    if (!id) throw new Error("Connector id is required");
    if (this.connectors.has(id)) throw new Error(`Connector already registered: ${id}`);
    this.connectors.set(id, definition);
  }

  get(id: string): Connector | null {
    const found = this.connectors.get(id);
    if (found) return found;
    const made = this.factory?.(id) ?? null;
    if (made) this.connectors.set(id, made);
    return made;
  }

  has(id: string): boolean {
    return this.get(id) !== null;
  }

  list(): ConnectorManifest[] {
    return [...this.connectors.values()].map((c) => ({ ...c.manifest }));
  }

  getAuditLog(): AuditEntry[] {
    return this.audit.map((e) => ({ ...e }));
  }

  validate(id: string, config: ConnectorConfig = {}): string[] {
    const c = this.get(id);
    if (!c) return [`Connector not registered: ${id}`];
    const out = (c.manifest.requiredConfig ?? []).filter((k) => blank(config[k])).map((k) => `${k} is required`);
    return [...out, ...(c.validate?.(config) ?? [])];
  }

  test(id: string, config: ConnectorConfig, context: ConnectorContext): Promise<unknown> {
    return this.run("test", id, config ?? {}, context ?? {});
  }

  execute(id: string, config: ConnectorConfig, context: ConnectorContext): Promise<unknown> {
    return this.run("execute", id, config ?? {}, context ?? {});
  }

  private async run(operation: "test" | "execute", id: string, config: ConnectorConfig, context: ConnectorContext): Promise<unknown> {
    const c = this.get(id);
    if (!c) throw new ConnectorError(`Connector not registered: ${id}`);
    const messages = this.validate(id, config);
    if (messages.length) throw new ConnectorError(messages.join("; "));
    const started = Date.now();
    const record = (status: "success" | "failed", error?: string) => {
      this.audit.push({
        connectorId: id,
        operation,
        status,
        timestamp: new Date(started).toISOString(),
        durationMs: Date.now() - started,
        config: redactConfig(config, c.manifest.secretFields ?? []),
        ...(error !== undefined ? { error: redactText(error) } : {}),
      });
      if (this.audit.length > AUDIT_LIMIT) this.audit = this.audit.slice(-AUDIT_LIMIT);
    };
    try {
      const out = operation === "test" ? (c.test ? await c.test(config, context) : { ok: true, validationOnly: true }) : await c.execute(config, context);
      record("success");
      return out;
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      record("failed", message);
      if (e instanceof Error) {
        e.message = redactText(message);
        throw e;
      }
      throw new ConnectorError(redactText(message));
    }
  }
}
