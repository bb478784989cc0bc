// Whether a file that a piece of work says it produced is really on disk:
// its size as the file layer reports it. A file that is not there (or is a
// folder) has no size; any other failure is thrown, so the caller can tell
// "missing" from "could not look".
import { fsInvoke } from "../../lib/fsRouting";

const NOT_THERE = /^(?:not found|no such file)|\bENOENT\b/i;

export async function fileSizeOnDisk(path: string): Promise<number | null> {
  const target = String(path ?? "").trim();
  if (!target) return null;
  let meta: { size?: unknown; is_dir?: unknown } | null;
  try {
    meta = await fsInvoke<{ size?: unknown; is_dir?: unknown } | null>("get_metadata", { path: target });
  } catch (error) {
    if (NOT_THERE.test(error instanceof Error ? error.message : String(error))) return null;
    throw error;
  }
  if (!meta || meta.is_dir === true || typeof meta.size !== "number" || !Number.isFinite(meta.size)) return null;
  return meta.size;
}
