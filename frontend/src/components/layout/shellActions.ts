// What the shell does for its keys, menus, palettes and companion actions.
import { broadcastElvyEvent, type ActionOutcome } from "../../lib/bus";
import { confirmDialog } from "../../lib/dialogs";
import { openFileDialog, openFolderDialog, runCommandLine, searchFiles } from "../../lib/fileFunctions";
import { errorText } from "../../lib/invoke";
import { pairedAppUrl } from "../../lib/config";
import { openExternal, openNewMainWindow, windowControls } from "../../lib/windowControls";
import { app as appCommands } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { getPermissionDecision, MODE_LABELS } from "../../services/security";
import { getActiveWorkspace, normalizeWorkspacePath } from "../../services/workspace/workspaceState";
import { workspaceManager } from "../../services/workspace/workspaceManager";
import { ask } from "../../store/promptStore";
import { isFullBleed } from "../../services/shell/modes";
import { companionRoute, coreTarget, type ChatActionData } from "../../services/shell/companionActions";
import { MODES } from "../../services/shell/modes";
import { AGENT_PROMPT_TAKEN_EVENT, useShell, type AgentPromptTaken } from "../../store/shellStore";
import { processFile, type Attachment } from "../../services/chat/attachments";
import { decodeBase64 } from "../../lib/base64";
import { activeSelection } from "../../services/editor/activeEditor";
import { toast } from "../../store/notificationStore";

const shell = () => useShell.getState();

export async function openFolder(): Promise<void> {
  const picked = await openFolderDialog();
  if (!picked) {
    shell().appendOutput("Folder picker cancelled - no folder selected");
    return;
  }
  await openWorkspaceFolder(picked);
}

let opening: { path: string; done: Promise<string> } | null = null;
let queue: Promise<unknown> = Promise.resolve();

// Every way a folder opens (the dialog, a launch argument, a second launch)
// goes through the workspace manager: the native guard, the file store, the
// recent list, the scan and the change events all follow. Requests open one
// after the other, so the last one asked for is the one left open; asking
// again for the folder being opened waits for that.
export function openWorkspaceFolder(path: string): Promise<string> {
  const target = normalizeWorkspacePath(path);
  if (opening && opening.path === target) return opening.done;
  const done = queue.then(async () => {
    try {
      const opened = await workspaceManager.setWorkspace(target);
      shell().appendOutput(`Opened folder ${opened}`);
      return opened;
    } catch (error) {
      toast(`Could not open ${target}: ${errorText(error)}`, "error");
      return "";
    } finally {
      if (opening?.path === target) opening = null;
    }
  });
  queue = done.catch(() => {});
  opening = { path: target, done };
  return done;
}

export async function openFileFromDialog(): Promise<void> {
  const picked = await openFileDialog();
  if (picked) await shell().openFile(picked);
}

// Another main window with a workspace of its own; the output line is
// written once the host has made it.
export async function newWindow(): Promise<void> {
  try {
    shell().appendOutput(await openNewMainWindow());
  } catch (error) {
    shell().appendOutput(`New window unavailable: ${errorText(error)}`);
    toast(`New window unavailable: ${errorText(error)}`, "warn", undefined, 2600);
  }
}

// The Search view with the editor's selection as the query (a one-line
// selection; a longer one is no search anyone means).
export function openWorkspaceSearch(): void {
  const sel = activeSelection();
  if (isFullBleed(shell().screen)) shell().activateMode("code");
  shell().openSearchView(sel && !sel.text.includes("\n") ? sel.text : undefined);
}

export function toggleBottomCompanion(force?: boolean): void {
  const open = force ?? !shell().bottomCompanionOpen;
  shell().setBottomCompanion(open);
  const name = force === undefined ? "elvy:bottom-companion:toggle" : open ? "elvy:bottom-companion:open" : "elvy:bottom-companion:close";
  window.dispatchEvent(new CustomEvent(name, { detail: {} }));
}

export function openScreenGuide(): void {
  shell().setScreenGuide(true);
}

export function markScreen(): void {
  window.dispatchEvent(new CustomEvent("elvy:hold-it:mark-screen", { detail: { markingMode: true } }));
  openScreenGuide();
}

// The prompt fills the chat's box in the Agent mode; it runs when the user
// sends it.
export function passToChat(prompt: string): void {
  shell().activateMode("agent", prompt);
  shell().appendOutput(`Zemora chat: ${prompt}`);
}

// Runs a command line in the workspace as a background task, writing its
// output to the output view (which it shows).
export async function runTask(cmd: string): Promise<void> {
  const root = getActiveWorkspace();
  if (!root) {
    shell().showNotice("Open a folder first", `"${cmd}" runs in the open folder. Open one with File > Open Folder...`);
    return;
  }
  useShell.setState((s) => ({ backgroundTasks: s.backgroundTasks + 1 }));
  shell().showBottom("OUTPUT");
  shell().appendOutput(`$ ${cmd}`);
  try {
    const r = await runCommandLine(root, cmd);
    if (r.stdout) shell().appendOutput(r.stdout.trimEnd());
    if (r.stderr) shell().appendOutput(r.stderr.trimEnd());
    if (!r.success) shell().appendOutput(`Command exited with code ${r.code ?? -1}`);
  } catch (error) {
    shell().appendOutput(errorText(error));
    toast(errorText(error), "error");
  } finally {
    useShell.setState((s) => ({ backgroundTasks: Math.max(0, s.backgroundTasks - 1) }));
  }
}

// A command the user starts (the Run menu, the task runner) takes the same
// permission decision as every shell command: refused when the mode refuses
// it, otherwise run after the approvals the decision asks for.
export async function runUserTask(cmd: string): Promise<boolean> {
  const decision = getPermissionDecision("shell_exec", { command: cmd, caller: "user" });
  const mode = MODE_LABELS[decision.mode];
  if (!decision.allowed) {
    shell().appendOutput(`Not run: ${cmd} (${decision.reason})`);
    await ask({
      title: "Command not run",
      message: `${mode} does not allow "${cmd}": ${decision.reason}\nChange the mode in Settings > Security.`,
      choices: [{ id: "ok", label: "OK", primary: true, cancel: true }],
    });
    return false;
  }
  if (decision.requiresApproval) {
    const first = await ask({
      title: "Run this command?",
      message: `${cmd}\n\nIt runs in ${getActiveWorkspace() || "the open folder"}. ${mode}: shell commands run only after your approval.`,
      choices: [
        { id: "run", label: "Run", primary: true },
        { id: "cancel", label: "Cancel", cancel: true },
      ],
    });
    if (first !== "run") {
      shell().appendOutput(`Not run: ${cmd}`);
      return false;
    }
  }
  if (decision.requiresDoubleConfirmation) {
    const second = await ask({
      title: "Second confirmation",
      message: `Run "${cmd}" now? (${decision.reason})`,
      choices: [
        { id: "run", label: "Run now", primary: true },
        { id: "cancel", label: "Cancel", cancel: true },
      ],
    });
    if (second !== "run") {
      shell().appendOutput(`Not run: ${cmd}`);
      return false;
    }
  }
  await runTask(cmd);
  return true;
}

// Quitting asks first when tabs hold unsaved changes; the quit itself is
// the native one the tray uses.
// A further main window asked to close while it holds unsaved tabs: once
// they are saved or discarded it closes itself.
export async function confirmCloseWindow(): Promise<boolean> {
  if (!(await shell().confirmDiscard("Close this window?"))) return false;
  if (isDesktop) {
    await appCommands.setUnsavedChanges({ count: 0 }).catch(() => {});
    await windowControls.close();
  }
  return true;
}

export async function confirmQuit(): Promise<boolean> {
  if (!(await shell().confirmDiscard("Quit Zemora?"))) return false;
  if (isDesktop) {
    await appCommands.setUnsavedChanges({ count: 0 }).catch(() => {});
    await appCommands.quit().catch(() => {});
  }
  return true;
}

// A shell command that arrives from another window or a native event runs
// only once the user agrees to it here.
export async function runApprovedShellCommand(cmd: string): Promise<boolean> {
  const ok = await confirmDialog(`ELVY asks to run this command in the workspace:\n\n${cmd}\n\nRun it?`, {
    title: "Run command",
    kind: "warning",
  });
  if (!ok) {
    shell().appendOutput(`ELVY command not run: ${cmd}`);
    return false;
  }
  await runTask(cmd);
  return true;
}

export interface ActionDetail {
  action?: string;
  data?: Record<string, unknown>;
}

// The actions the shell carries out for the companion; any other name is
// left to its own receiver (the eyes, the desktop executor).
export const SHELL_ACTIONS = new Set([
  "editor:save", "editor:saveAll", "terminal:open", "editor:openFilePicker", "editor:createFile", "shell:run", "workspace:switch", "core:open",
  "engineer:start", "engineer:stop", "editor:goToLine", "elvy:chat", "elvy:interpret", "elvy:explain", "elvy:openFile", "rudo:command",
]);

// Each branch reports what really happened, which is what the companion says.
export async function runCompanionAction({ action = "", data = {} }: ActionDetail): Promise<ActionOutcome> {
  const s = shell();
  const text = (k: string) => (typeof data[k] === "string" ? (data[k] as string) : "");
  const opened = (mode: string, topic?: string): ActionOutcome => {
    s.activateMode(mode, topic);
    return { ok: true, message: `Opened ${modeLabel(mode)}.` };
  };
  switch (action) {
    case "editor:save":
    case "editor:saveAll":
      return (await s.saveActive()) ? { ok: true, message: "Saved." } : { ok: false, error: "Nothing was saved." };
    case "terminal:open":
      s.showBottom("TERMINAL");
      return { ok: true, message: "Opened the terminal." };
    case "editor:openFilePicker": {
      s.activateMode("code");
      const picked = await openFileDialog();
      if (!picked) return { ok: false, error: "No file was picked." };
      await s.openFile(picked);
      return { ok: true, message: `Opened ${picked}.` };
    }
    case "editor:createFile":
      s.activateMode("code");
      s.newFile();
      return { ok: true, message: "Opened a new file." };
    case "shell:run":
      if (!text("cmd")) return { ok: false, error: "No command to run." };
      return (await runApprovedShellCommand(text("cmd"))) ? { ok: true, message: `Ran ${text("cmd")}.` } : { ok: false, error: "You did not allow the command." };
    case "workspace:switch": {
      const mode = text("mode") || "code";
      if (mode === "engineer" && data.newProject) window.dispatchEvent(new CustomEvent("zemra:engineer-reset"));
      window.focus();
      return opened(mode);
    }
    case "core:open": {
      const command = text("command");
      // A studio's own name opens it; only other words become its topic.
      const topic = STUDIO_NAME.test(command) ? undefined : command || undefined;
      switch (coreTarget(command)) {
        case "ads":
          openExternal(pairedAppUrl());
          return { ok: true, message: `Opened Corvanta OS at ${pairedAppUrl()}.` };
        case "creator":
          return opened("creator", topic);
        case "website":
          return opened("website", topic);
        case "footage":
          return opened("montage", topic);
        default:
          return opened("core", topic);
      }
    }
    case "engineer:start":
      return opened("engineer", text("task") || undefined);
    case "engineer:stop":
      window.dispatchEvent(new CustomEvent("zemra:engineer-stop"));
      return { ok: true, message: "Asked the engineer to stop." };
    case "editor:goToLine":
      s.setCursor(Number(data.line) || 1, 1);
      return { ok: true, message: `Moved to line ${Number(data.line) || 1}.` };
    case "elvy:chat":
    case "elvy:interpret":
    case "elvy:explain": {
      const route = companionRoute(data as ChatActionData);
      if (route.screen === "jobs") return opened("jobs", route.text);
      passToChat(route.text);
      return { ok: true, message: "The request is in the agent chat's box; send it there." };
    }
    case "elvy:openFile": {
      const name = text("name");
      try {
        const hits = await searchFiles(getActiveWorkspace(), name, 10);
        const first = hits.find((h) => h.is_file) ?? hits[0];
        if (!first) return { ok: false, error: `No file called "${name}" was found.` };
        await s.openFile(first.path);
        return { ok: true, message: `Opened ${name}.` };
      } catch (error) {
        return { ok: false, error: `Could not search the files: ${errorText(error)}` };
      }
    }
    case "rudo:command": {
      const handoff = text("handoffId");
      if (handoff) {
        s.appendOutput(`ELVY Rudo handoff: ${handoff}`);
        return opened("rudo");
      }
      if (text("prompt")) s.appendOutput(`ELVY Rudo command: ${text("prompt")}`);
      return opened("rudo", text("prompt") || undefined);
    }
    default:
      return { ok: false, error: `The workbench has no action called ${action}.` };
  }
}

// A change asked on a marked region goes to the agent chat with the
// question, the region, the window it was marked on and the marked area
// itself as an image the model sees. Done only when the chat took it.
export const SPATIAL_TAKE_MS = 15_000;
export const SPATIAL_RUNNING = "Implementing changes as requested.";
export const SPATIAL_ASKED = "The agent chat asks you to run it first.";

export async function spatialCodeEdit(
  detail: { question?: unknown; bbox?: { x?: number; y?: number; width?: number; height?: number } | null; activeWindow?: { title?: unknown } | null; croppedImage?: unknown },
  takeMs = SPATIAL_TAKE_MS,
): Promise<ActionOutcome> {
  const question = String(detail?.question ?? "").trim();
  if (!question) return { ok: false, error: "No change was asked for." };
  const bytes = typeof detail?.croppedImage === "string" && detail.croppedImage ? decodeBase64(detail.croppedImage) : null;
  if (!bytes?.length) return { ok: false, error: "The marked area's image did not arrive, so nothing was handed to the coding agent." };
  let image: Attachment;
  try {
    image = await processFile(new File([bytes as BlobPart], "marked-area.jpg", { type: "image/jpeg" }));
  } catch (error) {
    return { ok: false, error: `The marked area could not be attached: ${errorText(error)}` };
  }
  const b = detail?.bbox ?? {};
  const region = `${Math.round(Number(b.width) || 0)}×${Math.round(Number(b.height) || 0)} at (${Math.round(Number(b.x) || 0)}, ${Math.round(Number(b.y) || 0)})`;
  // Another program's window title: one line, short, never the prompt's own words.
  const title =
    String(detail?.activeWindow?.title ?? "")
      .replace(/[\u0000-\u001f\u007f"]+/g, " ")
      .replace(/\s+/g, " ")
      .trim()
      .slice(0, 200) || "the screen";
  const prompt = `${question}\n\nMarked region: ${region} on "${title}". The attached image is the marked area.`;
  return new Promise<ActionOutcome>((resolve) => {
    let id = 0;
    const done = (outcome: ActionOutcome) => {
      clearTimeout(timer);
      window.removeEventListener(AGENT_PROMPT_TAKEN_EVENT, onTaken);
      resolve(outcome);
    };
    const onTaken = (e: Event) => {
      const taken = (e as CustomEvent<AgentPromptTaken>).detail;
      if (taken?.id === id) done({ ok: true, message: taken.state === "running" ? SPATIAL_RUNNING : SPATIAL_ASKED });
    };
    const timer = setTimeout(() => {
      // Not taken in time: the request is withdrawn, so it never runs later
      // behind a reply that said it did not.
      useShell.setState((s) => (s.agentPrompt?.id === id ? { agentPrompt: null } : {}));
      done({ ok: false, error: "The agent chat did not take the change (it is busy or not open), so nothing was changed." });
    }, takeMs);
    window.addEventListener(AGENT_PROMPT_TAKEN_EVENT, onTaken);
    id = shell().sendAgentPrompt(prompt, "the companion", "agent", [image]);
  });
}

const STUDIO_NAME = /^\s*(?:open|show|launch)?\s*(?:the\s+)?(?:footage|montage|media|video|creator|website|ads?)\s+studio\s*$|^\s*(?:open|show|launch)?\s*(?:the\s+)?core\s*$/i;

function modeLabel(mode: string): string {
  return MODES.find((m) => m.id === mode)?.label ?? mode;
}

export type PaletteCommand = { id: string; label: string };

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  { id: "run-agent", label: "Run Agent" },
  { id: "run-orchestrator", label: "Run Orchestrator" },
  { id: "run-swarm", label: "Run Swarm" },
  { id: "index-project", label: "Index Project" },
  { id: "open-memory", label: "Open Memory" },
  { id: "open-team", label: "Open Team" },
  { id: "open-health", label: "Open Health" },
  { id: "open-plugins", label: "Open Plugins" },
  { id: "open-settings", label: "Open Settings" },
  { id: "toggle-voice", label: "Toggle Voice" },
  { id: "open-backend-status", label: "Open Backend Status" },
  { id: "open-prompter", label: "Open PROMPTER Screen Script (Teleprompter & Camera)" },
  { id: "open-mascot-studio", label: "Open 3D Companion & Wardrobe Studio (Alt+M)" },
  { id: "open-companion-hub", label: "Open Companion Command Hub (Ctrl+Shift+H)" },
  { id: "open-recap-modal", label: "Open Weekly Productivity Recap (Ctrl+Shift+R)" },
];

export function filterPalette(query: string, commands: readonly PaletteCommand[] = PALETTE_COMMANDS): PaletteCommand[] {
  const q = query.trim().toLowerCase();
  return commands.filter((c) => `${c.label} ${c.id}`.toLowerCase().includes(q));
}

export function runPaletteCommand(cmd: PaletteCommand): void {
  const s = shell();
  window.dispatchEvent(new CustomEvent("zemra:command", { detail: { id: cmd.id, label: cmd.label } }));
  s.closeOverlays();
  switch (cmd.id) {
    case "run-agent":
    case "run-orchestrator":
    case "run-swarm":
    case "index-project":
    case "open-memory":
    case "open-team":
    case "open-health":
      s.activateMode("agent");
      return;
    case "open-plugins":
      s.setActivity("extensions");
      return;
    case "open-settings":
      s.openProfile("accounts");
      return;
    case "toggle-voice":
      toggleBottomCompanion();
      return;
    case "open-backend-status":
      s.openProfile("status");
      return;
    case "open-prompter":
      broadcastElvyEvent("prompter:open", {});
      return;
    case "open-mascot-studio":
      s.open("studio");
      return;
    case "open-companion-hub":
      s.open("hub");
      return;
    case "open-recap-modal":
      s.open("recap");
      return;
  }
}

export const windowOps = windowControls;
