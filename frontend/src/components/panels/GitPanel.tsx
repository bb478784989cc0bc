// Source Control: status, stage, unstage, commit, push, pull and a file's
// diff, on the workspace's repository.
import { useCallback, useEffect, useRef, useState } from "react";
import { gitCommit, gitDiff, gitLog, gitPull, gitPush, gitStage, gitStatus, gitUnstage, type GitStatus } from "../../lib/fileFunctions";
import { errorText } from "../../lib/invoke";
import { backgroundAgentManager } from "../../services/orchestration/background";
import { summarizeGit } from "../../services/workspace/gitSummary";
import { useShell } from "../../store/shellStore";
import { ArrowDown, ArrowUp, Check, FileDiff, Minus, Plus, RefreshCw } from "lucide-react";
import { BranchPicker } from "./BranchPicker";
import "./panels.css";

const DEMO_ROOT = "/zemora";

function diffClass(line: string): string {
  if (line.startsWith("+") && !line.startsWith("+++")) return "zem-diff-add";
  if (line.startsWith("-") && !line.startsWith("---")) return "zem-diff-del";
  if (line.startsWith("@@")) return "zem-diff-hunk";
  return "";
}

export function DiffText({ text }: { text: string }) {
  return (
    <div className="zem-diff" data-diff>
      {text.split("\n").map((l, i) => (
        <div key={i} className={diffClass(l)}>
          {l || " "}
        </div>
      ))}
    </div>
  );
}

type Entry = { path: string; status: string };

export function GitPanel({ workspaceRoot }: { workspaceRoot: string | null }) {
  const root = workspaceRoot || DEMO_ROOT;
  const [status, setStatus] = useState<GitStatus | null>(null);
  const [log, setLog] = useState<string[]>([]);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [diffs, setDiffs] = useState<Record<string, string>>({});
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const refresh = useCallback(async () => {
    try {
      const [s, l] = await Promise.all([gitStatus(root), gitLog(root, 8)]);
      setStatus(s);
      // The activity bar's count and the status bar's branch show the same
      // repository: they take this reading instead of waiting for their poll.
      if (useShell.getState().git?.root === root) useShell.getState().setGit({ root, ...summarizeGit(s) });
      setLog(Array.isArray(l) ? l : []);
      setError("");
    } catch (e) {
      setStatus(null);
      setLog([]);
      setError(errorText(e));
    }
  }, [root]);

  useEffect(() => {
    refresh();
    // Files changed on disk, or the workspace was (re)opened: read again.
    const again = () => void refresh();
    const events = ["zem:fs_change", "zem:workspace_changed", "focus"];
    for (const e of events) window.addEventListener(e, again);
    return () => {
      for (const e of events) window.removeEventListener(e, again);
      if (noticeTimer.current) clearTimeout(noticeTimer.current);
    };
  }, [refresh]);

  // `then` runs as soon as the action succeeds, in the same render as the
  // notice, before the panel reloads its status.
  const act = async (done: string, action: () => Promise<unknown>, then?: () => void) => {
    setBusy(true);
    try {
      await action();
      then?.();
      setError("");
      setNotice(done);
      if (noticeTimer.current) clearTimeout(noticeTimer.current);
      noticeTimer.current = setTimeout(() => setNotice(""), 2500);
      await refresh();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const commit = async () => {
    if (!message.trim() || busy) return;
    const files = (status?.staged ?? []).map((e) => e.path);
    const sent = message;
    await act(
      "Committed",
      () => gitCommit(root, sent),
      () => {
        // A message typed while the commit ran is the next one: keep it.
        setMessage((m) => (m === sent ? "" : m));
        // The background agents review what a commit changed.
        backgroundAgentManager.ingest("git", { files });
      },
    );
  };

  const toggleDiff = async (path: string) => {
    if (path in diffs) {
      const { [path]: _gone, ...rest } = diffs;
      return setDiffs(rest);
    }
    try {
      const d = await gitDiff(root, path);
      setDiffs((m) => ({ ...m, [path]: d || "No diff output." }));
    } catch (e) {
      setDiffs((m) => ({ ...m, [path]: `Error: ${errorText(e)}` }));
    }
  };

  const staged = status?.staged ?? [];
  const changes: Entry[] = [...(status?.unstaged ?? []), ...(status?.untracked ?? [])];
  const row = (e: Entry, kind: "staged" | "change") => (
    <li key={`${kind}:${e.path}`} data-git-row={kind} data-path={e.path}>
      <div className="zem-panel-file">
        <span>{e.status}</span>
        <span className="zem-path" title={e.path}>
          {e.path}
        </span>
        {kind === "staged" ? (
          <button type="button" aria-label={`Unstage ${e.path}`} title="Unstage" disabled={busy} onClick={() => act("Unstaged", () => gitUnstage(root, e.path))}>
            <Minus size={13} aria-hidden />
          </button>
        ) : (
          <>
            <button type="button" aria-label={`Diff ${e.path}`} title="Show the diff" onClick={() => toggleDiff(e.path)}>
              <FileDiff size={13} aria-hidden />
            </button>
            <button type="button" aria-label={`Stage ${e.path}`} title="Stage" disabled={busy} onClick={() => act("Staged", () => gitStage(root, e.path))}>
              <Plus size={13} aria-hidden />
            </button>
          </>
        )}
      </div>
      {kind === "change" && e.path in diffs && (diffs[e.path].startsWith("Error: ") || diffs[e.path] === "No diff output." ? <div className="zem-panel-hint">{diffs[e.path]}</div> : <DiffText text={diffs[e.path]} />)}
    </li>
  );

  return (
    <div className="zem-panel" data-panel="git">
      {workspaceRoot ? <BranchPicker root={root} onSwitched={() => void refresh()} /> : <div>Branch: {status?.branch || "unknown"}</div>}
      <textarea
        aria-label="Commit message"
        rows={3}
        placeholder="Commit message (Ctrl+Enter)..."
        value={message}
        onChange={(e) => setMessage(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && e.ctrlKey) {
            e.preventDefault();
            commit();
          }
        }}
      />
      <div className="zem-panel-row">
        <button type="button" aria-label="Commit" title="Commit (Ctrl+Enter)" disabled={!message.trim() || busy} onClick={commit}>
          <Check size={14} aria-hidden /> Commit
        </button>
        <button type="button" aria-label="Push" title="Push" disabled={busy} onClick={() => act("Pushed", () => gitPush(root))}>
          <ArrowUp size={14} aria-hidden /> Push
        </button>
        <button type="button" aria-label="Pull" title="Pull" disabled={busy} onClick={() => act("Pulled", () => gitPull(root))}>
          <ArrowDown size={14} aria-hidden /> Pull
        </button>
        <button type="button" aria-label="Refresh" title="Refresh" disabled={busy} onClick={refresh}>
          <RefreshCw size={14} aria-hidden />
        </button>
      </div>
      {notice && <div className="zem-panel-ok" role="status">{notice}</div>}
      {error && <div className="zem-panel-error" role="alert">{error}</div>}
      <div className="zem-panel-section">STAGED ({staged.length})</div>
      {staged.length ? <ul className="zem-panel-list">{staged.map((e) => row(e, "staged"))}</ul> : <div className="zem-panel-hint">No staged files</div>}
      <div className="zem-panel-section">CHANGES ({changes.length})</div>
      {changes.length ? (
        <ul className="zem-panel-list">{changes.map((e) => row(e, "change"))}</ul>
      ) : (
        <div className="zem-panel-hint">{status?.clean ? "Working tree clean" : "No unstaged files"}</div>
      )}
      <div className="zem-panel-section">RECENT COMMITS</div>
      {log.length ? (
        <ul className="zem-panel-list">
          {log.map((l, i) => {
            const at = l.indexOf(" ");
            return (
              <li key={i}>
                <code>{at < 0 ? l : l.slice(0, at)}</code> {at < 0 ? "" : l.slice(at + 1)}
              </li>
            );
          })}
        </ul>
      ) : (
        <div className="zem-panel-hint">No commits to show</div>
      )}
    </div>
  );
}
