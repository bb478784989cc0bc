// The development server of a project: "npm run dev" through the host's
// scoped shell, settled by the first local address it prints.
import { guardRoot } from "./guards";
import { invoke as hostInvoke, listen as hostListen } from "./host";
import { listenUntilStopped } from "./listenUntilStopped";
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
  pid: number;
}

const servers = new Map<number, Running>();
const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;
const LOCAL_URL = /https?:\/\/(?:localhost|127\.0\.0\.1):(\d+)[^\s]*/;

// The scope names "npm" for the Windows program; elsewhere "run-npm" is npm.
function scopedNpm(): string {
  const platform = typeof navigator !== "undefined" ? navigator.platform || "" : "";
  return /^Win/i.test(platform) ? "npm" : "run-npm";
}

export function firstLocalUrl(output: string): { url: string; port: number } | null {
  const hit = LOCAL_URL.exec(output.replace(ANSI, ""));
  return hit ? { url: hit[0], port: Number(hit[1]) } : null;
}

export async function startDevServer(
  root: string,
  { port = 5173, host = "localhost" }: { port?: number; host?: string } = {},
  settleAfterMs = 12_000,
): Promise<DevServerResult> {
  const args = ["run", "dev", "--", "--port", String(port), "--host", host];
  const base = { command: "npm run dev", args };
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
    await hostInvoke("plugin:shell|kill", { pid: running.pid }).catch(() => {});
    servers.delete(port);
  }

  const pid = await hostInvoke<number>("plugin:shell|spawn", {
    program: scopedNpm(),
    args,
    options: { cwd: root, encoding: "utf-8" },
  });
  servers.set(port, { root, pid });
  const chunks: string[] = [];
  return new Promise<DevServerResult>((resolve) => {
    let settled = false;
    const settle = (result: DevServerResult) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (result.success && result.port !== port) {
        servers.delete(port);
        servers.set(result.port, { root, pid });
      }
      if (!result.success) servers.delete(port);
      output.stop();
      resolve(result);
    };
    const timer = setTimeout(() => settle({ success: true, port, ...base }), settleAfterMs);
    // Without the listener the wait still settles the start.
    const output = listenUntilStopped<{ payload: { event: string; payload: unknown } }>(
      (deliver) => hostListen<{ event: string; payload: unknown }>(`shell://child/${pid}`, deliver),
      ({ payload }) => {
        if (payload.event === "Stdout" || payload.event === "Stderr") {
          chunks.push(String(payload.payload));
          if (chunks.length > 30) chunks.shift();
          const found = firstLocalUrl(String(payload.payload));
          if (found) settle({ success: true, port: found.port, url: found.url, ...base });
        } else if (payload.event === "Terminated") {
          settle({
            success: false,
            port,
            stderr: chunks.join("\n") || "Dev server exited before reporting a preview URL",
            ...base,
          });
        }
      },
    );
  });
}
