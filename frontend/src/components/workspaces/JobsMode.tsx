// The job engine: bots, the orchestrator, swarms and the background work the
// agent workspace and the companion hand long-running jobs to. A command
// handed over ("/swarm …", "/health", "/fix …") opens its view with the text
// filled in; it runs only when the user starts it.
import { useState } from "react";
import { useShell } from "../../store/shellStore";
import { jobEngineView, type JobEngineView } from "../../services/shell/companionActions";
import { BotsPanel } from "../orchestration/BotsPanel";
import { OrchestratePanel } from "../orchestration/OrchestratePanel";
import { FindingsPanel } from "../orchestration/BackgroundAgentsPanel";
import { HealthPanel } from "../orchestration/HealthPanel";
import { DeliveryPanel, JobTrackerPanel, SkillsPanel, SwarmPanel } from "../orchestration/JobEnginePanels";
import "../orchestration/orchestration.css";

const TABS: ReadonlyArray<readonly [JobEngineView, string]> = [
  ["bots", "Bots"],
  ["orchestrator", "Orchestrator"],
  ["swarm", "Swarm"],
  ["jobs", "Job tracker"],
  ["skills", "Skills"],
  ["delivery", "Delivery loop"],
  ["findings", "Findings"],
  ["health", "Health"],
];

export default function JobsMode() {
  const modeText = useShell((s) => s.modeText);
  const handed = modeText.jobs ?? "";
  const [tab, setTab] = useState<JobEngineView>(() => jobEngineView(handed) ?? "bots");
  // A command handed over while the engine is already open (the same text
  // again included: each hand-off is a new record) turns to its view.
  const [handOff, setHandOff] = useState(modeText);
  if (handOff !== modeText) {
    setHandOff(modeText);
    const view = jobEngineView(handed);
    if (view && view !== tab) setTab(view);
  }
  const panel = () => {
    switch (tab) {
      case "orchestrator":
        return <OrchestratePanel />;
      case "swarm":
        return <SwarmPanel initial={jobEngineView(handed) === "swarm" ? handed : ""} />;
      case "jobs":
        return <JobTrackerPanel />;
      case "skills":
        return <SkillsPanel />;
      case "delivery":
        return <DeliveryPanel />;
      case "findings":
        return <FindingsPanel />;
      case "health":
        return <HealthPanel initial={jobEngineView(handed) === "health" ? handed : ""} />;
      default:
        return <BotsPanel />;
    }
  };
  return (
    <div className="zem-fullbleed zem-jobs" data-mode-screen="jobs">
      <div className="zem-jobs-tabs" role="tablist" aria-label="Job engine">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <div className="zem-jobs-view" role="tabpanel" key={`${tab}:${handed}`}>
        {panel()}
      </div>
    </div>
  );
}
