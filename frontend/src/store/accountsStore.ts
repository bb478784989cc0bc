// The page's view of the shared account manager: its latest status, with
// the manager's toasts shown for 4.5 s.
import { create } from "zustand";
import { accountManager, type StatusSnapshot } from "../services/providers/AccountManager";
import { registerAccountManager } from "../services/providers/agentModel";
import { toast } from "./notificationStore";

interface AccountsState {
  status: StatusSnapshot | null;
  loadError: string | null;
}

export const useAccounts = create<AccountsState>(() => ({ status: null, loadError: null }));

let wired = false;

export function connectAccounts(): void {
  if (wired) return;
  wired = true;
  const m = accountManager();
  registerAccountManager(m);
  m.subscribe((s) => {
    useAccounts.setState({ status: s });
    if (s.toast) toast(s.toast, s.toastType === "warn" ? "warn" : "info", "AI accounts", 4500);
  });
  m.init().then(
    () => useAccounts.setState({ status: m.getStatus(), loadError: null }),
    (e: unknown) => {
      wired = false;
      useAccounts.setState({ loadError: (e as Error)?.message ?? String(e) });
    },
  );
}

export function refreshAccounts(): void {
  useAccounts.setState({ status: accountManager().getStatus() });
}
