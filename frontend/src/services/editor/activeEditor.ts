// The code editor the user last worked in, so the menus, the palettes and
// the global keys run the editor's own actions on it (find, replace, format,
// word wrap, comments, cursors) and read its selection for the agent.
// Written against the parts of the editor's API it uses.

export interface EditorActionLike {
  isSupported(): boolean;
  run(): Promise<void>;
}

export interface SelectionLike {
  startLineNumber: number;
  endLineNumber: number;
  isEmpty?(): boolean;
}

export interface ActiveEditorLike {
  focus(): void;
  getAction(id: string): EditorActionLike | null;
  getSelection(): SelectionLike | null;
  getModel(): {
    getValueInRange(range: SelectionLike): string;
    getLanguageId(): string;
    getFullModelRange?(): unknown;
    getWordAtPosition?(position: { lineNumber: number; column: number }): { word: string } | null;
  } | null;
  getPosition?(): { lineNumber: number; column: number } | null;
  setSelection?(range: unknown): void;
  trigger(source: string, handlerId: string, payload: unknown): void;
}

interface Current {
  editor: ActiveEditorLike;
  filePath: string;
}

let current: Current | null = null;

export function setActiveEditor(editor: ActiveEditorLike, filePath: string): void {
  current = { editor, filePath };
}

// Only the editor that is going away clears the slot: the next one may have
// taken it already.
export function clearActiveEditor(editor: ActiveEditorLike): void {
  if (current?.editor === editor) current = null;
}

export function activeEditor(): Current | null {
  return current;
}

export type EditorActionOutcome = "ran" | "no-editor" | "unsupported";

// Runs one of the editor's actions on the active editor, focused first so
// the action's widget (the find box, say) takes the keys.
export async function runEditorAction(id: string): Promise<EditorActionOutcome> {
  const c = current;
  if (!c) return "no-editor";
  c.editor.focus();
  const action = c.editor.getAction(id);
  if (!action || !action.isSupported()) return "unsupported";
  await action.run();
  return "ran";
}

// A command of the editor that is no registered action (the clipboard's
// paste, typing): handed to the editor as the keyboard would.
export function triggerEditor(handlerId: string, payload: unknown = null): boolean {
  const c = current;
  if (!c) return false;
  c.editor.focus();
  c.editor.trigger("menu", handlerId, payload);
  return true;
}

// Select All is a command of the editor's key table, not an action it lists.
export function selectAllInEditor(): boolean {
  const c = current;
  const range = c?.editor.getModel()?.getFullModelRange?.();
  if (!c || !range || !c.editor.setSelection) return false;
  c.editor.focus();
  c.editor.setSelection(range);
  return true;
}

export interface EditorSelection {
  filePath: string;
  language: string;
  text: string;
  startLine: number;
  endLine: number;
}

// The selected text with the file and lines it comes from; null without an
// editor or a selection.
export function activeSelection(): EditorSelection | null {
  const c = current;
  const sel = c?.editor.getSelection();
  const model = c?.editor.getModel();
  if (!c || !sel || !model) return null;
  const text = model.getValueInRange(sel);
  if (!text) return null;
  return { filePath: c.filePath, language: model.getLanguageId(), text, startLine: sel.startLineNumber, endLine: sel.endLineNumber };
}

// The selection, else the word under the cursor (what a rename is about).
export function activeSymbolOrSelection(): EditorSelection | null {
  const sel = activeSelection();
  if (sel) return sel;
  const c = current;
  const pos = c?.editor.getPosition?.();
  const model = c?.editor.getModel();
  const word = pos && model?.getWordAtPosition?.(pos)?.word;
  if (!c || !pos || !model || !word) return null;
  return { filePath: c.filePath, language: model.getLanguageId(), text: word, startLine: pos.lineNumber, endLine: pos.lineNumber };
}
