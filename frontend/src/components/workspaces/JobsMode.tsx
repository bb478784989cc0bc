// The job engine: bots and the orchestrator the agent workspace and the
// companion hand long-running work to.
import { useState } from "react";
import { BotsPanel } from "../orchestration/BotsPanel";
import { OrchestratePanel } from "../orchestration/OrchestratePanel";

const TABS = [
  ["bots", "Bots"],
  ["orchestrator", "Orchestrator"],
] as const;

export default function JobsMode() {
  const [tab, setTab] = useState<(typeof TABS)[number][0]>("bots");
  return (
    <div className="zem-fullbleed zem-jobs" data-mode-screen="jobs">
      <div role="tablist" aria-label="Job engine">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel">{tab === "bots" ? <BotsPanel /> : <OrchestratePanel />}</div>
    </div>
  );
}
