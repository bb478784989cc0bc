// The files a publishing step may hand to a native command: those a
// download or an edit of this session returned, and those the user picked
// in a file dialog. A path written into a node's settings (an imported flow,
// a model's output) reaches no native command, and cleanup deletes only
// files the steps made.
const issued = new Set<string>();
const picked = new Set<string>();

export const PATH_REFUSED = "This step only uses files that an earlier step downloaded or edited, or that you picked with the file dialog.";

export function rememberIssuedPath(path: unknown): string {
  const p = typeof path === "string" ? path : "";
  if (p) issued.add(p);
  return p;
}

// For the file dialog of the node inspector: the user chose this file.
export function allowPickedPath(path: string): void {
  if (path.startsWith("/")) picked.add(path);
}

export function usablePath(path: unknown): string {
  const p = typeof path === "string" ? path.trim() : "";
  if (!p) return "";
  if (issued.has(p) || picked.has(p)) return p;
  throw new Error(PATH_REFUSED);
}

// The paths among `paths` that a step made; each is forgotten once handed
// to cleanup.
export function cleanupPaths(paths: unknown[]): string[] {
  const out: string[] = [];
  for (const raw of paths) {
    const p = typeof raw === "string" ? raw.trim() : "";
    if (p && issued.has(p) && !out.includes(p)) {
      out.push(p);
      issued.delete(p);
    }
  }
  return out;
}

export function resetPathsForTests(): void {
  issued.clear();
  picked.clear();
}
