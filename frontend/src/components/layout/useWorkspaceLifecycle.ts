// The open folder and the open files against the world outside the page:
// the folder a launch names, the quit the tray asks for, and files that
// change on disk while they are open.
import { useEffect } from "react";
import { fileStamp, readFile } from "../../lib/fileFunctions";
import { errorText } from "../../lib/invoke";
import { listen } from "../../lib/events";
import { app as appCommands, workspaceSync } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { readText } from "../../lib/storage";
import { getActiveWorkspace, normalizeWorkspacePath } from "../../services/workspace/workspaceState";
import { CURRENT_KEY, workspaceManager } from "../../services/workspace/workspaceManager";
import { isDirty, useShell } from "../../store/shellStore";
import { ask } from "../../store/promptStore";
import { confirmCloseWindow, confirmQuit, openWorkspaceFolder } from "./shellActions";

// A folder removed since the last run is not brought back (setting the
// native root would create it again).
async function stillThere(path: string): Promise<boolean> {
  try {
    return (await fileStamp(path)) !== null;
  } catch {
    return false;
  }
}

// A folder from the command line or a second launch arrives as
// "zem:open-workspace". The page may load after that event went out, so it
// also asks the native side which folder it holds; without one, the folder
// the user had open last is handed back to it.
export function useLaunchWorkspace(): void {
  useEffect(() => {
    if (!isDesktop) return;
    let live = true;
    const stops: Array<() => void> = [];
    const hold = (p: Promise<() => void>) =>
      p.then(
        (stop) => (live ? stops.push(stop) : stop()),
        (error) => console.warn("[Workspace] cannot follow native events:", errorText(error)),
      );
    hold(
      listen<string>("zem:open-workspace", (e) => {
        if (typeof e.payload === "string" && e.payload.trim()) void openWorkspaceFolder(e.payload);
      }),
    );
    hold(listen("zem:quit-requested", () => void confirmQuit()));
    hold(listen("zem:close-requested", () => void confirmCloseWindow()));
    void (async () => {
      let held: unknown = null;
      try {
        held = await workspaceSync.getActiveWorkspacePath();
      } catch (error) {
        console.warn("[Workspace] cannot read the native workspace:", errorText(error));
      }
      if (!live) return;
      if (typeof held === "string" && held) {
        if (normalizeWorkspacePath(held) !== normalizeWorkspacePath(workspaceManager.getCurrent()) || !readText(CURRENT_KEY)) {
          await openWorkspaceFolder(held);
        } else {
          await workspaceManager.restoreLastWorkspace();
        }
      } else if (workspaceManager.getCurrent() && (await stillThere(workspaceManager.getCurrent()))) {
        // The native guard starts empty: hand it the folder the explorer
        // shows, or writes there would be refused.
        await workspaceManager.restoreLastWorkspace();
      }
      // The tabs of the last session, once the native side holds their folder.
      const root = getActiveWorkspace();
      if (live && root) await useShell.getState().restoreOpenTabs(root);
    })();
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, []);
}

// The native side learns how many tabs hold unsaved changes, so that the
// tray's Quit asks the page first instead of ending the program.
export function useUnsavedWork(): void {
  useEffect(() => {
    let last = -1;
    const report = () => {
      const count = useShell.getState().tabs.filter(isDirty).length;
      if (count === last) return;
      last = count;
      if (isDesktop) void appCommands.setUnsavedChanges({ count }).catch(() => {});
    };
    report();
    const stop = useShell.subscribe(report);
    // A browser tab that closes with unsaved changes asks through the browser.
    const onUnload = (e: BeforeUnloadEvent) => {
      if (!isDesktop && useShell.getState().tabs.some(isDirty)) e.preventDefault();
    };
    window.addEventListener("beforeunload", onUnload);
    return () => {
      stop();
      window.removeEventListener("beforeunload", onUnload);
    };
  }, []);
}

const DISK_POLL_MS = 3_000;

// An open file that changed on disk: a clean tab takes the new text; a tab
// with unsaved changes asks whether to reload or keep its own text (asked
// once per version on disk).
export function useDiskChanges(): void {
  useEffect(() => {
    if (!isDesktop) return;
    const stamps = new Map<string, string>();
    const asked = new Map<string, string>();
    let busy = false;
    const check = async () => {
      if (busy) return;
      busy = true;
      try {
        for (const tab of useShell.getState().tabs) {
          if (tab.untitled) continue;
          let stamp: string | null;
          try {
            stamp = await fileStamp(tab.path);
          } catch {
            continue; // Gone or unreadable: the tab keeps its text.
          }
          if (stamp === null) continue;
          // A tab seen for the first time is compared once as well: the file
          // may have changed between its reading and this look.
          const before = stamps.get(tab.path);
          stamps.set(tab.path, stamp);
          if (before === stamp) continue;
          let disk: string;
          try {
            disk = await readFile(tab.path);
          } catch {
            continue;
          }
          const now = useShell.getState().tabs.find((t) => t.path === tab.path);
          if (!now || disk === now.saved) continue;
          if (disk === now.content) {
            // The disk holds this tab's own text (its save just landed).
            useShell.setState((s) => ({ tabs: s.tabs.map((t) => (t.path === now.path ? { ...t, saved: disk } : t)) }));
            continue;
          }
          if (!isDirty(now)) {
            useShell.getState().takeDiskVersion(now.path, disk);
            useShell.getState().appendOutput(`Reloaded ${now.path}: it changed on disk`);
            continue;
          }
          if (asked.get(now.path) === disk) continue;
          asked.set(now.path, disk);
          const answer = await ask({
            title: `${now.name} changed on disk`,
            message: `${now.path} was changed by another program while it has unsaved changes here.`,
            choices: [
              { id: "reload", label: "Reload from Disk" },
              { id: "keep", label: "Keep My Changes", primary: true, cancel: true },
            ],
          });
          if (answer === "reload") useShell.getState().takeDiskVersion(now.path, disk);
          else {
            // Saving now writes the user's text over the disk version, which
            // counts as the one it was based on.
            useShell.setState((s) => ({ tabs: s.tabs.map((t) => (t.path === now.path ? { ...t, saved: disk } : t)) }));
          }
        }
      } finally {
        busy = false;
      }
    };
    const tick = () => void check();
    const timer = window.setInterval(tick, DISK_POLL_MS);
    window.addEventListener("focus", tick);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", tick);
    };
  }, []);
}
