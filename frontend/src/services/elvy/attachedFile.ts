// A file attached to a typed message in the popup chat: its first part goes
// to the companion as a fenced block, and the chat shows a short reference.
import { MAX_FILE_BYTES } from "../chat/attachments";

export const ATTACHED_CHARS = 8_000;

export interface AttachedFile {
  name: string;
  type: string;
  size: number;
  text: () => Promise<string>;
  slice?: (start: number, end: number) => { arrayBuffer: () => Promise<ArrayBuffer> };
}

export interface AttachedBlock {
  // What the companion receives after the typed text.
  block: string;
  // "{name} ({KB} KB, {lines} lines)", shown in the chat.
  reference: string;
}

export function attachedBlock(name: string, type: string, size: number, text: string): AttachedBlock {
  const kb = size <= 0 ? 0 : Math.max(1, Math.round(size / 1024));
  const lines = text === "" ? 0 : text.split(/\r\n|\r|\n/).length;
  // A fence longer than any run of backticks in the text keeps the file from
  // closing the block early.
  const longest = Math.max(0, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = "`".repeat(Math.max(3, longest + 1));
  const shown = text.slice(0, ATTACHED_CHARS);
  return {
    block: `[Attached File: ${name} (${type || "unknown type"})]:\n${fence}\n${shown}\n${fence}`,
    reference: `${name} (${kb} KB, ${lines} lines)`,
  };
}

// Reads a chosen file; refuses what is too large or not text, in words the
// chat can show.
export async function readAttachedFile(file: AttachedFile): Promise<AttachedBlock> {
  if (file.size > MAX_FILE_BYTES) throw new Error(`${file.name} is larger than ${MAX_FILE_BYTES / 1_048_576} MB and was not attached.`);
  if (file.slice) {
    const head = new Uint8Array(await file.slice(0, 8_192).arrayBuffer());
    if (head.includes(0)) throw new Error(`${file.name} is not a text file and was not attached.`);
  }
  return attachedBlock(file.name, file.type, file.size, await file.text());
}
