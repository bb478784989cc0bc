// The engine's wiring to this app: files and commands through the native
// layer, approvals through the one approval service, the development
// server and its probe, and models through the accounts the user connected.
import { awaitApproval } from "../approvals";
import { callAgentModel, resolveAgentKey } from "../providers/agentModel";
import { checkUrlAlive } from "../../lib/urlProbe";
import { createDir, readFile, runToolCommand, writeFile } from "../../lib/fileFunctions";
import { startDevServer } from "../../lib/devServer";
import { isDesktop } from "../../lib/runMode";
import type { EngineerIO } from "./engine";
import { accountManager } from "../providers/AccountManager";
import { getProvider } from "../providers/catalogue";
import { routedStageModel } from "./routing";

const MODEL_PROVIDERS = ["groq", "claude", "openai", "gemini", "deepseek"];

// A model route exists only where the user connected an account with a key;
// otherwise the engine runs on its starter templates and says so.
export function connectedModelProvider(): string | null {
  for (const p of MODEL_PROVIDERS) {
    try {
      if (resolveAgentKey(p).byok) return p;
    } catch {
      // no such provider here
    }
  }
  return null;
}

export function desktopEngineerIO(): EngineerIO {
  // The accounts load once; until then only the agent's own keys route.
  void accountManager().init().catch(() => undefined);
  return {
    desktop: isDesktop,
    readFile: (path) => readFile(path).then((t) => (typeof t === "string" ? t : null)).catch(() => null),
    writeFile,
    createDir: (path) => createDir(path).catch((error) => {
      // An existing folder is what was asked for.
      if (!/exist/i.test(String((error as Error)?.message ?? error))) throw error;
    }),
    runTool: (root, tool, args, timeoutSecs) => runToolCommand(root, tool, args, timeoutSecs),
    startDevServer: (root, port) => startDevServer(root, { port }),
    probe: (url) => checkUrlAlive(url),
    approve: (request) => awaitApproval(request).then(({ approved, reason }) => ({ approved, reason })),
    // Asked at each step: an account connected after the page opened is
    // used by the next build.
    get model() {
      const manager = accountManager();
      const accounts = () => manager.getStatus().accounts.map((a) => ({ id: a.id, provider: a.provider, runnable: a.runnable, local: !!getProvider(a.provider)?.local }));
      if (accounts().some((a) => a.runnable)) return routedStageModel({ call: (prompt, o) => manager.call(prompt, o), accounts });
      // Without an account, a key set up for the agent's own model calls.
      const provider = connectedModelProvider();
      if (!provider) return undefined;
      return async (prompt: string) => {
        const answer = await callAgentModel(prompt, null, { provider, maxTokens: 4096, temperature: 0.2 });
        return answer.text || null;
      };
    },
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}
