// The account service's remote runner: upload files, install, test, build
// and run commands in a remote sandbox with the user's bearer token. Its
// address is a setting (under the product API's base).
import { apiBase } from "../../lib/config";
import { errorText } from "../../lib/invoke";
import { NO_API_BASE } from "../../lib/productApi";

export const RUNNER_TIMEOUT_MS = 120_000;

// "" while no account server is set: nothing is sent then.
export function runnerBase(): string {
  const base = apiBase();
  return base ? `${base}/runner` : "";
}

async function call(base: string, token: string, method: string, path: string, body?: unknown, timeoutMs = RUNNER_TIMEOUT_MS): Promise<Record<string, unknown>> {
  if (!base) throw new Error(NO_API_BASE);
  if (!token) throw new Error("Sign in to use the cloud runner.");
  let response: Response;
  try {
    response = await fetch(`${base}${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (error) {
    throw new Error(`Cloud runner unreachable: ${errorText(error)}`);
  }
  const data = (await response.json().catch(() => ({}))) as Record<string, unknown>;
  if (!response.ok) throw new Error(String(data.error || `Cloud runner request failed (${response.status})`));
  return data;
}

export class CloudRunner {
  constructor(
    private readonly token: string,
    private readonly base: () => string = runnerBase,
  ) {}

  checkStatus(timeoutMs = 10_000) {
    return call(this.base(), this.token, "GET", "/status", undefined, timeoutMs);
  }

  async uploadFiles(files: Array<{ path: string; content: string }>) {
    try {
      const r = await call(this.base(), this.token, "POST", "/upload", { files });
      return { fileCount: Number(r.fileCount ?? files.length), usedMB: Number(r.usedMB ?? 0) };
    } catch (error) {
      throw new Error(`Upload failed: ${errorText(error)}`);
    }
  }

  npmInstall() {
    return call(this.base(), this.token, "POST", "/npm-install", {});
  }

  npmTest() {
    return call(this.base(), this.token, "POST", "/npm-test", {});
  }

  npmBuild() {
    return call(this.base(), this.token, "POST", "/npm-build", {});
  }

  exec(command: string) {
    return call(this.base(), this.token, "POST", "/exec", { command });
  }

  cleanup() {
    return call(this.base(), this.token, "DELETE", "/cleanup");
  }

  // Upload, install, test, build: progress in five steps; a failed install
  // stops the run.
  async runFullRudo(files: Array<{ path: string; content: string }>, options: { skipTest?: boolean; skipBuild?: boolean; onProgress?: (step: number, label: string) => void } = {}) {
    const progress = (n: number, label: string) => options.onProgress?.(n, label);
    progress(1, "Uploading files");
    const upload = await this.uploadFiles(files);
    progress(2, "Installing dependencies");
    const install = await this.npmInstall();
    if (install.success !== true) return { success: false, stage: "install", upload, install };
    progress(3, options.skipTest ? "Tests skipped" : "Running tests");
    const test = options.skipTest ? null : await this.npmTest();
    progress(4, options.skipBuild ? "Build skipped" : "Building");
    const build = options.skipBuild ? null : await this.npmBuild();
    progress(5, "Done");
    const success = (test ? test.passed === true : true) && (build ? build.success === true : true);
    return { success, stage: success ? "done" : test && test.passed !== true ? "test" : "build", upload, install, test, build };
  }
}

const runners = new Map<string, CloudRunner>();

export function getCloudRunner(token: string): CloudRunner {
  let r = runners.get(token);
  if (!r) {
    r = new CloudRunner(token);
    runners.set(token, r);
  }
  return r;
}
