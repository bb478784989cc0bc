import { useState } from "react";
import { ProjectBuilderPanel } from "../builder/ProjectBuilderPanel";
import { WebsiteStudio } from "../website/WebsiteStudio";

const TABS = ["Website studio", "Project builder"] as const;

export default function WebsiteMode() {
  const [tab, setTab] = useState<(typeof TABS)[number]>("Website studio");
  return (
    <div className="zem-fullbleed" data-mode-screen="website">
      <div style={{ flex: 1, padding: 16, display: "grid", gap: 12, alignContent: "start", maxWidth: 1200 }}>
        <div role="tablist" aria-label="Website and project builder" style={{ display: "flex", gap: 6 }}>
          {TABS.map((t) => (
            <button key={t} role="tab" type="button" aria-selected={tab === t} onClick={() => setTab(t)}>
              {t}
            </button>
          ))}
        </div>
        {tab === "Website studio" ? <WebsiteStudio /> : <ProjectBuilderPanel />}
      </div>
    </div>
  );
}
