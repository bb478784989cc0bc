// Which models build: automatic with a preference, or one of the user's
// accounts (and optionally one model of it) for every step.
import { useEffect, useState } from "react";
import { accountManager } from "../../services/providers/AccountManager";
import { readEngineerRouting, saveEngineerRouting, type EngineerRouting, type RoutingPreference } from "../../services/engineer/routing";

const PREFS: Array<[RoutingPreference, string]> = [
  ["auto-smart", "Auto (best fit)"],
  ["auto-economy", "Auto (economy)"],
  ["local-first", "Local first"],
];

export function RoutingPicker() {
  const [r, setR] = useState<EngineerRouting>(readEngineerRouting);
  const [accounts, setAccounts] = useState(() => accountManager().getStatus().accounts.filter((a) => a.runnable));
  useEffect(() => accountManager().subscribe((s) => setAccounts(s.accounts.filter((a) => a.runnable))), []);
  const change = (next: EngineerRouting) => {
    setR(next);
    saveEngineerRouting(next);
  };
  const value = r.mode === "manual" && r.accountId ? `account:${r.accountId}` : `pref:${r.preference}`;
  return (
    <span style={{ display: "inline-flex", gap: 4, alignItems: "center" }}>
      <select
        aria-label="Engineer model routing"
        value={value}
        onChange={(e) => {
          const [kind, id] = e.target.value.split(/:(.*)/s);
          if (kind === "pref") change({ ...r, mode: "auto", preference: id as RoutingPreference });
          else change({ ...r, mode: "manual", accountId: id, model: accounts.find((a) => a.id === id)?.model ?? "" });
        }}
      >
        {PREFS.map(([id, label]) => (
          <option key={id} value={`pref:${id}`}>
            {label}
          </option>
        ))}
        {accounts.map((a) => (
          <option key={a.id} value={`account:${a.id}`}>
            {a.label || a.provider}
          </option>
        ))}
        {r.mode === "manual" && r.accountId && !accounts.some((a) => a.id === r.accountId) && <option value={`account:${r.accountId}`}>Chosen account (not connected)</option>}
      </select>
      {r.mode === "manual" && r.accountId && (
        <input aria-label="Engineer model" placeholder="account's default model" value={r.model} size={16} onChange={(e) => change({ ...r, model: e.target.value.trim() })} />
      )}
    </span>
  );
}
