// Notes the agent keeps in the workspace's ".zemra/memory" folder, aged so an
// old note is read with suspicion, and a prompt section of the youngest.
import { redactSecrets } from "../../lib/redact";
import { ensureDir, messageText, nativeMemoryFs, rootOf, type MemoryFs, type MessageLike, type TextCaller } from "./workspaceFiles";

// Inside the workspace's own folder, which the workspace keeps out of git.
export const MEMORY_FOLDER = ".zemra/memory";
const MAX_ENTRIES = 50;
const STALE_DAYS = 7;
const DAY_MS = 86_400_000;

export interface MemoryNote {
  name: string;
  path: string;
  content: string;
  ageDays: number;
  age: string;
  stale: boolean;
  size: number;
  // Present when the note is older than a day.
  note: string;
}

export function memoryKey(key: string): string {
  const k = String(key ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-|-$/g, "");
  return k || "note";
}

export function ageText(days: number): string {
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  return `${days} days ago`;
}

export function verificationNote(days: number): string {
  return days > 1 ? `This memory is ${days} days old. Verify it against current files before relying on it.` : "";
}

export class ZemMemory {
  readonly root: string;
  readonly folder: string;
  private notes: MemoryNote[] = [];

  constructor(
    workspacePath: string,
    private readonly fs: MemoryFs = nativeMemoryFs,
    private readonly now: () => number = Date.now,
  ) {
    this.root = rootOf(workspacePath);
    this.folder = `${this.root}/${MEMORY_FOLDER}`;
  }

  async load(): Promise<MemoryNote[]> {
    if (!this.root) return (this.notes = []);
    let entries;
    try {
      entries = (await this.fs.readDir(this.folder)).slice(0, MAX_ENTRIES);
    } catch {
      return (this.notes = []);
    }
    const notes: MemoryNote[] = [];
    for (const e of entries) {
      if (e.is_dir || !e.name.toLowerCase().endsWith(".md")) continue;
      let content: string;
      try {
        content = await this.fs.readFile(e.path);
      } catch {
        continue;
      }
      const stamp = /(?:^|\D)(\d{13})(?:\D|$)/.exec(e.name);
      const savedAt = stamp ? Number(stamp[1]) : e.modified || this.now();
      const ageDays = Math.max(0, Math.floor((this.now() - savedAt) / DAY_MS));
      notes.push({
        name: e.name.replace(/\.md$/i, ""),
        path: e.path,
        content,
        ageDays,
        age: ageText(ageDays),
        stale: ageDays > STALE_DAYS,
        size: content.length,
        note: verificationNote(ageDays),
      });
    }
    this.notes = notes.sort((a, b) => a.ageDays - b.ageDays);
    return this.notes;
  }

  // Writes "<ms>_<key>.md"; answers the path. Secrets are never written.
  async save(key: string, content: string): Promise<string> {
    if (!this.root) throw new Error("Open a workspace folder before saving memories.");
    const k = memoryKey(key);
    const at = this.now();
    const path = `${this.folder}/${at}_${k}.md`;
    await ensureDir(this.fs, this.folder);
    await this.fs.writeFile(path, `# ${k}\nSaved: ${new Date(at).toISOString()}\n\n${redactSecrets(String(content ?? ""))}`);
    await this.load();
    return path;
  }

  // Durable facts of a finished run, as the model judges them; "NONE" saves
  // nothing.
  async autoExtract(messages: MessageLike[], caller: TextCaller): Promise<string | null> {
    if (!Array.isArray(messages) || messages.length < 3) return null;
    const transcript = messages.slice(-10).map((m) => messageText(m, 240)).join("\n");
    const prompt = [
      "From this coding conversation, keep only durable facts worth remembering for later work on this project",
      "(decisions, conventions, preferences, where things live). Write each as \"## <title>\" followed by 1-3 sentences.",
      "If nothing is worth keeping, answer exactly NONE.",
      "",
      transcript,
    ].join("\n");
    const reply = String((await caller(prompt, { maxTokens: 400 })) ?? "").trim();
    if (!reply || reply === "NONE") return null;
    return this.save("auto-extract", reply);
  }

  toPromptSection(): string {
    const youngest = this.notes.slice(0, 5);
    if (!youngest.length) return "";
    const parts = youngest.map((n) => [`### ${n.name} (${n.age})`, n.note, n.content.slice(0, 600)].filter(Boolean).join("\n"));
    return `## Saved Memories\n${parts.join("\n---\n")}`;
  }

  list(): Array<{ name: string; age: string; stale: boolean; size: number }> {
    return this.notes.map(({ name, age, stale, size }) => ({ name, age, stale, size }));
  }
}
