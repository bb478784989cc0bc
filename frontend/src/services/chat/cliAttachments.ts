// Files attached to a command-line tool's turn. The tool runs as its own
// process with the prompt as one argument, so an attachment is never
// pasted into that text: it is written into the workspace (where the tool
// may read whatever the sandbox lets it) and the prompt names its path.
// The chat's checks decide what may be attached at all.
import { encodeBase64 } from "../../lib/base64";
import { checkAttachment, sizeStr, type AttachmentType } from "./attachments";
import { pathJoin } from "../../lib/paths";

export const CLI_ATTACHMENT_DIR = ".zemra/cli-attachments";

export interface CliAttachment {
  id: string;
  name: string;
  size: number;
  sizeStr: string;
  type: AttachmentType;
  icon: string;
  file: Blob;
}

export interface StagedAttachment {
  name: string;
  // Relative to the workspace root.
  path: string;
}

export interface StageIo {
  createDir(path: string): Promise<void>;
  writeBase64(path: string, data: string): Promise<void>;
}

let counter = 0;

export async function cliAttachment(file: Blob & { name: string }): Promise<CliAttachment> {
  const checked = await checkAttachment(file);
  return { id: `cli_att_${Date.now()}_${++counter}`, name: file.name, size: file.size, sizeStr: sizeStr(file.size), type: checked.type, icon: checked.icon, file };
}

// A name that stays one plain entry of the turn's folder: no separators,
// no leading dots, no control or shell-significant characters.
export function safeFileName(name: string): string {
  const base = String(name ?? "").split(/[\\/]/).pop() ?? "";
  const cleaned = base
    .replace(/[^A-Za-z0-9._-]+/g, "_")
    .replace(/^\.+/, "")
    .slice(-120);
  return cleaned && /[A-Za-z0-9]/.test(cleaned) ? cleaned : "file";
}

// Names taken twice in one turn get "-2", "-3" before the extension.
export function uniqueNames(names: readonly string[]): string[] {
  const used = new Set<string>();
  return names.map((n) => {
    const safe = safeFileName(n);
    let candidate = safe;
    const dot = safe.lastIndexOf(".");
    const stem = dot > 0 ? safe.slice(0, dot) : safe;
    const ext = dot > 0 ? safe.slice(dot) : "";
    for (let i = 2; used.has(candidate.toLowerCase()); i++) candidate = `${stem}-${i}${ext}`;
    used.add(candidate.toLowerCase());
    return candidate;
  });
}

export async function stageCliAttachments(root: string, turn: string, list: readonly CliAttachment[], io: StageIo): Promise<StagedAttachment[]> {
  if (!list.length) return [];
  const folder = `${CLI_ATTACHMENT_DIR}/${String(turn).replace(/[^A-Za-z0-9_-]+/g, "_").slice(0, 64) || "turn"}`;
  await io.createDir(pathJoin(root, folder));
  const names = uniqueNames(list.map((a) => a.name));
  const staged: StagedAttachment[] = [];
  for (let i = 0; i < list.length; i++) {
    const rel = `${folder}/${names[i]}`;
    const bytes = new Uint8Array(await list[i].file.arrayBuffer());
    await io.writeBase64(pathJoin(root, rel), encodeBase64(bytes));
    staged.push({ name: list[i].name, path: rel });
  }
  return staged;
}

// The tab's prompt: the open file, the user's text (or the default when
// only files were given), then where the attached files now are.
export function cliPrompt(text: string, activeFile: string | null | undefined, staged: readonly StagedAttachment[]): string {
  const body = text.trim() || (staged.length ? "Use the attached files." : "");
  const files = staged.length ? `\n\nAttached files (saved in the workspace; read them there):\n${staged.map((s) => `- ${s.path}`).join("\n")}` : "";
  return `${activeFile ? `Currently open file: ${activeFile}\n\n` : ""}${body}${files}`;
}
