// The code editor of a file tab. The file's model is reused when it is
// already open (its undo history stays), and text set from outside never
// comes back as a change of the user's.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { loadMonaco, monaco, THEME } from "../../services/editor/monacoSetup";
import { findModelFor, modelUriFor, normalizeEol } from "../../services/editor/models";
import { editorLanguage, knownOr } from "../../services/editor/editorLanguage";
import { ZemLSPTool } from "../../services/editor/ZemLSPTool";
import { revealRange } from "./reveal";
import { clearActiveEditor, setActiveEditor } from "../../services/editor/activeEditor";
import { loadViewState, saveViewState } from "../../services/editor/viewStates";

export interface MonacoCodeEditorProps {
  value: string;
  language?: string;
  filePath: string;
  onChange?: (text: string) => void;
  onCursorChange?: (position: { line: number; col: number }) => void;
  onSave?: () => void;
  readOnly?: boolean;
  fontSize?: number;
  height?: number | string;
  showMinimap?: boolean;
  wordWrap?: boolean;
  tabSize?: number;
  stickyScroll?: boolean;
  dirty?: boolean;
  onExplainSelection?: (text: string) => void;
  onReviewSelection?: (text: string) => void;
  onFixError?: (text: string) => void;
  // A place to scroll to and select; a new `seq` asks again for the same place.
  reveal?: { line: number; column: number; seq: number } | null;
}

export type CodeEditorInstance = monaco.editor.IStandaloneCodeEditor;

declare global {
  interface Window {
    // The agent's language bridge over the open editor.
    __zemLSP?: ZemLSPTool;
  }
}

// The newest place already shown: an editor mounted again later (a tab
// switched back to) must not jump to an old place.
let revealedSeq = 0;

function languageOf(language: string | undefined): string {
  const ids = monaco.languages.getLanguages().map((l) => l.id);
  return knownOr(ids, editorLanguage(language));
}

export const MonacoCodeEditor = forwardRef<CodeEditorInstance | null, MonacoCodeEditorProps>(function MonacoCodeEditor(props, ref) {
  const box = useRef<HTMLDivElement>(null);
  const [editor, setEditor] = useState<CodeEditorInstance | null>(null);
  const [status, setStatus] = useState({ line: 1, col: 1, selected: 0 });
  const latest = useRef(props);
  latest.current = props;
  // Set while a property update writes the model: not the user's change.
  const applying = useRef(false);
  useImperativeHandle(ref, () => editor as CodeEditorInstance, [editor]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const api = loadMonaco();
    const text = normalizeEol(props.value);
    const language = languageOf(props.language);
    let model = findModelFor(api, props.filePath);
    if (model) {
      if (model.getValue() !== text) {
        applying.current = true;
        model.setValue(text);
        applying.current = false;
      }
      api.editor.setModelLanguage(model, language);
    } else {
      model = api.editor.createModel(text, language, modelUriFor(api, props.filePath) as monaco.Uri);
    }
    const fontSize = props.fontSize ?? 14;
    const ed = api.editor.create(el, {
      model,
      theme: THEME,
      readOnly: !!props.readOnly,
      fontFamily: '"JetBrains Mono", "Cascadia Code", "Fira Code", Consolas, monospace',
      fontSize,
      lineHeight: Math.max(22, Math.round(fontSize * 1.65)),
      fontLigatures: true,
      minimap: { enabled: !!props.showMinimap, renderCharacters: false, side: "right", showSlider: "mouseover" },
      tabSize: props.tabSize ?? 2,
      insertSpaces: true,
      wordWrap: props.wordWrap ? "on" : "off",
      stickyScroll: { enabled: !!props.stickyScroll },
      bracketPairColorization: { enabled: true },
      guides: { bracketPairs: true, indentation: true },
      formatOnPaste: true,
      formatOnType: true,
      linkedEditing: true,
      folding: true,
      codeLens: true,
      renderWhitespace: "selection",
      padding: { top: 10, bottom: 18 },
      scrollbar: { verticalScrollbarSize: 11, horizontalScrollbarSize: 11 },
      automaticLayout: true,
      ariaLabel: `Editor ${props.filePath.split(/[\\/]/).pop() ?? props.filePath}`,
    });
    ed.addCommand(api.KeyMod.CtrlCmd | api.KeyCode.KeyS, () => latest.current.onSave?.());
    ed.addCommand(api.KeyMod.Shift | api.KeyMod.Alt | api.KeyCode.KeyF, () => void ed.getAction("editor.action.formatDocument")?.run());
    const selectionText = () => {
      const sel = ed.getSelection();
      return sel ? ed.getModel()?.getValueInRange(sel) ?? "" : "";
    };
    const actions = [
      ["zem.explainSelection", "Zemora: Explain Selection", () => latest.current.onExplainSelection?.(selectionText())],
      ["zem.reviewSelection", "Zemora: Review Selection", () => latest.current.onReviewSelection?.(selectionText())],
      ["zem.fixError", "Zemora: Fix Error", () => latest.current.onFixError?.(selectionText())],
    ] as const;
    const added = actions
      .filter(([id]) => (id === "zem.explainSelection" ? props.onExplainSelection : id === "zem.reviewSelection" ? props.onReviewSelection : props.onFixError))
      .map(([id, label, run]) => ed.addAction({ id, label, contextMenuGroupId: "zemora", run }));
    const changes = ed.onDidChangeModelContent(() => {
      if (!applying.current) latest.current.onChange?.(ed.getValue());
    });
    const cursor = ed.onDidChangeCursorSelection((e) => {
      const pos = e.selection.getPosition();
      const selected = ed.getModel()?.getValueLength() ? (ed.getModel()?.getValueInRange(e.selection).length ?? 0) : 0;
      setStatus({ line: pos.lineNumber, col: pos.column, selected });
      latest.current.onCursorChange?.({ line: pos.lineNumber, col: pos.column });
    });
    window.__zemLSP = new ZemLSPTool(ed, api);
    // The menus act on the editor the user works in: the newest one, or the
    // one last focused when several are shown.
    setActiveEditor(ed, props.filePath);
    const focused = ed.onDidFocusEditorText(() => setActiveEditor(ed, latest.current.filePath));
    // The place the file was left, unless a place to show was asked for.
    const view = loadViewState(props.filePath);
    if (view && !props.reveal) {
      ed.setPosition({ lineNumber: view.line, column: view.column });
      ed.setScrollTop(view.scrollTop);
    }
    let saveTimer: ReturnType<typeof setTimeout> | undefined;
    const remember = () => {
      clearTimeout(saveTimer);
      saveTimer = setTimeout(() => {
        const pos = ed.getPosition();
        if (pos && ed.getModel()) saveViewState(latest.current.filePath, { line: pos.lineNumber, column: pos.column, scrollTop: ed.getScrollTop() });
      }, 250);
    };
    const scrolled = ed.onDidScrollChange(remember);
    const moved = ed.onDidChangeCursorPosition(remember);
    setEditor(ed);
    return () => {
      changes.dispose();
      cursor.dispose();
      focused.dispose();
      scrolled.dispose();
      moved.dispose();
      clearTimeout(saveTimer);
      clearActiveEditor(ed);
      for (const a of added) a.dispose();
      // The bridge stays, over the open models, for the agent.
      window.__zemLSP = new ZemLSPTool(null, api);
      // The model stays until its tab closes.
      ed.dispose();
    };
    // One editor per file; the properties below are applied as they change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.filePath]);

  // Text from outside (a reload from disk, undo in the store, the agent).
  useEffect(() => {
    const model = editor?.getModel();
    if (!model) return;
    const text = normalizeEol(props.value);
    if (model.getValue() === text) return;
    applying.current = true;
    model.pushEditOperations([], [{ range: model.getFullModelRange(), text }], () => null);
    applying.current = false;
  }, [editor, props.value]);

  useEffect(() => {
    const fontSize = props.fontSize ?? 14;
    editor?.updateOptions({
      readOnly: !!props.readOnly,
      fontSize,
      lineHeight: Math.max(22, Math.round(fontSize * 1.65)),
      minimap: { enabled: !!props.showMinimap },
      wordWrap: props.wordWrap ? "on" : "off",
      tabSize: props.tabSize ?? 2,
      stickyScroll: { enabled: !!props.stickyScroll },
    });
  }, [editor, props.readOnly, props.fontSize, props.showMinimap, props.wordWrap, props.tabSize, props.stickyScroll]);

  useEffect(() => {
    const model = editor?.getModel();
    if (model) monaco.editor.setModelLanguage(model, languageOf(props.language));
  }, [editor, props.language]);

  // After the text effect above, so the place is looked up in the text shown.
  const reveal = props.reveal;
  useEffect(() => {
    const model = editor?.getModel();
    if (!editor || !model || !reveal || reveal.seq <= revealedSeq) return;
    revealedSeq = reveal.seq;
    const r = revealRange(model, reveal.line, reveal.column);
    // The caret stays on the reported column; the selection runs to the line's end.
    editor.setSelection({ selectionStartLineNumber: r.endLine, selectionStartColumn: r.endColumn, positionLineNumber: r.startLine, positionColumn: r.startColumn });
    editor.revealLineInCenter(r.startLine);
    editor.focus();
    // A request is its sequence number; the object around it may be new on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor, reveal?.seq]);

  return (
    <div className="zem-monaco" data-monaco-editor={props.filePath} data-dirty={props.dirty || undefined} style={{ display: "flex", flexDirection: "column", height: props.height ?? "100%", minHeight: 0, flex: 1 }}>
      <div ref={box} style={{ flex: 1, minHeight: 0 }} />
      <div className="zem-monaco-status" style={{ display: "flex", gap: 12, padding: "2px 10px", fontSize: 11, opacity: 0.8 }}>
        <span>
          Ln {status.line}, Col {status.col}
          {status.selected > 0 ? ` (${status.selected} selected)` : ""}
        </span>
        <span>Spaces: {props.tabSize ?? 2}</span>
      </div>
    </div>
  );
});

