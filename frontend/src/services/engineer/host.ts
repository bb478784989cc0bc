// The engine's wiring to this app: files and commands through the native
// layer, approvals through the one approval service, the development
// server and its probe, and models through the accounts the user connected.
import { awaitApproval } from "../approvals";
import { callAgentModel, resolveAgentKey } from "../providers/agentModel";
import { checkUrlAlive } from "../../lib/urlProbe";
import { createDir, readFile, runToolCommand, writeFile } from "../../lib/fileFunctions";
import { firstLocalUrl } from "../../lib/devServer";
import { devRunner } from "../../lib/nativeCommands";
import { listen } from "../../lib/events";
import { isDesktop } from "../../lib/runMode";
import type { DevServerAnswer, EngineerIO } from "./engine";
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

const servers = new Map<string, { callId: string; port: number }>();

// "npm run dev" through the native dev runner: the project's Vite
// configuration names its port; the server's first local address settles
// the start, and a server that prints nothing is taken to be on the
// planned port after a while (the preview probe then decides).
export async function startProjectServer(root: string, port: number, settleMs = 12_000): Promise<DevServerAnswer> {
  if (!isDesktop) return { success: false, port, simulated: true, stderr: "Starting a development server needs the Zemora desktop app." };
  const running = servers.get(root);
  if (running) return { success: true, port: running.port, reused: true };
  const callId = `engineer-dev-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  const lines: string[] = [];
  return new Promise<DevServerAnswer>((resolve) => {
    let settled = false;
    const stops: Array<() => void> = [];
    const settle = (answer: DevServerAnswer) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (answer.success) servers.set(root, { callId, port: answer.port });
      resolve(answer);
    };
    const timer = setTimeout(() => settle({ success: true, port }), settleMs);
    const output = listen<{ callId?: string; line?: string }>("dev-runner-output", (ev) => {
      if (ev.payload?.callId !== callId) return;
      const line = String(ev.payload.line ?? "");
      lines.push(line);
      if (lines.length > 30) lines.shift();
      const found = firstLocalUrl(line);
      if (found) settle({ success: true, port: found.port });
    });
    const done = listen<{ callId?: string }>("dev-runner-done", (ev) => {
      if (ev.payload?.callId !== callId) return;
      servers.delete(root);
      settle({ success: false, port, stderr: lines.join("\n") || "Dev server exited before reporting a preview URL" });
      for (const s of stops.splice(0)) s();
    });
    // The listeners are in place before the server can print anything.
    void Promise.all([output, done])
      .then((u) => {
        stops.push(...u);
        return devRunner.run({ callId, kind: "npm-script", cwd: root, target: "dev" });
      })
      .catch((error: unknown) => {
        servers.delete(root);
        settle({ success: false, port, stderr: error instanceof Error ? error.message : String(error) });
      });
  });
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
    startDevServer: (root, port) => startProjectServer(root, port),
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
