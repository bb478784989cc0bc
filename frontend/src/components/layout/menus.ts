// The workbench menus: labels, shortcut texts and what each item does.
import { useShell } from "../../store/shellStore";
import { toast } from "../../store/notificationStore";
import { isDesktop } from "../../lib/runMode";
import { requestUpdateCheck } from "../../services/update/updateChecker";
import { openControlCenter } from "../control-center/openControlCenter";
import { openVideoGuides } from "../onboarding/WelcomeScreen";
import { askAgentAboutSelection, editOrPage, editorCommand, formatDocument, selectAll } from "./editorActions";
import { confirmQuit, newWindow, openFileFromDialog, openFolder, openWorkspaceSearch, runUserTask, toggleBottomCompanion } from "./shellActions";

export interface MenuItem {
  label: string;
  keys?: string;
  run?: () => void;
}

const s = () => useShell.getState();

function activeUndo(redo: boolean): void {
  const path = s().activeTab;
  if (!path) return;
  if (redo) s().redo(path);
  else s().undo(path);
}

export function workbenchMenus(): Array<{ label: string; items: MenuItem[] }> {
  const layout = s().layout;
  const show = (flag: boolean, what: string) => `${flag ? "Hide" : "Show"} ${what}`;
  return [
    {
      label: "File",
      items: [
        { label: "New File", keys: "Ctrl+N", run: () => s().newFile() },
        { label: "New Window", keys: "Ctrl+Shift+N", run: () => void newWindow() },
        { label: "Open File...", keys: "Ctrl+O", run: () => void openFileFromDialog() },
        { label: "Open Folder...", keys: "Ctrl+K Ctrl+O", run: () => void openFolder() },
        { label: "Save", keys: "Ctrl+S", run: () => void s().saveActive() },
        // Ctrl+K S lists the keyboard shortcuts, so Save All has no chord.
        { label: "Save All", run: () => void s().saveAll() },
        { label: "Close Editor", keys: "Ctrl+W", run: () => void s().closeTab() },
        { label: "Close All Editors", run: () => void s().closeAll() },
        // Closing the window only minimises or hides it: on a desktop
        // without a tray this is the way to end the program.
        ...(isDesktop ? [{ label: "Quit Zemora", keys: "Ctrl+Q", run: () => void confirmQuit() }] : []),
      ],
    },
    {
      label: "Edit",
      items: [
        { label: "Undo", keys: "Ctrl+Z", run: () => void editOrPage("undo", () => activeUndo(false)) },
        { label: "Redo", keys: "Ctrl+Shift+Z", run: () => void editOrPage("redo", () => activeUndo(true)) },
        { label: "Cut", keys: "Ctrl+X", run: () => void editOrPage("cut", () => document.execCommand("cut")) },
        { label: "Copy", keys: "Ctrl+C", run: () => void editOrPage("copy", () => document.execCommand("copy")) },
        { label: "Paste", keys: "Ctrl+V", run: () => void editOrPage("paste", () => document.execCommand("paste")) },
        { label: "Find", keys: "Ctrl+F", run: () => void editorCommand("Find", "actions.find") },
        { label: "Replace", keys: "Ctrl+H", run: () => void editorCommand("Replace", "editor.action.startFindReplaceAction") },
        { label: "Format Document", keys: "Shift+Alt+F", run: () => void formatDocument() },
        { label: s().wordWrap ? "Word Wrap: On" : "Word Wrap: Off", keys: "Alt+Z", run: () => s().toggleWordWrap() },
        { label: "Toggle Line Comment", keys: "Ctrl+/", run: () => void editorCommand("Toggle Line Comment", "editor.action.commentLine") },
        { label: "Toggle Block Comment", keys: "Shift+Alt+A", run: () => void editorCommand("Toggle Block Comment", "editor.action.blockComment") },
      ],
    },
    {
      label: "Selection",
      items: [
        { label: "Select All", keys: "Ctrl+A", run: () => selectAll() },
        { label: "Expand Selection", keys: "Shift+Alt+Right", run: () => void editorCommand("Expand Selection", "editor.action.smartSelect.expand") },
        { label: "Add Cursor Above", keys: "Ctrl+Alt+Up", run: () => void editorCommand("Add Cursor Above", "editor.action.insertCursorAbove") },
        { label: "Add Cursor Below", keys: "Ctrl+Alt+Down", run: () => void editorCommand("Add Cursor Below", "editor.action.insertCursorBelow") },
        { label: "Add Cursors to Line Ends", keys: "Shift+Alt+I", run: () => void editorCommand("Add Cursors to Line Ends", "editor.action.insertCursorAtEndOfEachLineSelected") },
        { label: "Add Next Occurrence", keys: "Ctrl+D", run: () => void editorCommand("Add Next Occurrence", "editor.action.addSelectionToNextFindMatch") },
        { label: "Select All Occurrences", keys: "Ctrl+Shift+L", run: () => void editorCommand("Select All Occurrences", "editor.action.selectHighlights") },
        { label: "AI Fix Selected Code", run: () => askAgentAboutSelection("fix") },
        { label: "AI Refactor Selected Code", run: () => askAgentAboutSelection("refactor") },
        { label: "AI Comment Selected Code", run: () => askAgentAboutSelection("comment") },
      ],
    },
    {
      label: "View",
      items: [
        { label: show(layout.leftSidebar, "Primary Sidebar"), keys: "Ctrl+B", run: () => s().setLayout("leftSidebar", !layout.leftSidebar) },
        { label: show(layout.rightSidebar, "Secondary Sidebar"), run: () => s().setLayout("rightSidebar", !layout.rightSidebar) },
        { label: show(layout.panel, "Panel"), keys: "Ctrl+J", run: () => s().setLayout("panel", !layout.panel) },
        { label: "Explorer", run: () => s().setActivity("files") },
        { label: "Run & Debug", run: () => s().setActivity("run") },
        { label: "Test", run: () => s().setActivity("test") },
        { label: "Search", run: () => s().setActivity("search") },
        { label: "Workspace Search", keys: "Ctrl+Shift+F", run: () => openWorkspaceSearch() },
        { label: "Source Control", run: () => s().setActivity("git") },
        { label: "Workspace Switcher", keys: "Ctrl+Shift+E", run: () => s().open("switcher") },
        { label: "Companion & Wardrobe Studio", keys: "Alt+M", run: () => s().open("studio") },
        { label: "Companion Command Hub", keys: "Ctrl+Shift+H", run: () => s().open("hub") },
        { label: "Layout...", run: () => s().open("layoutPopup") },
        { label: "Rudadozi DI Control Center", run: () => openControlCenter() },
      ],
    },
    {
      label: "Go",
      items: [
        { label: "Go to File", keys: "Ctrl+P", run: () => s().open("filePicker") },
        { label: "Go to Explorer", run: () => s().setActivity("files") },
        { label: "Go to Search", run: () => s().setActivity("search") },
        { label: "Go to Zemora", run: () => s().activateMode("agent") },
        { label: "Go to Accounts", run: () => s().setActivity("accounts") },
      ],
    },
    {
      label: "Run",
      items: [
        { label: "Run npm dev", run: () => void runUserTask("npm run dev") },
        { label: "Run npm build", run: () => void runUserTask("npm run build") },
        { label: "Run npm test", run: () => void runUserTask("npm test") },
        { label: "Run npm lint", run: () => void runUserTask("npm run lint") },
        { label: "Run cargo check", run: () => void runUserTask("cargo check") },
        { label: "Task Runner...", keys: "Ctrl+K T", run: () => s().open("taskRunner") },
      ],
    },
    {
      label: "Terminal",
      items: [
        { label: "Focus Terminal", run: () => s().showBottom("TERMINAL") },
        { label: show(layout.panel, "Panel"), keys: "Ctrl+`", run: () => s().showBottom("TERMINAL", true) },
        { label: "Focus Output", run: () => s().showBottom("OUTPUT") },
      ],
    },
    {
      label: "Help",
      items: [
        { label: "Video Guides", run: () => openVideoGuides() },
        { label: "Keyboard Shortcuts", keys: "Ctrl+K S", run: () => s().open("shortcuts") },
        { label: "Snippet Library", run: () => s().open("snippets") },
        { label: "AI Smart Rename", keys: "Ctrl+K R", run: () => askAgentAboutSelection("rename") },
        { label: "Check for Updates", run: () => requestUpdateCheck() },
        { label: "About Zemora Code", run: () => toast("Zemora Code 2.50.4", "info", "About Zemora Code") },
        { label: "Toggle Companion", run: () => toggleBottomCompanion() },
      ],
    },
  ];
}

// Every menu item as a palette command.
export function workbenchCommands(): Array<{ id: string; label: string; run?: () => void }> {
  return workbenchMenus().flatMap((m) => m.items.map((i) => ({ id: `${m.label}: ${i.label}`, label: i.label, run: i.run })));
}
