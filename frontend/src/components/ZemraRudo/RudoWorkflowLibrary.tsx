import { useState } from "react";
import type { WorkflowLibrary, WorkflowRecord } from "../../services/workflows/library";

export function runtimeLabel(target: string): string {
  return target === "cloud" ? "Cloud 24/7" : target === "desktop-background" ? "This computer · background" : "App open only";
}

// "My Workflows": every saved workflow; a click opens it.
export function RudoWorkflowLibrary({ library, openId, onOpen, onClose }: { library: WorkflowLibrary; openId: string; onOpen: (w: WorkflowRecord) => void; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const q = query.trim().toLowerCase();
  const list = library.workflows.filter((w) => !q || `${w.name} ${w.lifecycle} ${runtimeLabel(w.runtime.target)}`.toLowerCase().includes(q));
  const active = library.workflows.filter((w) => w.lifecycle === "active").length;
  const paused = library.workflows.filter((w) => w.lifecycle === "paused").length;
  return (
    <div className="rudo-modal-back" onClick={onClose}>
      <div className="rudo-modal" role="dialog" aria-modal="true" aria-label="My Workflows" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.key === "Escape" && onClose()}>
        <header>
          <h3>My Workflows</h3>
          <p>Saved workflows stay here when you open another template.</p>
          <button type="button" onClick={onClose}>Close workflows</button>
        </header>
        <input autoFocus aria-label="Search workflows" placeholder="Search workflows…" value={query} onChange={(e) => setQuery(e.target.value)} />
        <div className="rudo-cards">
          {list.length === 0 && <p>No saved workflows yet. Use a template to create your first workflow.</p>}
          {list.map((w) => (
            <button key={w.workflowId} type="button" className="rudo-card" onClick={() => onOpen(w)}>
              <strong>{w.name}</strong> {w.workflowId === openId && <span className="rudo-badge">OPEN</span>}
              <div>{runtimeLabel(w.runtime.target)}</div>
              <div className={`rudo-life-${w.lifecycle}`}>{w.lifecycle || "draft"}</div>
              <div>
                {w.nodes.length} nodes · {w.edges.length} links · {w.publishedVersion ? `v${w.publishedVersion}` : "Not published"}
              </div>
              {w.lastError && <div className="rudo-error">Needs attention: {w.lastError}</div>}
            </button>
          ))}
        </div>
        <footer>
          Template imports create a separate workflow copy. Active versions are independent from editor drafts. · {active} active · {paused} paused
        </footer>
      </div>
    </div>
  );
}
