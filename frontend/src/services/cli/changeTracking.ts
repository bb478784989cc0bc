// Which workspace files a turn changed, so the user can review, undo and
// redo them. The pre-turn copy of a file is what it held before the turn,
// the user's own uncommitted edits included: Begin reads every file git
// lists as changed, and every other file when the turn first touches it.
// Finish compares content, not just status letters (a file that was
// already modified keeps its letter when the tool edits it again). Undo
// writes the pre-turn copy back; git restores only files that were clean.
import { createUnifiedDiff } from "../../lib/unifiedDiff";
import { errorText } from "../../lib/invoke";
import { isWithin, normalizeLexical, resolveIn } from "../../lib/paths";
import type { GitStatus } from "../../lib/fileFunctions";

export type ReviewState = "pending" | "kept" | "undone";

export interface ChangeRecord {
  path: string;
  status: string;
  reviewState: ReviewState;
  diff?: string;
  error?: string;
}

export interface TrackerIo {
  readFile(path: string): Promise<string>;
  writeFile(path: string, content: string): Promise<void>;
  gitStatus(root: string): Promise<GitStatus>;
  gitDiff(root: string, path: string): Promise<string>;
  // Puts a clean file back to its committed content.
  gitRestore(root: string, path: string): Promise<unknown>;
  // Keeps the pre-turn copy in the workspace's file history as well.
  snapshot?(absolutePath: string, key: string): Promise<unknown>;
}

const ABSENT = Symbol("absent");
type Copy = string | typeof ABSENT;

function statusMap(s: GitStatus): Map<string, string> {
  const m = new Map<string, string>();
  for (const list of [s.staged, s.unstaged, s.untracked, s.conflicts ?? []]) for (const e of list ?? []) m.set(e.path, `${m.get(e.path) ?? ""}${e.status}`);
  return m;
}

export class CliChangeTracker {
  private git = false;
  private before = new Map<string, string>();
  private copies = new Map<string, Copy>();
  private redo = new Map<string, string>();
  private records: ChangeRecord[] = [];
  private turn = 0;

  constructor(
    private readonly root: string,
    private readonly io: TrackerIo,
    private readonly onChange: (records: ChangeRecord[]) => void = () => undefined,
  ) {}

  get changes(): ChangeRecord[] {
    return this.records;
  }

  get gitAvailable(): boolean {
    return this.git;
  }

  private abs(rel: string): string {
    return normalizeLexical(resolveIn(this.root, rel.replace(/\\/g, "/")));
  }

  private rel(path: string): string | null {
    const a = this.abs(path);
    if (!isWithin(this.root, a) || a === this.root) return null;
    return a.slice(this.root.replace(/\/+$/, "").length + 1);
  }

  private publish() {
    this.records = [...this.records];
    this.onChange(this.records);
  }

  private async copyOf(rel: string): Promise<Copy> {
    try {
      return await this.io.readFile(this.abs(rel));
    } catch {
      return ABSENT;
    }
  }

  async begin(): Promise<void> {
    this.turn += 1;
    this.before = new Map();
    this.copies = new Map();
    try {
      this.before = statusMap(await this.io.gitStatus(this.root));
      this.git = true;
    } catch {
      this.git = false;
    }
    // The user's uncommitted work is kept before the tool can touch it.
    for (const rel of this.before.keys()) await this.touch(rel);
  }

  // A step of the turn named this file: its first mention keeps its copy.
  async touch(path: string): Promise<void> {
    const rel = this.rel(path);
    if (!rel || rel.startsWith(".zemra/") || this.copies.has(rel)) return;
    this.copies.set(rel, ABSENT);
    const copy = await this.copyOf(rel);
    this.copies.set(rel, copy);
    if (copy !== ABSENT) await this.io.snapshot?.(this.abs(rel), `cli_review_${this.turn}_${this.copies.size}`)?.catch(() => undefined);
  }

  private add(rec: ChangeRecord) {
    if (this.records.some((r) => r.path === rec.path && r.reviewState === "pending")) return;
    this.records = [...this.records.filter((r) => r.path !== rec.path), rec];
  }

  async finish(): Promise<ChangeRecord[]> {
    if (this.git) {
      let after = new Map<string, string>();
      try {
        after = statusMap(await this.io.gitStatus(this.root));
      } catch {
        after = new Map();
      }
      for (const [rel, status] of after) {
        if (this.before.get(rel) !== status) this.add({ path: rel, status, reviewState: "pending" });
      }
      // Files already changed before the turn keep their letter; their
      // content tells whether the tool changed them.
      for (const [rel, copy] of this.copies) {
        if (this.records.some((r) => r.path === rel && r.reviewState === "pending")) continue;
        const now = await this.copyOf(rel);
        if (now !== copy) this.add({ path: rel, status: after.get(rel) ?? "modified", reviewState: "pending" });
      }
    } else {
      for (const [rel, copy] of this.copies) {
        const now = await this.copyOf(rel);
        if (now === copy) continue;
        const diff = createUnifiedDiff(copy === ABSENT ? "" : copy, now === ABSENT ? "" : now, rel);
        this.add({ path: rel, status: "modified", reviewState: "pending", diff });
      }
    }
    this.publish();
    return this.records;
  }

  async diffOf(rel: string): Promise<string> {
    const rec = this.records.find((r) => r.path === rel);
    if (rec?.diff) return rec.diff;
    if (!this.git) return "No diff available for this file.";
    const copy = this.copies.get(rel);
    if (copy !== undefined && copy !== ABSENT && this.before.has(rel)) {
      // Against the pre-turn copy: git would also show the user's own edits.
      const now = await this.copyOf(rel);
      return createUnifiedDiff(copy, now === ABSENT ? "" : now, rel);
    }
    const d = await this.io.gitDiff(this.root, rel);
    return d || "No diff output (file may be new/untracked).";
  }

  private set(rel: string, patch: Partial<ChangeRecord>) {
    this.records = this.records.map((r) => (r.path === rel ? { ...r, ...patch } : r));
    this.publish();
  }

  keep(rel: string): void {
    this.set(rel, { reviewState: "kept", error: undefined });
  }

  async undo(rel: string): Promise<void> {
    try {
      const now = await this.copyOf(rel);
      const copy = this.copies.get(rel);
      const status = this.records.find((r) => r.path === rel)?.status ?? "";
      if (typeof copy === "string") await this.io.writeFile(this.abs(rel), copy);
      else if (this.git && !this.before.has(rel) && !status.includes("?") && copy === undefined) await this.io.gitRestore(this.root, rel);
      else throw new Error("The tool created this file; there is no earlier version to restore (delete it yourself if you do not want it).");
      if (now !== ABSENT) this.redo.set(rel, now);
      this.set(rel, { reviewState: "undone", error: undefined });
    } catch (error) {
      this.set(rel, { reviewState: "pending", error: errorText(error) });
    }
  }

  async redoChange(rel: string): Promise<void> {
    const content = this.redo.get(rel);
    if (content === undefined) return this.set(rel, { error: "Nothing to redo for this file." });
    try {
      await this.io.writeFile(this.abs(rel), content);
      this.set(rel, { reviewState: "kept", error: undefined });
    } catch (error) {
      this.set(rel, { error: errorText(error) });
    }
  }

  dismissAll(): void {
    this.records = [];
    this.publish();
  }
}
