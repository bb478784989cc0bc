// Living documents: Markdown files that declare "# MAGIC DOC: <title>" are
// rewritten by the model after a run, and only kept when the rewrite still
// declares itself.
import { isWithin, normalizeLexical } from "../../lib/paths";
import { messageText, nativeMemoryFs, rootOf, type MemoryFs, type MessageLike, type TextCaller } from "./workspaceFiles";

const HEADER = /^# MAGIC DOC: (.+?)\s*$/m;
const AUDIT_REPORT = "AUDIT_REPORT.md";

export interface TrackedDoc {
  path: string;
  title: string;
}

export function magicTitle(content: string): string | null {
  return HEADER.exec(String(content ?? ""))?.[1] ?? null;
}

export class ZemMagicDocs {
  readonly root: string;
  private readonly tracked = new Map<string, TrackedDoc>();

  constructor(
    workspacePath: string,
    private readonly caller: TextCaller,
    private readonly fs: MemoryFs = nativeMemoryFs,
  ) {
    this.root = rootOf(workspacePath);
  }

  private inside(path: string): string | null {
    const p = normalizeLexical(String(path ?? "").replace(/\\/g, "/"));
    return this.root && isWithin(this.root, p) && p !== this.root ? p : null;
  }

  detectAndTrack(path: string, content: string): TrackedDoc | null {
    const p = this.inside(path);
    if (!p || !/\.md$/i.test(p)) return null;
    const title = magicTitle(content);
    if (!title) {
      this.tracked.delete(p);
      return null;
    }
    const doc = { path: p, title };
    this.tracked.set(p, doc);
    return doc;
  }

  getTrackedDocs(): TrackedDoc[] {
    return [...this.tracked.values()];
  }

  // Answers the documents rewritten.
  async updateAll(messages: MessageLike[]): Promise<string[]> {
    if (!this.root) return [];
    const audit = `${this.root}/${AUDIT_REPORT}`;
    try {
      this.detectAndTrack(audit, await this.fs.readFile(audit));
    } catch {
      // No audit report.
    }
    const recent = (messages ?? [])
      .filter((m) => m.role === "user" || m.role === "assistant")
      .slice(-20)
      .map((m) => messageText(m, 240))
      .join("\n");
    const written: string[] = [];
    for (const doc of this.getTrackedDocs()) {
      try {
        const current = (await this.fs.readFile(doc.path)).slice(0, 12_000);
        if (magicTitle(current) !== doc.title) {
          this.detectAndTrack(doc.path, current);
          continue;
        }
        const reply = await this.caller(
          [
            `Update this living document so it reflects the conversation below. Keep the first line "# MAGIC DOC: ${doc.title}" exactly.`,
            "Answer with the whole document in Markdown and nothing else.",
            "",
            "--- Document ---",
            current,
            "--- Conversation ---",
            recent,
          ].join("\n"),
          { maxTokens: 2000 },
        );
        const text = String(reply ?? "").trim();
        if (magicTitle(text) !== doc.title) continue;
        await this.fs.writeFile(doc.path, `${text}\n`);
        written.push(doc.path);
      } catch {
        // A document that cannot be read or written waits for the next run.
      }
    }
    return written;
  }
}
