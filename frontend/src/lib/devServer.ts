// The development server of a project: "npm run dev" through the native dev
// runner (the host lets a page start no program of its own), on the port the
// project's configuration names, settled by the first local address it
// prints.
import { guardRoot } from "./guards";
import { outputLines } from "./events";
import { listen as hostListen } from "./host";
import { listenUntilStopped } from "./listenUntilStopped";
import { devRunner } from "./nativeCommands";
import { isDesktop } from "./runMode";

export interface DevServerResult {
  success: boolean;
  port: number;
  url?: string;
  stderr?: string;
  reused?: boolean;
  simulated?: boolean;
  command?: string;
  args?: string[];
}

interface Running {
  root: string;
  callId: string;
}

const servers = new Map<number, Running>();
const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;
const LOCAL_URL = /https?:\/\/(?:localhost|127\.0\.0\.1):(\d+)[^\s]*/;

export function firstLocalUrl(output: string): { url: string; port: number } | null {
  const hit = LOCAL_URL.exec(output.replace(ANSI, ""));
  return hit ? { url: hit[0], port: Number(hit[1]) } : null;
}

export async function startDevServer(
  root: string,
  { port = 5173 }: { port?: number } = {},
  settleAfterMs = 12_000,
): Promise<DevServerResult> {
  const base = { command: "npm run dev", args: ["run", "dev"] };
  if (!root) return { success: false, port, stderr: "Project path is required", ...base };
  if (!isDesktop) {
    return {
      success: false,
      port,
      simulated: true,
      stderr: "Starting a development server needs the Zemora desktop app.",
      ...base,
    };
  }
  guardRoot(root, "start preview server");
  const running = servers.get(port);
  if (running && running.root === root) return { success: true, port, reused: true, ...base };
  if (running) {
    await devRunner.cancel({ callId: running.callId }).catch(() => {});
    servers.delete(port);
  }

  const callId = `dev-server-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  servers.set(port, { root, callId });
  const chunks: string[] = [];
  return new Promise<DevServerResult>((resolve) => {
    let settled = false;
    const settle = (result: DevServerResult) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (result.success && result.port !== port) {
        servers.delete(port);
        servers.set(result.port, { root, callId });
      }
      if (!result.success) servers.delete(port);
      output.stop();
      done.stop();
      resolve(result);
    };
    const timer = setTimeout(() => settle({ success: true, port, ...base }), settleAfterMs);
    const mine = (payload: { callId?: string } | undefined) => payload?.callId === callId;
    // Without the listeners the wait still settles the start.
    const output = listenUntilStopped<{ payload: { callId?: string; text?: string; line?: string } }>(
      (deliver) => hostListen("dev-runner-output", deliver),
      ({ payload }) => {
        if (!mine(payload)) return;
        for (const line of outputLines(payload)) {
          chunks.push(line);
          if (chunks.length > 30) chunks.shift();
          const found = firstLocalUrl(line);
          if (found) return settle({ success: true, port: found.port, url: found.url, ...base });
        }
      },
    );
    const done = listenUntilStopped<{ payload: { callId?: string } }>(
      (deliver) => hostListen("dev-runner-done", deliver),
      ({ payload }) => {
        if (!mine(payload)) return;
        settle({ success: false, port, stderr: chunks.join("\n") || "Dev server exited before reporting a preview URL", ...base });
      },
    );
    // The listeners are in place before the server can print anything.
    void Promise.all([output.ready, done.ready])
      .then(() => (settled ? undefined : devRunner.run({ callId, kind: "npm-script", cwd: root, target: "dev" })))
      .catch((error: unknown) => settle({ success: false, port, stderr: error instanceof Error ? error.message : String(error), ...base }));
  });
}
