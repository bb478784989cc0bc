// Dream consolidation: the model folds the workspace's notes and recent
// conversations into one note of durable memory, preferences and risks.
import { readText, writeText } from "../../lib/storage";
import { ZemSession } from "../session/conversations";
import { MEMORY_FOLDER } from "./zemMemory";
import { ensureDir, messageText, nativeMemoryFs, rootOf, type MemoryFs, type TextCaller } from "./workspaceFiles";

// Six hours.
export const DREAM_INTERVAL_MS = 21_600_000;
const SOURCE_LIMIT = 24_000;

export function dreamKey(workspacePath: string): string {
  return `zem-autodream-last:${rootOf(workspacePath).toLowerCase() || "default"}`;
}

async function readFolder(fs: MemoryFs, folder: string, max: number): Promise<string[]> {
  let entries;
  try {
    entries = await fs.readDir(folder);
  } catch {
    return [];
  }
  const out: string[] = [];
  for (const e of entries.filter((x) => !x.is_dir && /\.(md|json)$/i.test(x.name)).slice(0, max)) {
    try {
      out.push(`### ${e.name}\n${await fs.readFile(e.path)}`);
    } catch {
      // Unreadable: left out.
    }
  }
  return out;
}

export async function runDreamConsolidation(
  workspacePath: string,
  caller: TextCaller,
  fs: MemoryFs = nativeMemoryFs,
  now: () => number = Date.now,
): Promise<string> {
  const root = rootOf(workspacePath);
  if (!root) throw new Error("Open a workspace folder before running /dream.");
  const notes = await readFolder(fs, `${root}/${MEMORY_FOLDER}`, 40);
  const sessionFiles = await readFolder(fs, `${root}/.zem-sessions`, 20);
  const chats = ZemSession.list()
    .slice(0, 10)
    .map((s) => `### ${s.name}\n${(s.messages ?? []).slice(-12).map((m) => messageText(m, 400)).join("\n")}`);
  const source = [...notes, ...sessionFiles, ...chats].join("\n\n").slice(0, SOURCE_LIMIT);
  const answer = String(
    (await caller(
      [
        "Consolidate the project memory below into Markdown with exactly these sections:",
        "## Durable Project Memory", "## User Preferences", "## Current Risks / Follow-ups",
        "Keep facts that still matter; drop what is outdated or duplicated.",
        "",
        source || "(no saved memory yet)",
      ].join("\n"),
      { maxTokens: 1500 },
    )) ?? "",
  ).trim();
  if (!answer) throw new Error("Dream consolidation returned empty output.");
  const at = now();
  const folder = `${root}/${MEMORY_FOLDER}`;
  const path = `${folder}/${at}_dream-consolidation.md`;
  await ensureDir(fs, folder);
  await fs.writeFile(path, `# Dream Consolidation\nSaved: ${new Date(at).toISOString()}\n\n${answer}`);
  return path;
}

// At most once per interval per workspace; the time is marked before the run
// starts so two windows finishing at once do not both dream.
export class ZemAutoDream {
  private readonly minIntervalMs: number;
  constructor(
    private readonly workspacePath: string,
    private readonly caller: TextCaller,
    opts: { minIntervalMs?: number; fs?: MemoryFs; now?: () => number } = {},
  ) {
    this.minIntervalMs = opts.minIntervalMs ?? DREAM_INTERVAL_MS;
    this.fs = opts.fs ?? nativeMemoryFs;
    this.now = opts.now ?? Date.now;
  }
  private readonly fs: MemoryFs;
  private readonly now: () => number;

  // Answers the background run when one started, else null.
  maybeConsolidate(): Promise<string | null> | null {
    if (!rootOf(this.workspacePath)) return null;
    const key = dreamKey(this.workspacePath);
    const last = Number(readText(key) ?? 0);
    const now = this.now();
    if (Number.isFinite(last) && last > 0 && now - last < this.minIntervalMs) return null;
    writeText(key, String(now));
    return runDreamConsolidation(this.workspacePath, this.caller, this.fs, this.now).catch((e) => {
      console.warn(`Automatic dream skipped: ${e instanceof Error ? e.message : String(e)}`);
      return null;
    });
  }
}
