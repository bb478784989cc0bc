// The sections of the profile settings dashboard, by tab id, with their
// aliases and the header each shows.
export interface ProfileTab {
  id: string;
  title: string;
  aliases: readonly string[];
}

export const PROFILE_TABS: readonly ProfileTab[] = [
  { id: "general", title: "General", aliases: ["preferences"] },
  { id: "account", title: "Zemora Account", aliases: ["zemora-account", "memory", "sync", "cloud-sync"] },
  { id: "application", title: "Application", aliases: [] },
  { id: "appearance", title: "Appearance", aliases: [] },
  { id: "models", title: "Models", aliases: ["settings", "accounts", "providers", "byok"] },
  { id: "creative", title: "Rudadozi DI", aliases: [] },
  { id: "customizations", title: "Customizations", aliases: ["voice", "teams", "support"] },
  { id: "companion", title: "Companion", aliases: ["elvy"] },
  { id: "browser", title: "Browser", aliases: [] },
  { id: "status", title: "Active Accounts & Status", aliases: ["conversations", "diagnostics"] },
  { id: "api-keys", title: "Developer API Keys", aliases: ["developer", "keys", "apikeys"] },
  { id: "security", title: "Security & Control", aliases: [] },
  { id: "integrations", title: "Connected Services Directory", aliases: ["credentials", "tools", "services"] },
  { id: "about", title: "About", aliases: [] },
];

export interface ResolvedTab {
  // The tab asked for after aliases ("overview" for unknown ids).
  id: string;
  // The section shown: "overview" shows "application".
  shown: string;
  projectId?: string;
}

export function resolveProfileTab(requested: string | null | undefined): ResolvedTab {
  const raw = String(requested ?? "").trim();
  const lower = raw.toLowerCase();
  const project = /^project(?:[:-](.+))?$/i.exec(raw);
  if (project) return { id: "project", shown: "project", projectId: project[1] };
  const tab = PROFILE_TABS.find((t) => t.id === lower || t.aliases.includes(lower));
  if (tab) return { id: tab.id, shown: tab.id };
  return { id: "overview", shown: "application" };
}

export function tabTitle(id: string, projectName = ""): string {
  if (id === "project") return `Project: ${projectName}`;
  return PROFILE_TABS.find((t) => t.id === id)?.title ?? "Application";
}
