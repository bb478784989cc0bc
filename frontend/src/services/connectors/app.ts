// The connector registry and the credential resolver of the app: the
// connectors the shell hands in (the publishing steps with the page's
// session), SMTP through the account service's relay, credentials from the
// vault.
import { zemAuth } from "../auth";
import { installVaultAccount, resolveRudoCredential } from "../vault";
import { createCoreZemConnectorRegistry, type CoreRegistryOptions } from "./index";
import type { CredentialReference, CredentialValue } from "./types";

export function createAppConnectorRegistry(options: CoreRegistryOptions = {}) {
  return createCoreZemConnectorRegistry({
    ...options,
    settings: { smtpRelay: (body) => zemAuth.proxySmtpSend(body), ...options.settings },
  });
}

export async function rudoCredentialResolver(reference: CredentialReference): Promise<CredentialValue> {
  installVaultAccount();
  return resolveRudoCredential(reference);
}
