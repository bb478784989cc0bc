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
  const provider = connectedModelProvider();
  return {
    desktop: isDesktop,
    readFile: (path) => readFile(path).then((t) => (typeof t === "string" ? t : null)).catch(() => null),
    writeFile,
    createDir: (path) => createDir(path).catch((error) => {
      // An existing folder is what was asked for.
      if (!/exist/i.test(String((error as Error)?.message ?? error))) throw error;
    }),
    runTool: (root, tool, args, timeoutSecs) => runToolCommand(root, tool, args, timeoutSecs),
    startDevServer: (root, port) => startDevServer(root, { port, host: "localhost" }),
    probe: (url) => checkUrlAlive(url),
    approve: (request) => awaitApproval(request).then(({ approved, reason }) => ({ approved, reason })),
    ...(provider
      ? {
          model: async (prompt: string) => {
            const answer = await callAgentModel(prompt, null, { provider, maxTokens: 4096, temperature: 0.2 });
            return answer.text || null;
          },
        }
      : {}),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}
