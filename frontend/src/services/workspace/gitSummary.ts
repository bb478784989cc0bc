// What the status bar and the explorer show of a git status: the branch,
// the number of changed entries and a mark per path.
import type { GitStatus } from "../../lib/fileFunctions";

export interface GitMarks {
  branch: string;
  changes: number;
  decorations: Record<string, string>;
}

export function summarizeGit(st: Partial<GitStatus>): GitMarks {
  const decorations: Record<string, string> = {};
  const mark = (list: Array<{ path: string }> | undefined, m: string) => {
    for (const e of list ?? []) {
      const path = String(e.path ?? "").replace(/\/+$/, "");
      // A file both staged and changed again shows as changed.
      if (path && (decorations[path] === undefined || m === "M")) decorations[path] = m;
    }
  };
  mark(st.staged, "S");
  mark(st.unstaged, "M");
  mark(st.untracked, "U");
  const changes = (st.staged?.length ?? 0) + (st.unstaged?.length ?? 0) + (st.untracked?.length ?? 0);
  return { branch: String(st.branch ?? ""), changes, decorations };
}
