// The connected services, kept fresh: synced from the profile on first use,
// re-read from the device on every change and every sign-in change.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  CREDENTIALS_CHANGED_EVENT,
  installVaultAccount,
  listConnectedServices,
  syncRudoCredentialsFromProfile,
  vaultAccount,
} from "../../services/vault";

export function useRudoCredentials(): { connected: Set<string>; loading: boolean; refresh: () => Promise<void> } {
  installVaultAccount();
  const [connected, setConnected] = useState<Set<string>>(() => new Set());
  const [loading, setLoading] = useState(true);
  const synced = useRef(false);
  const refresh = useCallback(async () => {
    try {
      if (!synced.current && vaultAccount().signedIn()) {
        synced.current = true;
        await syncRudoCredentialsFromProfile().catch(() => []);
      }
      setConnected(await listConnectedServices());
    } catch {
      setConnected(new Set());
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    void refresh();
    const onChange = () => void refresh();
    window.addEventListener(CREDENTIALS_CHANGED_EVENT, onChange);
    const off = vaultAccount().onChange(onChange);
    return () => {
      window.removeEventListener(CREDENTIALS_CHANGED_EVENT, onChange);
      off();
    };
  }, [refresh]);
  return { connected, loading, refresh };
}
