// The account a connect saved with its credential: who it is (a name and
// an id, never the token), read again whenever the vault changes.
import { useCallback, useEffect, useState } from "react";
import { CREDENTIALS_CHANGED_EVENT, getRudoCredentialRecord, saveRudoCredential } from "../../services/vault";

export interface SavedAccount {
  id: string;
  name: string;
  via: string;
}

// The fields each connect keeps its account under.
const ACCOUNT_FIELDS: Record<string, { id: string; name: string; via?: string }> = {
  instagram: { id: "accountId", name: "username", via: "pageName" },
  youtube: { id: "channelId", name: "accountName" },
  gdrive: { id: "accountId", name: "accountName" },
};

export function useSavedAccount(service: string): { account: SavedAccount | null; reload: () => Promise<void>; disconnect: () => Promise<void> } {
  const [account, setAccount] = useState<SavedAccount | null>(null);
  const reload = useCallback(async () => {
    const keys = ACCOUNT_FIELDS[service];
    const record = await getRudoCredentialRecord(service).catch(() => null);
    const id = keys ? (record?.fields[keys.id] ?? "").trim() : "";
    const token = (record?.fields.accessToken ?? "").trim();
    setAccount(keys && id && token ? { id, name: (record?.fields[keys.name] ?? "").trim(), via: keys.via ? (record?.fields[keys.via] ?? "").trim() : "" } : null);
  }, [service]);
  useEffect(() => {
    void reload();
    const onChange = () => void reload();
    window.addEventListener(CREDENTIALS_CHANGED_EVENT, onChange);
    return () => window.removeEventListener(CREDENTIALS_CHANGED_EVENT, onChange);
  }, [reload]);
  const disconnect = useCallback(async () => {
    await saveRudoCredential(service, "");
    await reload();
  }, [service, reload]);
  return { account, reload, disconnect };
}

// Saves what a connect gave, keeping the addresses the user allowed for
// the credential before.
export async function saveConnected(service: string, fields: Record<string, string>): Promise<void> {
  const before = await getRudoCredentialRecord(service);
  const next = { ...fields };
  if (before?.fields.allowedOrigins) next.allowedOrigins = before.fields.allowedOrigins;
  await saveRudoCredential(service, next);
}
