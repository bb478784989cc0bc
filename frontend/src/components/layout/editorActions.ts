// What the Edit and Selection menus, the palettes and the global keys do in
// the code editor: the editor's own actions, run on the editor the user
// works in, and the selection handed to the coding agent.
import { activeEditor, activeSelection, activeSymbolOrSelection, runEditorAction, selectAllInEditor, triggerEditor, type EditorSelection } from "../../services/editor/activeEditor";
import { getActiveWorkspace } from "../../services/workspace/workspaceState";
import { useShell } from "../../store/shellStore";
import { passToChat } from "./shellActions";

const shell = () => useShell.getState();

export const OPEN_A_FILE = (what: string) => `${what} works in the code editor: open a file first (Ctrl+P).`;

// The language names the editor shows, for the formatter notice.
const LANGUAGE_NAMES: Record<string, string> = {
  plaintext: "plain text",
  python: "Python",
  rust: "Rust",
  go: "Go",
  markdown: "Markdown",
  shell: "shell",
  yaml: "YAML",
  cpp: "C++",
  csharp: "C#",
  java: "Java",
  sql: "SQL",
  dockerfile: "Dockerfile",
};

export const NO_FORMATTER = (language: string) =>
  `The editor has no formatter for ${LANGUAGE_NAMES[language] ?? language} files. It formats JavaScript, TypeScript, JSON, CSS, SCSS, Less and HTML.`;

// One editor command as a menu runs it: without an open editor the user is
// told where it works; an action the editor does not offer for this file
// says why.
export async function editorCommand(label: string, actionId: string): Promise<void> {
  const outcome = await runEditorAction(actionId);
  if (outcome === "no-editor") shell().showNotice(label, OPEN_A_FILE(label));
  else if (outcome === "unsupported") {
    const language = activeEditor()?.editor.getModel()?.getLanguageId() ?? "plaintext";
    shell().showNotice(label, actionId === "editor.action.formatDocument" ? NO_FORMATTER(language) : `${label} does not apply to this file.`);
  }
}

export const formatDocument = () => editorCommand("Format Document", "editor.action.formatDocument");

// Clipboard and history commands: the editor's when one is open, else the
// page's own (a text field, the plain editor's history). Cut and copy go
// through the editor's own clipboard handling once it has the focus; paste
// reads the clipboard, which the web view may refuse.
export async function editOrPage(handlerId: "undo" | "redo" | "cut" | "copy" | "paste", page: () => void): Promise<void> {
  if (!activeEditor()) return page();
  if (handlerId === "undo" || handlerId === "redo") {
    triggerEditor(handlerId);
    return;
  }
  activeEditor()?.editor.focus();
  if (handlerId !== "paste") {
    document.execCommand(handlerId);
    return;
  }
  try {
    const text = await navigator.clipboard.readText();
    triggerEditor("paste", { text });
  } catch (e) {
    shell().showNotice("Paste", `The clipboard could not be read here (${e instanceof Error ? e.message : String(e)}). Press Ctrl+V in the editor.`);
  }
}

export function selectAll(): void {
  if (!selectAllInEditor()) shell().showNotice("Select All", OPEN_A_FILE("Select All"));
}

export type AgentAsk = "fix" | "refactor" | "comment" | "explain" | "review" | "fixError" | "rename";

const ASKS: Record<AgentAsk, { label: string; ask: string }> = {
  fix: { label: "AI Fix Selected Code", ask: "Fix the bugs in this code" },
  refactor: { label: "AI Refactor Selected Code", ask: "Refactor this code for clarity without changing what it does" },
  comment: { label: "AI Comment Selected Code", ask: "Add concise comments to this code that explain why it does what it does" },
  explain: { label: "Explain Selection", ask: "Explain this code" },
  review: { label: "Review Selection", ask: "Review this code and list the problems you find" },
  fixError: { label: "Fix Error", ask: "Fix the error in this code" },
  rename: { label: "AI Smart Rename", ask: "Suggest a clearer name for this symbol and rename it everywhere it is used in the workspace" },
};

const relative = (path: string) => {
  const root = getActiveWorkspace().replace(/\/+$/, "");
  return root && path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;
};

// The request the agent receives: what to do, the file and lines, and the code.
export function selectionPrompt(kind: AgentAsk, sel: EditorSelection): string {
  const lines = sel.startLine === sel.endLine ? `line ${sel.startLine}` : `lines ${sel.startLine}-${sel.endLine}`;
  const fence = sel.text.includes("```") ? "````" : "```";
  return `${ASKS[kind].ask} from ${relative(sel.filePath)} (${lines}):\n\n${fence}${sel.language}\n${sel.text.replace(/\n$/, "")}\n${fence}`;
}

export function askAgentAboutSelection(kind: AgentAsk, given?: EditorSelection | null): void {
  const sel = given ?? (kind === "rename" ? activeSymbolOrSelection() : activeSelection());
  if (!sel) {
    const { label } = ASKS[kind];
    shell().showNotice(label, activeEditor() ? `Select the code first: ${label} sends the selected lines to the coding agent.` : OPEN_A_FILE(label));
    return;
  }
  passToChat(selectionPrompt(kind, sel));
}
