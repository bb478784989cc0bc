// The agent's language bridge over the open editor models: definitions,
// references and hovers found in the text of the file, without a language
// server. Lines and characters count from 1, as the editor shows them.
import { toModelUriPath } from "./models";

export interface TextModelLike {
  uri: { path: string; toString(): string };
  getLineCount(): number;
  getLineContent(line: number): string;
  getLanguageId?(): string;
  isDisposed?(): boolean;
}

export interface CodeEditorLike {
  getModel(): TextModelLike | null;
  setPosition?(position: { lineNumber: number; column: number }): void;
  revealLineInCenter?(line: number): void;
}

export interface MarkerLike {
  severity: number;
  message: string;
  startLineNumber: number;
  startColumn: number;
}

export interface EditorModelsLike {
  editor: {
    getModels(): TextModelLike[];
    // The editor's own URI type stands behind `never`: only what `Uri.file` made goes in.
    getModelMarkers?(filter: { resource?: never }): MarkerLike[];
    createModel?(text: string, language?: string, uri?: never): TextModelLike & { dispose(): void };
  };
  Uri?: { file(path: string): unknown };
}

// The editor's marker severities.
const SEVERITY: Record<number, string> = { 8: "error", 4: "warning", 2: "info", 1: "hint" };

// The languages the editor checks with a language service of its own; the
// others get no diagnostics.
export const DIAGNOSED_LANGUAGES: readonly string[] = ["typescript", "javascript", "json", "css", "scss", "less", "html"];

export interface Reference {
  filePath: string;
  line: number;
  character: number;
  text: string;
}

export const NO_SYMBOL = "No symbol at position.";
const MAX_REFERENCES = 100;
const WORD = /[A-Za-z0-9_$]/;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function wordAt(lineText: string, character: number): string {
  let at = Math.max(0, Math.min(lineText.length, character - 1));
  if (!WORD.test(lineText[at] ?? "") && at > 0 && WORD.test(lineText[at - 1])) at--;
  if (!WORD.test(lineText[at] ?? "")) return "";
  let start = at;
  let end = at;
  while (start > 0 && WORD.test(lineText[start - 1])) start--;
  while (end < lineText.length && WORD.test(lineText[end])) end++;
  return lineText.slice(start, end);
}

export class ZemLSPTool {
  constructor(
    private readonly editor: CodeEditorLike | null,
    private readonly editorApi: EditorModelsLike,
  ) {}

  // The active model when the path is empty or names it, else the first open
  // model whose path ends with it, else the active one.
  getModel(path = ""): TextModelLike | null {
    const active = this.editor?.getModel() ?? null;
    const want = path ? toModelUriPath(path) : "";
    if (!want || (active && active.uri.path.endsWith(want))) return active;
    const open = this.editorApi.editor.getModels().filter((m) => !m.isDisposed?.());
    return open.find((m) => m.uri.path.endsWith(want)) ?? active;
  }

  private symbolAt(model: TextModelLike | null, line: number, character: number): string {
    if (!model || line < 1 || line > model.getLineCount()) return "";
    return wordAt(model.getLineContent(line), character);
  }

  private references(model: TextModelLike, symbol: string): Reference[] {
    const whole = new RegExp(`(?<![A-Za-z0-9_$])${escapeRegExp(symbol)}(?![A-Za-z0-9_$])`, "g");
    const out: Reference[] = [];
    for (let line = 1; line <= model.getLineCount() && out.length < MAX_REFERENCES; line++) {
      const text = model.getLineContent(line);
      for (const m of text.matchAll(whole)) {
        out.push({ filePath: model.uri.path, line, character: (m.index ?? 0) + 1, text: text.trim() });
        if (out.length >= MAX_REFERENCES) break;
      }
    }
    return out;
  }

  private definitionOf(model: TextModelLike, symbol: string): Reference | null {
    const refs = this.references(model, symbol);
    const s = escapeRegExp(symbol);
    const declares = new RegExp(`(?:\\b(?:function|class|const|let|var)\\s+${s}(?![A-Za-z0-9_$]))|(?:(?<![A-Za-z0-9_$])${s}\\s*[:=](?!=))`);
    return refs.find((r) => declares.test(r.text)) ?? refs[0] ?? null;
  }

  goToDefinition(path: string, line: number, character: number) {
    const model = this.getModel(path);
    const symbol = this.symbolAt(model, line, character);
    if (!model || !symbol) return { operation: "goToDefinition", symbol: "", found: false, reason: NO_SYMBOL };
    const definition = this.definitionOf(model, symbol);
    if (definition && this.editor?.getModel() === model) {
      this.editor.setPosition?.({ lineNumber: definition.line, column: definition.character });
      this.editor.revealLineInCenter?.(definition.line);
    }
    return { operation: "goToDefinition", symbol, found: !!definition, definition };
  }

  findReferences(path: string, line: number, character: number) {
    const model = this.getModel(path);
    const symbol = this.symbolAt(model, line, character);
    if (!model || !symbol) return { operation: "findReferences", symbol: "", found: false, reason: NO_SYMBOL, references: [] as Reference[] };
    return { operation: "findReferences", symbol, references: this.references(model, symbol) };
  }

  // True when an open model is the file itself (not the active one standing in).
  hasModel(path: string): boolean {
    const want = toModelUriPath(path);
    return this.editorApi.editor.getModels().some((m) => !m.isDisposed?.() && m.uri.path.endsWith(want));
  }

  // A model for a file that is not open, from its text on disk, for the
  // caller to dispose when done.
  openModel(path: string, text: string): (TextModelLike & { dispose(): void }) | null {
    const api = this.editorApi;
    if (!api.editor.createModel || !api.Uri) return null;
    return api.editor.createModel(text, undefined, api.Uri.file(toModelUriPath(path)) as never);
  }

  // The editor's markers of the file, "[<severity>] <message> (<line>:<column>)".
  diagnostics(path: string): { operation: "diagnostics"; filePath: string; language: string; supported: boolean; diagnostics: string[] } {
    const model = this.getModel(path);
    const language = model?.getLanguageId?.() ?? "plaintext";
    const markers = model && this.editorApi.editor.getModelMarkers ? this.editorApi.editor.getModelMarkers({ resource: model.uri as never }) : [];
    return {
      operation: "diagnostics",
      filePath: model?.uri.path ?? path,
      language,
      supported: DIAGNOSED_LANGUAGES.includes(language),
      diagnostics: markers.map((m) => `[${SEVERITY[m.severity] ?? "info"}] ${m.message} (${m.startLineNumber}:${m.startColumn})`),
    };
  }

  hover(path: string, line: number, character: number) {
    const model = this.getModel(path);
    const symbol = this.symbolAt(model, line, character);
    if (!model || !symbol) return { operation: "hover", symbol: "", found: false, reason: NO_SYMBOL };
    const definition = this.definitionOf(model, symbol);
    return {
      operation: "hover",
      symbol,
      filePath: model.uri.path,
      line,
      character,
      text: definition?.text ?? model.getLineContent(line).trim(),
      language: model.getLanguageId?.() ?? "plaintext",
    };
  }
}
