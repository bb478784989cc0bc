// The one engineer of this page: its store, its engine over the desktop
// wiring, the saved project list, and the gateway submit every prompt goes
// through. It lives as long as the page, so closing the view loses nothing.
import { buildHandoff, defaultCrossWorkspaceOrchestrator, defaultZemAgentGateway } from "../orchestration/gateway";
import { readJson, writeJson } from "../../lib/storage";
import { createDir } from "../../lib/fileFunctions";
import { creatorFfmpeg } from "../../lib/nativeCommands";
import { pathJoin } from "../../lib/paths";
import { addWorkspaceFolder, getActiveWorkspace, getWorkspaceFolders, onWorkspaceChange, removeWorkspaceFolder, setActiveWorkspace, syncActiveWorkspaceBackend } from "../workspace/workspaceState";
import { normalizeLexical } from "../../lib/paths";
import { ExecutionStateEngine, EngineerStore, type EngineerProject, type RunRecord } from "./engine";
import { desktopEngineerIO, openAiImageRoute } from "./host";
import { automatedPrompt, engineerRoute, isWebsitePrompt, quickActionOf, stripImageMarker, withImageChoice } from "./intent";
import { getSkill } from "../skills/registry";

export const PROJECTS_KEY = "zem-projects";
export const MAX_PROJECTS = 50;

export function loadProjects(): EngineerProject[] {
  const list = readJson<unknown>(PROJECTS_KEY, []);
  return Array.isArray(list) ? (list.filter((p) => p && typeof (p as EngineerProject).root === "string" && typeof (p as EngineerProject).id === "string") as EngineerProject[]) : [];
}

export function saveProject(project: EngineerProject): void {
  const rest = loadProjects().filter((p) => p.root !== project.root);
  writeJson(PROJECTS_KEY, [project, ...rest].slice(0, MAX_PROJECTS));
}

// Each project's runs, newest last: what was asked, how it ended.
export const PROJECT_HISTORY_KEY = "zem-project-history";
export const MAX_HISTORY_ENTRIES = 100;
export type ProjectHistoryEntry = Omit<RunRecord, "projectId">;

export function loadProjectHistory(): Record<string, ProjectHistoryEntry[]> {
  const all = readJson<unknown>(PROJECT_HISTORY_KEY, {});
  if (!all || typeof all !== "object" || Array.isArray(all)) return {};
  const out: Record<string, ProjectHistoryEntry[]> = {};
  for (const [id, list] of Object.entries(all as Record<string, unknown>)) {
    if (Array.isArray(list)) out[id] = list.filter((e): e is ProjectHistoryEntry => !!e && typeof (e as ProjectHistoryEntry).prompt === "string" && typeof (e as ProjectHistoryEntry).at === "string");
  }
  return out;
}

export function appendProjectHistory(record: RunRecord): void {
  const all = loadProjectHistory();
  const { projectId, ...entry } = record;
  all[projectId] = [...(all[projectId] ?? []), entry].slice(-MAX_HISTORY_ENTRIES);
  // Histories of projects no longer in the list go with them.
  const known = new Set(loadProjects().map((p) => p.id));
  for (const id of Object.keys(all)) if (!known.has(id) && id !== projectId) delete all[id];
  writeJson(PROJECT_HISTORY_KEY, all);
}

let permission: "ask" | "full" = "ask";
export const getPermissionLevel = () => permission;
export const setPermissionLevel = (level: "ask" | "full") => void (permission = level);

let session: { store: EngineerStore; engine: ExecutionStateEngine } | null = null;

export function engineerSession(): { store: EngineerStore; engine: ExecutionStateEngine } {
  if (!session) {
    const store = new EngineerStore();
    const engine = new ExecutionStateEngine(store, desktopEngineerIO(), {
      workspaceRoot: () => getActiveWorkspace(),
      onProjectGenerated: saveProject,
      onRunFinished: appendProjectHistory,
      permissionLevel: getPermissionLevel,
    });
    session = { store, engine };
    // The workspace's own record names the project to carry on with.
    const resume = () => void engine.resumeFromWorkspace(getActiveWorkspace(), loadProjects()).catch(() => null);
    resume();
    onWorkspaceChange(resume);
    // Requests the gateway routes here from other workspaces run as
    // engineer prompts, through the same approvals.
    defaultZemAgentGateway.register("engineer", async ({ request }) => {
      await engine.run(automatedPrompt(request.input, !!store.get().currentProject));
      const after = store.get();
      return { status: after.stage === "ready" ? "completed" : after.stage, summary: after.cards.at(-1)?.title ?? after.stage };
    });
    // A request for an app and a workflow at once starts its build here.
    defaultCrossWorkspaceOrchestrator.register("engineer", buildHandoff({ submit: (input) => submitEngineerPrompt(input), state: () => store.get(), subscribe: (l) => store.subscribe(l) }));
  }
  return session;
}

// The folders a build may default to, first that can be made.
export const DEFAULT_BUILD_FOLDERS = ["Projects", "ZemraProjects"];

// The home folder comes from the system, not from the open workspace (the
// file layer answers the workspace for "home" when one is open, and
// nothing without one). A missing builds folder is made with the home
// folder as the workspace for that moment only: the file commands write
// only inside the active workspace.
export async function useDefaultBuildsFolder(): Promise<string> {
  const home = String((await creatorFfmpeg.homeDir().catch(() => "")) ?? "");
  if (!home || !home.startsWith("/")) throw new Error("The default builds folder needs the desktop app's home folder; choose a folder instead.");
  const before = getActiveWorkspace();
  const homeListed = getWorkspaceFolders().some((f) => f.path === home);
  let lastError: unknown = null;
  for (const name of DEFAULT_BUILD_FOLDERS) {
    const path = pathJoin(home, name);
    try {
      await openWorkspaceFolder(home, false);
      await createDir(path).catch((e) => {
        if (!/exist/i.test(String((e as Error)?.message ?? e))) throw e;
      });
      await openWorkspaceFolder(path);
      if (!homeListed) removeWorkspaceFolder(home);
      return path;
    } catch (error) {
      lastError = error;
    }
  }
  if (!homeListed) removeWorkspaceFolder(home);
  if (before) await openWorkspaceFolder(before).catch(() => undefined);
  throw lastError instanceof Error ? lastError : new Error("No default builds folder could be made.");
}

export async function openWorkspaceFolder(path: string, remember = true): Promise<void> {
  if (remember) addWorkspaceFolder(path);
  setActiveWorkspace(path);
  await syncActiveWorkspaceBackend();
}

// Whether a website build asks about real images: only with an OpenAI key
// that could make them.
export function canMakeRealImages(): boolean {
  try {
    return openAiImageRoute() !== null;
  } catch {
    return false;
  }
}

export interface SubmitOptions {
  // Asks the user whether a new website gets real AI images (true) or
  // placeholder images (false). Without it the prompt is automated.
  askRealImages?: () => Promise<boolean>;
  // A quick-action chip: always a change to the open project.
  chip?: boolean;
}

// The open project again, in its own workspace: its server, its preview,
// its chat; what is typed next changes it.
export async function reopenProject(project: EngineerProject): Promise<boolean> {
  const { engine } = engineerSession();
  const home = project.workspaceRoot ? normalizeLexical(project.workspaceRoot) : "";
  if (home && normalizeLexical(getActiveWorkspace() || "") !== home) {
    try {
      await openWorkspaceFolder(home);
    } catch (error) {
      engine.note("Project reopen failed", `Could not open ${home}: ${error instanceof Error ? error.message : String(error)}`, "error");
      return false;
    }
  }
  return engine.reopen(project);
}

// A chip: its change to the open project, its skill, or the restart.
export async function submitQuickAction(label: string, options: Omit<SubmitOptions, "chip"> = {}): Promise<void> {
  const action = quickActionOf(label);
  if (action.kind === "restart") {
    await engineerSession().engine.restartApp();
    return;
  }
  if (action.kind === "skill") return submitEngineerPrompt(action.command, options);
  return submitEngineerPrompt(action.request, { ...options, chip: true });
}

// Every prompt goes through the gateway with the engine as executor.
export async function submitEngineerPrompt(prompt: string, options: SubmitOptions = {}): Promise<void> {
  const { store, engine } = engineerSession();
  let text = String(prompt ?? "").trim();
  if (!text) return;
  const s = store.get();
  const route = engineerRoute(stripImageMarker(text).text, { stage: s.uiStage, hasProject: !!s.currentProject, isSkill: (name) => !!getSkill(name), chip: options.chip });
  const continues = route !== "build" || /^\/\S/.test(text);
  if (!continues && isWebsitePrompt(text) && stripImageMarker(text).wantsRealImages === null) {
    if (!options.askRealImages) text = withImageChoice(text, true);
    else if (canMakeRealImages()) text = withImageChoice(text, await options.askRealImages());
  }
  await defaultZemAgentGateway.execute(
    {
      input: text,
      source: "engineer",
      capability: continues ? "engineer.continue" : "engineer.build",
      projectId: s.currentProject?.id ?? "",
      context: { workspaceRoot: getActiveWorkspace() },
    },
    {
      executor: async () => {
        const slash = /^\/(\S+)\s*([\s\S]*)$/.exec(text);
        if (slash && getSkill(slash[1])) {
          // The skill runs as itself (its brief and tools) in an agent bound
          // to the current project; its requests wait on the chat's cards.
          await engine.executeSkill(slash[1], slash[2]);
        } else if (continues) await engine.continueBuilding(text);
        else await engine.run(text, { forceOperation: "new_project" });
        const after = store.get();
        return { status: after.stage === "ready" ? "completed" : after.stage, summary: after.cards.at(-1)?.title ?? after.stage };
      },
    },
  );
}
