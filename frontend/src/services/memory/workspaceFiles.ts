// The file commands the workspace memories use, as one seam for tests.
import type { FsEntry } from "../../lib/entries";
import * as files from "../../lib/fileFunctions";

export interface MemoryFs {
  readDir(path: string): Promise<FsEntry[]>;
  readFile(path: string): Promise<string>;
  writeFile(path: string, content: string): Promise<void>;
  createDir(path: string): Promise<void>;
}

export const nativeMemoryFs: MemoryFs = {
  readDir: (p) => files.readDir(p, true),
  readFile: (p) => files.readFile(p),
  writeFile: (p, c) => files.writeFile(p, c),
  createDir: (p) => files.createDir(p),
};

// A one-shot model call: the prompt in, the reply text out.
export type TextCaller = (prompt: string, options?: { maxTokens?: number }) => Promise<string>;

export function rootOf(workspacePath: string): string {
  return String(workspacePath ?? "").replace(/\\/g, "/").replace(/\/+$/, "");
}

export async function ensureDir(fs: MemoryFs, path: string): Promise<void> {
  try {
    await fs.createDir(path);
  } catch (e) {
    // Already there is fine; anything else shows when the write fails.
    void e;
  }
}

export interface MessageLike {
  role?: string;
  content?: unknown;
}

export function messageText(m: MessageLike, max: number): string {
  const text = typeof m.content === "string" ? m.content : JSON.stringify(m.content ?? "");
  return `${m.role ?? "user"}: ${text.slice(0, max)}`;
}
