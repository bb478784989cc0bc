// The connector registry: the built-in connectors, the universal ones by
// type, and those the services above hand in (the publishing steps).
import { builtinConnectors } from "./builtin";
import { ZemConnectorRegistry } from "./registry";
import { defaultConnectorSettings, type ConnectorSettings } from "./settings";
import type { Connector } from "./types";
import { isUniversalType, universalConnector } from "./universal";

export interface CoreRegistryOptions {
  settings?: Partial<ConnectorSettings>;
  // Connectors registered after the built-in ones.
  extra?: (settings: ConnectorSettings) => Connector[];
}

export function createCoreZemConnectorRegistry(options: CoreRegistryOptions = {}): ZemConnectorRegistry {
  const base = defaultConnectorSettings();
  const settings: ConnectorSettings = { ...base, ...options.settings, roots: { ...base.roots, ...(options.settings?.roots ?? {}) } };
  const registry = new ZemConnectorRegistry({ factory: (id) => (isUniversalType(id) ? universalConnector(id, settings) : null) });
  for (const c of builtinConnectors(settings)) registry.register(c);
  for (const c of options.extra?.(settings) ?? []) registry.register(c);
  return registry;
}

export * from "./types";
