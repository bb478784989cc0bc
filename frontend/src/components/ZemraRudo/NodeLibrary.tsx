import { useMemo, useState } from "react";
import { NODE_CATEGORIES, NODE_REGISTRY, nodeReadiness, readinessLabel } from "../../services/workflows/registry";

// The node library: every offered type by category; Enter or a click adds it.
export function NodeLibrary({ onAdd, templates }: { onAdd: (typeId: string) => void; templates?: (query: string) => React.ReactNode }) {
  const [query, setQuery] = useState("");
  const [tab, setTab] = useState<"nodes" | "templates">("nodes");
  const q = query.trim().toLowerCase();
  const groups = useMemo(
    () =>
      NODE_CATEGORIES.map((c) => ({
        category: c,
        nodes: NODE_REGISTRY.filter((d) => d.category === c.id && (!q || `${d.name} ${d.id} ${d.desc}`.toLowerCase().includes(q))),
      })).filter((g) => g.nodes.length),
    [q],
  );
  return (
    <aside className="rudo-library" aria-label="Node library">
      <div className="rudo-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "nodes"} onClick={() => setTab("nodes")}>Nodes</button>
        <button type="button" role="tab" aria-selected={tab === "templates"} onClick={() => setTab("templates")}>Templates</button>
      </div>
      <input className="rudo-search" aria-label="Search nodes and templates" placeholder="Search…" value={query} onChange={(e) => setQuery(e.target.value)} />
      {tab === "nodes" ? (
        <div className="rudo-library-list">
          {groups.map(({ category, nodes }) => (
            <section key={category.id}>
              <h4 style={{ color: category.color }}>{category.label}</h4>
              {nodes.map((d) => (
                <button key={d.id} type="button" className="rudo-library-item" title={d.desc} aria-label={`Add ${d.name}`} onClick={() => onAdd(d.id)}>
                  <span>{d.name}</span>
                  <span className="rudo-badge">{readinessLabel(nodeReadiness(d.id))}</span>
                </button>
              ))}
            </section>
          ))}
        </div>
      ) : (
        <div className="rudo-library-list" data-query={q}>
          {templates?.(query)}
        </div>
      )}
    </aside>
  );
}
