// The files a tab's turn changed, on the real workspace: git when the
// folder is a repository, the pre-turn copies always, and the workspace's
// file history for a copy that survives the page.
import { useCallback, useMemo, useRef, useState } from "react";
import { gitDiff, gitDiscardFile, gitStatus, readFile, writeFile } from "../../lib/fileFunctions";
import { CliChangeTracker, type ChangeRecord } from "../../services/cli/changeTracking";
import { ZemFileHistory } from "../../services/session/fileHistory";

export function useCliChangeTracking(workspaceRoot: string | null) {
  const [changes, setChanges] = useState<ChangeRecord[]>([]);
  const [diffs, setDiffs] = useState<Record<string, string>>({});
  const session = useRef(`cli_review_${Date.now()}`);
  const tracker = useMemo(() => {
    if (!workspaceRoot) return null;
    const history = new ZemFileHistory(session.current, workspaceRoot);
    return new CliChangeTracker(
      workspaceRoot,
      {
        readFile,
        writeFile,
        gitStatus,
        gitDiff: (root, path) => gitDiff(root, path),
        gitRestore: gitDiscardFile,
        snapshot: (path, key) => history.snapshotFile(path, key),
      },
      setChanges,
    );
  }, [workspaceRoot]);

  const begin = useCallback(async () => {
    setDiffs({});
    await tracker?.begin();
  }, [tracker]);
  const touch = useCallback((path: string) => tracker?.touch(path), [tracker]);
  const finish = useCallback(async () => {
    await tracker?.finish();
  }, [tracker]);
  const toggleDiff = useCallback(
    async (path: string) => {
      if (diffs[path] !== undefined) {
        const { [path]: _gone, ...rest } = diffs;
        return setDiffs(rest);
      }
      let text: string;
      try {
        text = (await tracker?.diffOf(path)) ?? "No diff available for this file.";
      } catch (e) {
        text = `Error: ${e instanceof Error ? e.message : String(e)}`;
      }
      setDiffs((d) => ({ ...d, [path]: text }));
    },
    [tracker, diffs],
  );
  return {
    changes,
    diffs,
    begin,
    touch,
    finish,
    toggleDiff,
    keep: (p: string) => tracker?.keep(p),
    undo: (p: string) => tracker?.undo(p),
    redo: (p: string) => tracker?.redoChange(p),
    dismissAll: () => tracker?.dismissAll(),
  };
}
