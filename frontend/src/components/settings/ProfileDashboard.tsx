// The profile settings dashboard: a section per tab id (aliases resolved),
// Escape or a click on the backdrop closes it.
import { useEffect, type ComponentType } from "react";
import { PROFILE_TABS, resolveProfileTab, tabTitle } from "../../services/settings/profileTabs";
import { getWorkspaceState } from "../../services/workspace/workspaceState";
import { useShell } from "../../store/shellStore";
import { NotAvailable } from "../core/NotAvailable";
import { AccountStatusPanel, AccountsPanel, ApiKeysPanel } from "./AccountsPanel";
import { AccountTab } from "./AccountTab";
import { ProjectTab } from "./ProjectTab";
import { CreativeSettingsLauncher } from "../control-center/ControlCenter";
import { SecurityPanel } from "./SecurityPanel";
import { CompanionSettingsTab } from "../ELVY/CompanionSettingsTab";
import { ConnectedServicesTab } from "../vault/ConnectedServicesTab";
import { AboutTab, AppearanceTab, ApplicationTab, BrowserTab, GeneralTab } from "./SettingsTabs";

const SECTIONS: Record<string, ComponentType> = {
  general: GeneralTab,
  account: AccountTab,
  application: ApplicationTab,
  appearance: AppearanceTab,
  models: AccountsPanel,
  status: AccountStatusPanel,
  "api-keys": ApiKeysPanel,
  browser: BrowserTab,
  security: SecurityPanel,
  about: AboutTab,
  creative: CreativeSettingsLauncher,
  companion: CompanionSettingsTab,
  integrations: ConnectedServicesTab,
};

export function ProfileDashboard({ tab }: { tab: string }) {
  const openProfile = useShell((s) => s.openProfile);
  const resolved = resolveProfileTab(tab);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && openProfile(null);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openProfile]);
  const Section = SECTIONS[resolved.shown];
  const title = tabTitle(resolved.shown, getWorkspaceState().activeProjectName);
  return (
    <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && openProfile(null)}>
      <div
        className="zem-palette"
        role="dialog"
        aria-label="Profile settings"
        data-profile-tab={resolved.shown}
        style={{ padding: 8, display: "flex", gap: 12, width: 760, maxWidth: "95vw" }}
      >
        <nav aria-label="Settings sections" style={{ display: "flex", flexDirection: "column", minWidth: 170 }}>
          {PROFILE_TABS.map((t) => (
            <button key={t.id} type="button" aria-pressed={resolved.shown === t.id} onClick={() => openProfile(t.id)}>
              {t.title}
            </button>
          ))}
        </nav>
        <div style={{ flex: 1, overflow: "auto", maxHeight: "75vh" }}>
          <h2 style={{ marginTop: 0 }}>{title}</h2>
          {resolved.shown === "project" ? (
            <ProjectTab projectId={resolved.projectId} />
          ) : Section ? (
            <Section />
          ) : (
            <NotAvailable title={title} />
          )}
        </div>
      </div>
    </div>
  );
}
