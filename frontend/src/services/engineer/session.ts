// The one engineer of this page: its store, its engine over the desktop
// wiring, the saved project list, and the gateway submit every prompt goes
// through. It lives as long as the page, so closing the view loses nothing.
import { defaultZemAgentGateway } from "../orchestration/gateway";
import { readJson, writeJson } from "../../lib/storage";
import { createDir } from "../../lib/fileFunctions";
import { creatorFfmpeg } from "../../lib/nativeCommands";
import { pathJoin } from "../../lib/paths";
import { addWorkspaceFolder, getActiveWorkspace, getWorkspaceFolders, removeWorkspaceFolder, setActiveWorkspace, syncActiveWorkspaceBackend } from "../workspace/workspaceState";
import { ExecutionStateEngine, EngineerStore, type EngineerProject } from "./engine";
import { desktopEngineerIO } from "./host";
import { continuesProject } from "./intent";
import { executeSkill, getSkill } from "../skills/registry";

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
      permissionLevel: getPermissionLevel,
    });
    session = { store, engine };
    // Requests the gateway routes here from other workspaces run as
    // engineer prompts, through the same approvals.
    defaultZemAgentGateway.register("engineer", async ({ request }) => {
      await engine.run(request.input);
      const after = store.get();
      return { status: after.stage === "ready" ? "completed" : after.stage, summary: after.cards.at(-1)?.title ?? after.stage };
    });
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

// Every prompt goes through the gateway with the engine as executor.
export async function submitEngineerPrompt(prompt: string): Promise<void> {
  const { store, engine } = engineerSession();
  const text = String(prompt ?? "").trim();
  if (!text) return;
  const s = store.get();
  const continues = /^\/\S/.test(text) || continuesProject(text, s.uiStage, !!s.currentProject);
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
          // The skill's prompt becomes a change to the current project,
          // through the same approvals as any other.
          await executeSkill(slash[1], slash[2], { run: (task) => engine.continueBuilding(task) });
          if (store.get().stage === "ready") engine.note(`✅ /${slash[1]} done!`, "");
        } else if (continues) await engine.continueBuilding(text);
        else await engine.run(text, { forceOperation: "new_project" });
        const after = store.get();
        return { status: after.stage === "ready" ? "completed" : after.stage, summary: after.cards.at(-1)?.title ?? after.stage };
      },
    },
  );
}
