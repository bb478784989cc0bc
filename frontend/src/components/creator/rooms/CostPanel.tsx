// A creator-service project's spend: what its tasks were estimated to cost
// against what they did cost.
import { useEffect, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { creatorService } from "../../../services/creator/service";

export const NO_SPEND = "No spend recorded yet.";

// The total in a roll-up answer, whatever its field is called.
export function rollupTotal(v: unknown): { amount: number; currency: string } {
  const r = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const amount = Number(r.total ?? r.totalAmount ?? r.costAmount ?? r.amount ?? 0);
  const currency = [r.currency, r.costCurrency].find((c) => typeof c === "string" && c) as string | undefined;
  return { amount: Number.isFinite(amount) ? amount : 0, currency: currency ?? "USD" };
}

const money = (t: { amount: number; currency: string }) => `${t.amount.toFixed(2)} ${t.currency}`;

export function CostPanel({ projectId, refresh = 0 }: { projectId: string; refresh?: number }) {
  const [totals, setTotals] = useState<{ estimated: ReturnType<typeof rollupTotal>; actual: ReturnType<typeof rollupTotal> } | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    setError(null);
    Promise.all([creatorService.getCostRollup({ projectId, isEstimate: true }), creatorService.getCostRollup({ projectId, isEstimate: false })])
      .then(([e, a]) => !gone && setTotals({ estimated: rollupTotal(e), actual: rollupTotal(a) }))
      .catch((e) => !gone && setError(errorText(e)));
    return () => {
      gone = true;
    };
  }, [projectId, refresh]);
  return (
    <section className="zem-room-costs" aria-label="Costs" data-cost-panel>
      <h4>Costs</h4>
      {error ? (
        <p className="zem-studio-error">{error}</p>
      ) : !totals ? (
        <p className="zem-room-muted">Loading…</p>
      ) : !totals.estimated.amount && !totals.actual.amount ? (
        <p className="zem-room-muted">{NO_SPEND}</p>
      ) : (
        <dl>
          <dt>Estimated</dt>
          <dd data-cost="estimated">{money(totals.estimated)}</dd>
          <dt>Actual</dt>
          <dd data-cost="actual">{money(totals.actual)}</dd>
        </dl>
      )}
    </section>
  );
}
