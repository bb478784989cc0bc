// Where the enabled plugins' panels show and what their commands do. A
// panel names its place: "dashboard" (the agent workspace's AI Core),
// "sidebar" (the workbench's side bar, below its view) or "overlay" (over
// the window, while open). A plugin's command shows the plugin's panel and
// asks it to run its action.
import { requestElvyEvent } from "../../lib/bus";
import { getActiveWorkspace } from "../workspace/workspaceState";
import { defaultPluginManager, onPluginsChange, runPluginTool } from "./pluginContributions";

export interface PluginPanelRef {
  key: string;
  pluginId: string;
  pluginName: string;
  id: string;
  placement: string;
  title: string;
}
export interface PluginCommandRef {
  pluginId: string;
  pluginName: string;
  command: string;
  description: string;
  panel: PluginPanelRef | null;
}

const live = () => defaultPluginManager.listPlugins().filter((p) => p.enabled && p.approval);

export function enabledPanels(placement?: string): PluginPanelRef[] {
  return live().flatMap((p) =>
    p.uiPanels
      .filter((panel) => panel && typeof panel.id === "string" && (!placement || panel.placement === placement))
      .map((panel) => ({ key: `${p.id}/${panel.id}`, pluginId: p.id, pluginName: p.name, id: panel.id, placement: panel.placement, title: panel.title || p.name })),
  );
}

export function enabledCommands(): PluginCommandRef[] {
  return live().flatMap((p) =>
    p.commands
      .filter((c) => c && typeof c.command === "string" && c.command.trim())
      .map((c) => ({ pluginId: p.id, pluginName: p.name, command: c.command, description: c.description ?? "", panel: enabledPanels().find((x) => x.pluginId === p.id) ?? null })),
  );
}

// What each shipped plugin's panel does when asked to run: the two project
// checks read the open folder through the plugin's sandbox; the prompter
// opens in the companion window, which answers whether it did.
export type PanelAction = (root: string) => Promise<unknown>;
export const PROMPTER_NOT_OPEN = "The prompter lives in the companion window, which is not open: open the companion (Companion Command Hub → Open the companion), then try again.";
const NO_FOLDER = "Open a workspace folder first.";
export const PANEL_ACTIONS: Readonly<Record<string, PanelAction>> = {
  "zemra.project-insights": async (root) => {
    if (!root) throw new Error(NO_FOLDER);
    return runPluginTool("zemra.project-insights", "project_insights", root);
  },
  "zemra.release-helper": async (root) => {
    if (!root) throw new Error(NO_FOLDER);
    return runPluginTool("zemra.release-helper", "release_check", root);
  },
  "zemra.prompter": async () => {
    const answer = await requestElvyEvent<{ ok?: boolean; message?: string; error?: string }>("prompter:open", {});
    if (!answer.taken) throw new Error(PROMPTER_NOT_OPEN);
    if (!answer.finished) throw new Error("The companion window took the request but did not say whether the prompter opened.");
    if (answer.result?.ok === false) throw new Error(answer.result.error || "The prompter did not open.");
    return { message: answer.result?.message || "Opened the prompter." };
  },
};

export type PanelResult = { status: "running" } | { status: "done"; value: unknown; at: number } | { status: "failed"; error: string; at: number };

// Overlay panels that are open, and each panel's latest run.
let open = new Set<string>();
let results: Record<string, PanelResult> = {};
let version = 0;
const listeners = new Set<() => void>();
const changed = () => {
  version++;
  listeners.forEach((l) => l());
};
onPluginsChange(changed);

export function showPluginPanel(key: string): void {
  if (open.has(key)) return;
  open = new Set(open).add(key);
  changed();
}

export function hidePluginPanel(key: string): void {
  if (!open.has(key)) return;
  open = new Set([...open].filter((k) => k !== key));
  changed();
}

const setResult = (key: string, r: PanelResult) => {
  results = { ...results, [key]: r };
  changed();
};

// Runs the panel's action once (a second request while it runs waits for
// the first); the outcome is what every place showing the panel shows.
export async function runPluginPanel(panel: PluginPanelRef, { root = getActiveWorkspace(), actions = PANEL_ACTIONS }: { root?: string; actions?: Readonly<Record<string, PanelAction>> } = {}): Promise<PanelResult> {
  const current = results[panel.key];
  if (current?.status === "running") return current;
  const action = actions[panel.pluginId];
  if (!action) {
    const failed: PanelResult = { status: "failed", error: `${panel.pluginName} has nothing to run.`, at: Date.now() };
    setResult(panel.key, failed);
    return failed;
  }
  setResult(panel.key, { status: "running" });
  let outcome: PanelResult;
  try {
    outcome = { status: "done", value: await action(root), at: Date.now() };
  } catch (error) {
    outcome = { status: "failed", error: error instanceof Error ? error.message : String(error), at: Date.now() };
  }
  setResult(panel.key, outcome);
  return outcome;
}

export const isPanelOpen = (key: string) => open.has(key);
export const panelResult = (key: string): PanelResult | null => results[key] ?? null;
export const panelsVersion = () => version;

export function subscribePanels(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
