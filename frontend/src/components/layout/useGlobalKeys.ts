// The main application's keyboard: the global key table, the small palette
// on Ctrl+K (with or without Shift) and the Ctrl+K chord, and the switcher's
// own Ctrl+Shift+E.
import { useEffect } from "react";
import { chordCommand, CHORD_MS, globalKeyCommand } from "../../services/shell/keymap";
import { cycleMode, MODE_IDS } from "../../services/shell/modes";
import { zoomAfterWheel } from "../../services/shell/zoom";
import { useShell } from "../../store/shellStore";
import { activeEditor } from "../../services/editor/activeEditor";
import { askAgentAboutSelection, editorCommand, formatDocument } from "./editorActions";
import { confirmQuit, markScreen, newWindow, openFileFromDialog, openFolder, openWorkspaceSearch, toggleBottomCompanion } from "./shellActions";

export function useGlobalKeys(): void {
  useEffect(() => {
    let chordUntil = 0;
    const s = () => useShell.getState();

    const onSwitcher = (e: KeyboardEvent) => {
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && e.shiftKey && e.key.toLowerCase() === "e") {
        e.preventDefault();
        e.stopImmediatePropagation();
        if (s().overlay === "switcher") s().closeOverlays();
        else {
          s().setSwitcherIndex(Math.max(0, MODE_IDS.indexOf(s().screen as never)));
          s().open("switcher");
        }
        return;
      }
      if (s().overlay !== "switcher") return;
      const i = s().switcherIndex;
      if (e.key === "ArrowRight" || e.key === "ArrowDown") s().setSwitcherIndex(MODE_IDS.indexOf(cycleMode(MODE_IDS[i], 1)));
      else if (e.key === "ArrowLeft" || e.key === "ArrowUp") s().setSwitcherIndex(MODE_IDS.indexOf(cycleMode(MODE_IDS[i], -1)));
      else if (e.key === "Enter") s().activateMode(MODE_IDS[i] ?? "code");
      else if (e.key === "Escape") s().closeOverlays();
      else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };

    const onPalette = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k") {
        e.preventDefault();
        s().open("palette");
      }
    };

    const onKey = (e: KeyboardEvent) => {
      if (s().overlay === "switcher") return;
      // Ctrl+K Ctrl+O opens a folder, as the File menu says.
      if (Date.now() < chordUntil && (e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "o") {
        chordUntil = 0;
        e.preventDefault();
        s().closeOverlays();
        void openFolder();
        return;
      }
      if (Date.now() < chordUntil && !e.ctrlKey && !e.metaKey && !["Control", "Meta", "Shift", "Alt"].includes(e.key)) {
        chordUntil = 0;
        const chord = chordCommand(e.key);
        if (chord) {
          e.preventDefault();
          if (chord === "smartRename") askAgentAboutSelection("rename");
          else s().open(chord === "shortcutsList" ? "shortcuts" : "taskRunner");
          return;
        }
      }
      const cmd = globalKeyCommand(e);
      if (!cmd) return;
      switch (cmd) {
        case "escape":
          s().closeOverlays();
          return;
        case "chordStart":
          chordUntil = Date.now() + CHORD_MS;
          return;
        case "markScreen":
          markScreen();
          break;
        case "cursorToggle":
          window.dispatchEvent(new CustomEvent("elvy:cursor:toggle"));
          break;
        case "voiceToggle":
          window.dispatchEvent(new CustomEvent("elvy:voice:toggle"));
          break;
        case "bottomCompanionToggle":
          toggleBottomCompanion();
          break;
        case "mascotStudio":
          s().open("studio");
          break;
        case "companionHub":
          s().open("hub");
          break;
        case "weeklyRecap":
          s().open("recap");
          break;
        case "botIsland":
          window.dispatchEvent(new CustomEvent("elvy:bot-island:toggle"));
          window.dispatchEvent(new CustomEvent("elvy:wake"));
          break;
        case "workbenchPalette":
          s().open("workbenchPalette");
          break;
        case "workspaceSearch":
          openWorkspaceSearch();
          break;
        case "filePicker":
          s().open("filePicker");
          break;
        case "newFile":
          s().newFile();
          break;
        case "newWindow":
          void newWindow();
          break;
        case "openFile":
          void openFileFromDialog();
          break;
        case "terminalToggle":
          s().showBottom("TERMINAL", true);
          // The panel is laid out on the next frame; then its shown tab takes the keys.
          requestAnimationFrame(() => window.dispatchEvent(new Event("zem:terminal-focus")));
          break;
        case "panelSwitch":
          s().setLayout("panel", !s().layout.panel);
          break;
        case "firstLayoutSwitch":
          s().setLayout("leftSidebar", !s().layout.leftSidebar);
          break;
        case "profileAccounts":
          s().openProfile("accounts");
          break;
        case "save":
          void s().saveActive();
          break;
        case "fontLarger":
          s().stepFont(1);
          break;
        case "fontSmaller":
          s().stepFont(-1);
          break;
        case "fontReset":
          s().resetFont();
          break;
        case "formatFile":
          void formatDocument();
          break;
        case "wordWrap":
          s().toggleWordWrap();
          break;
        case "closeTab":
          void s().closeTab();
          break;
        case "quit":
          void confirmQuit();
          break;
        case "nextTab":
          s().cycleTab(1);
          break;
        case "previousTab":
          s().cycleTab(-1);
          break;
        case "goToLine": {
          // The editor's own line box, where an editor is open.
          if (activeEditor()) {
            void editorCommand("Go to Line", "editor.action.gotoLine");
            break;
          }
          const answer = window.prompt("Go to line:");
          const line = Number(answer);
          if (answer && Number.isFinite(line) && line > 0) s().setCursor(Math.floor(line), 1);
          break;
        }
      }
      e.preventDefault();
    };

    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      if ((e.target as Element | null)?.closest?.("[data-workflow-canvas]")) return;
      e.preventDefault();
      s().setZoom(zoomAfterWheel(s().zoom, e.deltaY));
    };

    window.addEventListener("keydown", onSwitcher, true);
    window.addEventListener("keydown", onPalette);
    window.addEventListener("keydown", onKey);
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      window.removeEventListener("keydown", onSwitcher, true);
      window.removeEventListener("keydown", onPalette);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("wheel", onWheel);
    };
  }, []);
}
