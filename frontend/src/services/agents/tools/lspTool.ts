// The agent's LSP tool: definitions, references, hovers and diagnostics
// from the code editor's language bridge, which the editor publishes on the
// window. A file that is not open in the editor is opened there for the
// question (and closed after).
import { access, str } from "./coreTools";
import type { ZemraToolContext } from "./types";

export const NO_EDITOR = "EditorRuntime editor not available for LSP";

interface ModelLike {
  dispose(): void;
}

export interface LspBridge {
  hasModel(path: string): boolean;
  openModel(path: string, text: string): ModelLike | null;
  goToDefinition(path: string, line: number, character: number): unknown;
  findReferences(path: string, line: number, character: number): unknown;
  hover(path: string, line: number, character: number): unknown;
  diagnostics(path: string): { language: string; supported: boolean; diagnostics: string[] };
}

const OPERATIONS = ["definition", "references", "hover", "diagnostics"] as const;

// The language services check a new model a moment after it opens (the
// first time, after their worker has started): its markers are awaited
// this long, and taken as soon as there are some.
const SETTLE_MS = 6000;
const POLL_MS = 250;

type Host = { __zemLSP?: LspBridge; __zemLSPLoad?: () => Promise<LspBridge> };

// The bridge the editor published, else the one its loader makes.
async function editorBridge(): Promise<LspBridge | undefined> {
  const host = globalThis as Host;
  return host.__zemLSP ?? (await host.__zemLSPLoad?.().catch(() => undefined));
}

export async function lspTool(a: Record<string, unknown>, ctx: ZemraToolContext, given?: LspBridge, settleMs = SETTLE_MS): Promise<string> {
  const bridge = given ?? (await editorBridge());
  if (!bridge) return NO_EDITOR;
  const operation = str(a.operation).toLowerCase();
  if (!(OPERATIONS as readonly string[]).includes(operation)) return `LSP operation must be one of ${OPERATIONS.join(", ")}; got "${str(a.operation)}".`;
  if (!str(a.filePath)) return "LSP needs filePath.";
  const abs = access(ctx, a.filePath, "read");
  // Calls of one reply run at the same time: a file opened for one of them
  // serves the others and closes after the last.
  let held = borrowed.get(abs);
  if (!held && !bridge.hasModel(abs)) {
    const pending = ctx.readFile(abs).then((text) => bridge.openModel(abs, text));
    held = { model: pending, users: 0 };
    borrowed.set(abs, held);
  }
  if (held) {
    held.users += 1;
    const model = await held.model.catch((e: unknown) => (e instanceof Error ? e : new Error(String(e))));
    if (!model || model instanceof Error) {
      release(abs);
      return model ? `LSP could not read ${str(a.filePath)}: ${model.message}` : NO_EDITOR;
    }
  }
  const opened = !!held;
  try {
    const line = Math.max(1, Math.floor(Number(a.line) || 1));
    const character = Math.max(1, Math.floor(Number(a.character) || 1));
    switch (operation) {
      case "definition":
        return JSON.stringify(bridge.goToDefinition(abs, line, character));
      case "references":
        return JSON.stringify(bridge.findReferences(abs, line, character));
      case "hover":
        return JSON.stringify(bridge.hover(abs, line, character));
      default: {
        let d = bridge.diagnostics(abs);
        for (let waited = 0; opened && d.supported && d.diagnostics.length === 0 && waited < settleMs; waited += POLL_MS) {
          await new Promise((r) => setTimeout(r, POLL_MS));
          d = bridge.diagnostics(abs);
        }
        if (!d.supported) return `Diagnostics are not available for ${d.language} files: the editor has no language service for them.`;
        return d.diagnostics.length ? d.diagnostics.join("\n") : "No diagnostics.";
      }
    }
  } finally {
    if (opened) release(abs);
  }
}

const borrowed = new Map<string, { model: Promise<ModelLike | null>; users: number }>();

function release(path: string): void {
  const held = borrowed.get(path);
  if (!held || --held.users > 0) return;
  borrowed.delete(path);
  void held.model.then((m) => m?.dispose(), () => undefined);
}
