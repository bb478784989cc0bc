// The engine's wiring to this app: files and commands through the native
// layer, approvals through the one approval service, the development
// server and its probe, and models through the accounts the user connected.
import { awaitApproval } from "../approvals";
import { callAgentModel, isUsableAgentKey, resolveAgentKey } from "../providers/agentModel";
import { checkUrlAlive } from "../../lib/urlProbe";
import { createDir, readDir, readFile, runToolCommand, writeFile } from "../../lib/fileFunctions";
import { brainTools } from "../../lib/nativeCommands";
import { pathJoin } from "../../lib/paths";
import { startDevServer } from "../../lib/devServer";
import { isDesktop } from "../../lib/runMode";
import type { EngineerIO } from "./engine";
import { accountManager } from "../providers/AccountManager";
import { getProvider } from "../providers/catalogue";
import { routedStageModel } from "./routing";
import { generateOpenAiImage, type ImageRoute } from "./siteImages";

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

// The OpenAI account that makes a site's photographs: a connected ChatGPT
// account with its own key first, else a key set up for the agent.
export function openAiImageRoute(): ImageRoute | null {
  const manager = accountManager();
  const def = getProvider("chatgpt");
  const runnable = new Set(manager.getStatus().accounts.filter((a) => a.runnable).map((a) => a.id));
  for (const a of manager.getAll()) {
    if (a.provider !== "chatgpt" || !runnable.has(a.id)) continue;
    const key = manager.keyOf(a.id);
    if (!isUsableAgentKey(key)) continue;
    return { apiKey: key, baseUrl: a.imageBaseUrl || a.baseUrl || def?.baseUrl || "", model: a.imageModel || def?.defaultImageModel || "dall-e-3" };
  }
  try {
    const route = resolveAgentKey("openai");
    if (route.byok && route.apiKey) return { apiKey: route.apiKey, baseUrl: route.baseUrl, model: def?.defaultImageModel || "dall-e-3" };
  } catch {
    // No agent key either.
  }
  return null;
}

const SKIPPED_FOLDERS = new Set(["node_modules", "dist", "build", "coverage", ".git", ".zemra", ".vite"]);
const MAX_LISTED = 200;

// The project's files, relative to its folder, a few levels deep.
async function listProjectFiles(root: string): Promise<string[]> {
  const out: string[] = [];
  const walk = async (dir: string, rel: string, depth: number): Promise<void> => {
    if (depth > 4 || out.length >= MAX_LISTED) return;
    const entries = await readDir(dir).catch(() => []);
    for (const e of [...entries].sort((a, b) => a.name.localeCompare(b.name))) {
      if (out.length >= MAX_LISTED) return;
      const path = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory) {
        if (!SKIPPED_FOLDERS.has(e.name) && !e.name.startsWith(".")) await walk(pathJoin(dir, e.name), path, depth + 1);
      } else out.push(path);
    }
  };
  await walk(root, "", 0);
  return out;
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
    listFiles: listProjectFiles,
    writeBinary: async (path, base64) => void (await brainTools.writeFileBase64({ path, data: base64 })),
    // Asked at each build: an account connected meanwhile is used.
    get generateImage() {
      const route = openAiImageRoute();
      return route ? (prompt: string) => generateOpenAiImage(route, prompt) : undefined;
    },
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
