// The agent's language bridge before any editor has opened: the editor is
// loaded when the agent first asks, and the bridge then works over the
// models it opens.
import type { ZemLSPTool } from "../../services/editor/ZemLSPTool";

declare global {
  interface Window {
    __zemLSPLoad?: () => Promise<ZemLSPTool>;
  }
}

export function installLspLoader(): void {
  window.__zemLSPLoad = async () => {
    if (window.__zemLSP) return window.__zemLSP;
    const [{ loadMonaco }, { ZemLSPTool }] = await Promise.all([import("../../services/editor/monacoSetup"), import("../../services/editor/ZemLSPTool")]);
    window.__zemLSP ??= new ZemLSPTool(null, loadMonaco());
    return window.__zemLSP;
  };
}
