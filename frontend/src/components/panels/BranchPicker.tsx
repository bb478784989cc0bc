// Switch to another branch or create one, from the Source Control panel
// and the status bar's branch.
import { useEffect, useState } from "react";
import { GitBranch, Plus } from "lucide-react";
import { errorText } from "../../lib/invoke";
import { listBranches, switchBranch, type Branches } from "./gitBranches";

export function BranchPicker({ root, onSwitched }: { root: string; onSwitched?: (name: string) => void }) {
  const [branches, setBranches] = useState<Branches | null>(null);
  const [error, setError] = useState("");
  const [fresh, setFresh] = useState("");
  const [busy, setBusy] = useState(false);
  const load = () =>
    listBranches(root)
      .then((b) => {
        setBranches(b);
        setError("");
      })
      .catch((e) => setError(errorText(e)));
  useEffect(() => {
    void load();
  }, [root]); // eslint-disable-line react-hooks/exhaustive-deps

  const go = async (name: string, create: boolean) => {
    setBusy(true);
    try {
      await switchBranch(root, name, create);
      setFresh("");
      await load();
      onSwitched?.(name);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="zem-branch-picker" data-branch-picker style={{ display: "grid", gap: 4 }}>
      <label style={{ display: "flex", gap: 4, alignItems: "center" }}>
        <GitBranch size={14} aria-hidden />
        <select aria-label="Branch" value={branches?.current ?? ""} disabled={busy || !branches} onChange={(e) => void go(e.target.value, false)} style={{ flex: 1, minWidth: 0 }}>
          {!branches && <option value="">…</option>}
          {branches?.all.map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
        </select>
      </label>
      <form
        style={{ display: "flex", gap: 4 }}
        onSubmit={(e) => {
          e.preventDefault();
          if (fresh.trim()) void go(fresh.trim(), true);
        }}
      >
        <input aria-label="New branch name" placeholder="New branch" value={fresh} onChange={(e) => setFresh(e.target.value)} style={{ flex: 1, minWidth: 0 }} />
        <button type="submit" aria-label="Create branch" title="Create branch and switch to it" disabled={busy || !fresh.trim()}>
          <Plus size={14} aria-hidden />
        </button>
      </form>
      {error && (
        <div className="zem-panel-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
