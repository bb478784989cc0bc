// The files a workspace health scan reads: source and manifest files under
// the workspace, breadth first, without dependency, build or tool folders.
// Reading only; a folder or file that cannot be read is left out.
import { readDir, readFile } from "../../lib/fileFunctions";
import { isHidden } from "../../lib/paths";
import { WorkspaceHealth, type HealthReport } from "./health";
import { healthResults, healthSignals } from "./healthResults";

export const HEALTH_SCAN_MAX_FILES = 400;
export const HEALTH_SCAN_MAX_BYTES = 256_000;
const SKIP = new Set(["node_modules", ".git", "dist", "build", "out", "target", ".zemra", ".venv", "venv", "__pycache__", "coverage", ".next", ".cache"]);
const CODE = /\.(?:[cm]?[jt]sx?|json|py|rs|go|vue|svelte|css)$/i;

export interface HealthIo {
  readDir(path: string): Promise<Array<{ name: string; is_dir?: boolean; isDir?: boolean }>>;
  readFile(path: string): Promise<string>;
}

export async function collectHealthFiles(root: string, io: HealthIo, max = HEALTH_SCAN_MAX_FILES): Promise<Array<{ path: string; content: string }>> {
  const base = String(root ?? "").replace(/\/+$/, "");
  if (!base) return [];
  const out: Array<{ path: string; content: string }> = [];
  const queue = [base];
  while (queue.length && out.length < max) {
    const dir = queue.shift()!;
    let entries: Awaited<ReturnType<HealthIo["readDir"]>>;
    try {
      entries = await io.readDir(dir);
    } catch {
      continue;
    }
    for (const e of [...entries].sort((a, b) => a.name.localeCompare(b.name))) {
      if (out.length >= max) break;
      const name = String(e.name ?? "");
      if (!name || name.includes("/") || name === "." || name === "..") continue;
      const path = `${dir}/${name}`;
      if (e.is_dir || e.isDir) {
        if (!SKIP.has(name) && !isHidden(name)) queue.push(path);
        continue;
      }
      if (!CODE.test(name) || /(?:^|\/)\.env(?:\.|$)/.test(name)) continue;
      try {
        const content = await io.readFile(path);
        if (content.length <= HEALTH_SCAN_MAX_BYTES) out.push({ path, content });
      } catch {
        // An unreadable file is left out of the scan.
      }
    }
  }
  return out;
}

// The open workspace's files, read through the file commands.
export const workspaceHealthIo: HealthIo = { readDir: (path) => readDir(path), readFile };

// One scan of a workspace: its files collected, then checked with the
// workspace's current run and test results.
export async function scanWorkspaceHealth(root: string, io: HealthIo = workspaceHealthIo, signals: ReturnType<typeof healthSignals> = healthSignals(healthResults.current(root))): Promise<HealthReport> {
  return new WorkspaceHealth().scan({ files: await collectHealthFiles(root, io), ...signals });
}
