// The services the app shell runs for the whole page: the work-packet
// catalogues the builder reads, the one idle manager, the background agents
// while a workspace is open (their watchers only listen), and the cloud
// synchronisation of workspace state and memory when it applies. Started once
// by the shell, stopped when it closes.
import { setWorkPacketCatalogues } from "../builder/catalogues";
import { orchestrationWorkPacketCatalogues } from "../orchestration/catalogues/workPackets";
import { backgroundAgentManager, type BackgroundFinding } from "../orchestration/background";
import { ssoAccountService } from "../auth";
import { switchWorkspaceSkills } from "../skills/registry";
import { type CloudSync, type WorkspaceSyncState } from "../session/cloudSync";
import { pageCloudSync } from "../memory/accountMemory";
import { getPreference, type PreferenceKey } from "../settings/preferences";
import { createIdleManager } from "../session/idleManager";
import { getActiveWorkspace, getWorkspaceState, lastPart, onWorkspaceChange } from "../workspace/workspaceState";
import { startCorvantaWorkersLater } from "../corvanta/shell";
import { isDesktop } from "../../lib/runMode";

// The creator studio's reel pipeline over the page's account manager, for
// the bridge's reel worker; loaded with the first reel job.
async function loadCreatorReelPipeline() {
  const [{ createBridgeReelPipeline }, { accountManager }] = await Promise.all([import("../creator/bridgeReels"), import("../providers/AccountManager")]);
  return createBridgeReelPipeline({ manager: accountManager() });
}

export type NoticeKind = "info" | "success" | "warn" | "error";
// dedupeKey: a notice with the same key replaces the earlier one in the bell.
export type Notify = (title: string, body: string, type: NoticeKind, dedupeKey?: string) => void;

// One bell entry per agent and kind of finding: a later finding of the same
// agent and type replaces the earlier one.
export const findingDedupeKey = (f: Pick<BackgroundFinding, "agentId" | "type">) => `background-finding:${f.agentId}:${f.type}`;

export const FINDING_REPEAT_MS = 60_000;

// One bell entry per finding text within the window: several agents answer
// the same event, and a saved file fires its change more than once.
export function createFindingNotifier(notify: Notify, windowMs = FINDING_REPEAT_MS, now: () => number = Date.now) {
  const seen = new Map<string, number>();
  return (f: BackgroundFinding): boolean => {
    const at = now();
    for (const [k, t] of seen) if (at - t >= windowMs) seen.delete(k);
    const key = `${f.severity}\u0000${f.message}`;
    if (seen.has(key)) return false;
    seen.set(key, at);
    notify(f.agentName || "Background agents", f.message, f.severity === "critical" ? "error" : f.severity === "warning" ? "warn" : "info", findingDedupeKey(f));
    return true;
  };
}

type IdleManager = ReturnType<typeof createIdleManager>;

export interface BackgroundAgents {
  start(): void;
  stop(): void;
  subscribe(l: (f: BackgroundFinding) => void): () => void;
}

export interface ShellServicesOptions {
  notify?: Notify;
  background?: BackgroundAgents;
  workspace?: { active(): string; onChange(l: () => void): () => void };
  makeIdleManager?: () => IdleManager;
  // The files open in the editor, for the workspace state the account keeps.
  openFiles?: () => string[];
  // The account sync; the page's one instance over the sign-in unless given,
  // null: none. It sends only for a signed-in, non-guest session whose user
  // turned it on.
  cloudSync?: Pick<CloudSync, "startAutoSync" | "stopAutoSync" | "kick" | "onAccountWorkspace"> | null;
  // Sign-in changes (the account service's unless given).
  session?: { subscribe(listener: () => void): () => void };
  // Registers the open workspace's own skills (".zem-skills").
  loadSkills?: (root: string) => Promise<unknown>;
  // Started after the rest; answers its own stop.
  extra?: Array<() => () => void>;
  // The paired-browser bridge workers; the desktop host's own unless given,
  // null: none (a web page has no bridge).
  corvantaWorkers?: (() => () => void) | null;
}

// The preferences the account keeps with the workspace state.
export const SYNCED_PREFERENCES: readonly PreferenceKey[] = ["zemra_theme", "zemra_ui_language", "zemra_editor_font_size", "zemra_editor_tab_size", "zemra_word_wrap"];

export function workspaceSyncState(root: string, openFiles?: () => string[]): WorkspaceSyncState {
  return {
    currentProject: root || null,
    openFiles: openFiles?.() ?? [],
    recentFiles: getWorkspaceState().recentProjects.map((p) => p.path),
    settings: Object.fromEntries(SYNCED_PREFERENCES.map((k) => [k, getPreference(k)])),
  };
}

const RESTORE_NOTICE_KEY = "cloud-sync:account-workspace";

function restoreNotice(project: string): string {
  return `Your Zemora account has the workspace "${lastPart(project) || project}". Open Settings → Zemora Account to open it here.`;
}

let idle: IdleManager | null = null;
let running: (() => void) | null = null;

// The page's idle manager while the shell runs, else null.
export function pageIdleManagerForTests(): IdleManager | null {
  return idle;
}

export function startShellServices(o: ShellServicesOptions = {}): () => void {
  running?.();
  const background = o.background ?? backgroundAgentManager;
  const workspace = o.workspace ?? { active: getActiveWorkspace, onChange: (l: () => void) => onWorkspaceChange(() => l()) };
  setWorkPacketCatalogues(orchestrationWorkPacketCatalogues);
  idle = (o.makeIdleManager ?? (() => createIdleManager()))();

  const notifyFinding = o.notify ? createFindingNotifier(o.notify) : null;
  const unsubscribe = notifyFinding ? background.subscribe((f) => void notifyFinding(f)) : () => undefined;
  const loadSkills = o.loadSkills ?? ((root: string) => switchWorkspaceSkills(root));
  // The account sync: on its interval, when the workspace changes and
  // after a sign-in; what the account had is offered for restoring.
  const sync = o.cloudSync === undefined ? pageCloudSync() : o.cloudSync;
  const syncStops: Array<() => void> = [];
  if (sync) {
    sync.startAutoSync(() => workspaceSyncState(workspace.active(), o.openFiles));
    syncStops.push(
      () => sync.stopAutoSync(),
      (o.session ?? ssoAccountService).subscribe(() => void sync.kick()),
      sync.onAccountWorkspace((state) => {
        const project = typeof state.currentProject === "string" ? state.currentProject : "";
        if (project && project !== workspace.active()) o.notify?.("Zemora account", restoreNotice(project), "info", RESTORE_NOTICE_KEY);
      }),
    );
    void sync.kick();
  }
  let watching = "";
  const follow = () => {
    const root = workspace.active();
    if (root === watching) return;
    if (watching) background.stop();
    watching = root;
    if (root) background.start();
    if (sync && root) void sync.kick();
    void Promise.resolve()
      .then(() => loadSkills(root))
      .catch(() => undefined);
  };
  follow();
  const stopFollowing = workspace.onChange(follow);
  const corvanta = o.corvantaWorkers === undefined ? (isDesktop ? () => startCorvantaWorkersLater(loadCreatorReelPipeline) : null) : o.corvantaWorkers;
  const stops = [...syncStops, ...(corvanta ? [corvanta()] : []), ...(o.extra ?? []).map((start) => start())];

  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    for (const s of stops.reverse()) {
      try {
        s();
      } catch {
        // One failing stop never keeps the others running.
      }
    }
    stopFollowing();
    unsubscribe();
    if (watching) background.stop();
    watching = "";
    idle?.stop();
    idle = null;
    setWorkPacketCatalogues(null);
    if (running === stop) running = null;
  };
  running = stop;
  return stop;
}
