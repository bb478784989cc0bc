// The vault's view of the page's one account session.
import type { ZemAuth } from "../auth/zemAuth";
import type { RudoCredentialRecord, VaultAccount } from "./vault";

export function zemAuthVaultAccount(auth: ZemAuth): VaultAccount {
  return {
    signedIn: () => auth.signedIn,
    guest: () => auth.guest,
    profileId: () => (auth.profile?.id != null ? String(auth.profile.id) : ""),
    userId: () => auth.user?.id ?? "",
    save: (record: RudoCredentialRecord) => auth.saveIntegrationCredential(record),
    keep: (record: RudoCredentialRecord) => {
      // Signed out, the account layer keeps the record in its memory list.
      if (!auth.signedIn) void auth.saveIntegrationCredential(record).catch(() => {});
    },
    remove: (service: string) => auth.deleteIntegrationCredential(service),
    load: ({ force }) => auth.loadIntegrationCredentials({ force }),
    resolve: (provider: string) => auth.resolveCredential(provider, { reveal: true }),
    onChange: (listener: () => void) => auth.on(() => listener()),
    ready: async () => {
      // The session marks itself restored after its last notice; a window
      // that never restores one is given up on after five seconds.
      for (let i = 0; i < 100 && !auth.restored; i++) await new Promise((r) => setTimeout(r, 50));
    },
  };
}
