// The code editor, loaded once per page: its language workers are built
// into the asset table beside the page (never fetched from elsewhere), and
// the editor's own theme is registered before the first editor opens.
import * as monaco from "monaco-editor";
import EditorWorker from "monaco-editor/editor/editor.worker.js?worker";
import JsonWorker from "monaco-editor/language/json/json.worker.js?worker";
import CssWorker from "monaco-editor/language/css/css.worker.js?worker";
import HtmlWorker from "monaco-editor/language/html/html.worker.js?worker";
import TsWorker from "monaco-editor/language/typescript/ts.worker.js?worker";

export type Monaco = typeof monaco;

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

export const THEME = "zem-vscode-dark";

// Which worker serves a language.
export function workerKind(label: string): "json" | "css" | "html" | "typescript" | "editor" {
  if (label === "json") return "json";
  if (label === "css" || label === "scss" || label === "less") return "css";
  if (label === "html" || label === "handlebars" || label === "razor") return "html";
  if (label === "typescript" || label === "javascript") return "typescript";
  return "editor";
}

let ready = false;

export function loadMonaco(): Monaco {
  if (ready) return monaco;
  ready = true;
  self.MonacoEnvironment = {
    getWorker(_id, label) {
      switch (workerKind(label)) {
        case "json":
          return new JsonWorker();
        case "css":
          return new CssWorker();
        case "html":
          return new HtmlWorker();
        case "typescript":
          return new TsWorker();
        default:
          return new EditorWorker();
      }
    },
  };
  monaco.editor.defineTheme(THEME, {
    base: "vs-dark",
    inherit: true,
    rules: [
      { token: "comment", foreground: "6A9955", fontStyle: "italic" },
      { token: "keyword", foreground: "569CD6" },
      { token: "string", foreground: "CE9178" },
      { token: "number", foreground: "B5CEA8" },
      { token: "type", foreground: "4EC9B0" },
    ],
    colors: {
      "editor.background": "#1e1e1e",
      "editor.lineHighlightBackground": "#2a2d2e",
      "editorCursor.foreground": "#aeafad",
    },
  });
  // Angle brackets pair in markup and in typed JavaScript.
  for (const id of ["html", "xml"]) {
    monaco.languages.setLanguageConfiguration(id, {
      comments: { blockComment: ["<!--", "-->"] },
      brackets: [["<!--", "-->"], ["<", ">"], ["{", "}"], ["(", ")"], ["[", "]"]],
      autoClosingPairs: [
        { open: "{", close: "}" },
        { open: "[", close: "]" },
        { open: "(", close: ")" },
        { open: '"', close: '"' },
        { open: "'", close: "'" },
        { open: "<", close: ">" },
      ],
      surroundingPairs: [
        { open: "{", close: "}" },
        { open: "[", close: "]" },
        { open: "(", close: ")" },
        { open: '"', close: '"' },
        { open: "'", close: "'" },
        { open: "<", close: ">" },
      ],
    });
  }
  return monaco;
}

export { monaco };
