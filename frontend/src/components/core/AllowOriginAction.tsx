// Allowing an address the app may not reach yet: the desktop asks in its own
// dialog, and once the user allowed it there, this window loads again to use
// it (asking first about unsaved tabs).
import { useState } from "react";
import { errorText } from "../../lib/invoke";
import { askToAllowOrigin } from "../../lib/pagePolicy";
import { isDesktop } from "../../lib/runMode";
import { useShell } from "../../store/shellStore";

type State = { kind: "idle" | "asking" | "allowed" | "declined" } | { kind: "failed"; error: string };

export function AllowOriginAction({ origin }: { origin: string }) {
  const [state, setState] = useState<State>({ kind: "idle" });
  if (!isDesktop) return null;
  const ask = async () => {
    setState({ kind: "asking" });
    try {
      const outcome = await askToAllowOrigin(origin);
      setState({ kind: outcome.allowed ? "allowed" : "declined" });
    } catch (error) {
      setState({ kind: "failed", error: errorText(error) });
    }
  };
  const reload = async () => {
    if (await useShell.getState().confirmDiscard("Reload Zemora?")) window.location.reload();
  };
  return (
    <div role="group" aria-label="Allow address" data-allow-origin={origin} data-allow-state={state.kind} style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
      {state.kind !== "allowed" && (
        <button type="button" disabled={state.kind === "asking"} onClick={() => void ask()}>
          Allow {origin}…
        </button>
      )}
      {state.kind === "asking" && <span role="status">Waiting for your answer in Zemora's dialog…</span>}
      {state.kind === "allowed" && (
        <>
          <span role="status">Allowed {origin}. Reload Zemora to use it.</span>
          <button type="button" onClick={() => void reload()}>
            Reload now
          </button>
        </>
      )}
      {state.kind === "declined" && <span role="status">Not allowed: Zemora will not contact {origin}.</span>}
      {state.kind === "failed" && <span role="alert">Could not allow {origin}: {state.error}</span>}
    </div>
  );
}
