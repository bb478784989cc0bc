// Small rules about one account record that the manager and the account
// sync share.
import { getProvider, isRetiredModel } from "./catalogue";
import type { Account } from "./types";

const PLACEHOLDER = /change.?me|your.?(?:api.?)?key|placeholder|^x+$|^0+$|^<.*>$|^(?:sk|api|key)-(?:example|test|dummy|sample)/i;

export function isUsableKey(key: string | undefined | null): key is string {
  const k = String(key ?? "").trim();
  return k.length > 0 && !PLACEHOLDER.test(k) && !/^[•*]+$/.test(k);
}

export function blankCounters(): Pick<Account, "requests" | "attempts" | "errors" | "limitHits" | "_streak" | "tokensIn" | "tokensOut" | "costUsd"> {
  return { requests: 0, attempts: 0, errors: 0, limitHits: 0, _streak: 0, tokensIn: 0, tokensOut: 0, costUsd: 0 };
}

export function reactivate(a: Account): void {
  a.status = "active";
  a._streak = 0;
  delete a.benchedAt;
  delete a.retryAfterMs;
  delete a.quotaResetAt;
  delete a.lastError;
}

// A retired model moves to the provider's first model that is not retired,
// and an account that had failed gets another chance with it.
export function healRetired(a: Account): boolean {
  if (!isRetiredModel(a.provider, a.model)) return false;
  const def = getProvider(a.provider);
  const next = [def?.defaultModel, ...(def?.models ?? [])].find((m) => m && !isRetiredModel(a.provider, m));
  if (!next) return false;
  a.model = next;
  if (a.status !== "invalid-key" && a.status !== "disabled") reactivate(a);
  return true;
}
