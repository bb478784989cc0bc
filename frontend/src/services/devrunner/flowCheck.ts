// The structural readiness of a workflow draft as the Test view checks it:
// a graph of nodes with ids, and edges between nodes that exist.
export interface FlowCheck {
  valid: boolean;
  errors: string[];
  warnings: string[];
}

export function checkFlowDraft(draft: unknown): FlowCheck {
  if (!draft || typeof draft !== "object") return { valid: false, errors: ["No flow is open."], warnings: [] };
  const d = draft as { nodes?: unknown; edges?: unknown };
  const errors: string[] = [];
  const warnings: string[] = [];
  const nodes = Array.isArray(d.nodes) ? d.nodes : [];
  if (!Array.isArray(d.nodes)) errors.push("The flow has no node list.");
  const ids = new Set<string>();
  nodes.forEach((n, i) => {
    const id = n && typeof n === "object" ? (n as { id?: unknown }).id : undefined;
    if (typeof id !== "string" || !id) errors.push(`Node ${i + 1} has no id.`);
    else if (ids.has(id)) errors.push(`Node id "${id}" is used twice.`);
    else ids.add(id);
  });
  const edges = Array.isArray(d.edges) ? d.edges : [];
  for (const e of edges) {
    const { source, target } = (e ?? {}) as { source?: unknown; target?: unknown };
    if (typeof source !== "string" || !ids.has(source)) errors.push(`An edge starts at a missing node "${String(source)}".`);
    if (typeof target !== "string" || !ids.has(target)) errors.push(`An edge ends at a missing node "${String(target)}".`);
  }
  if (nodes.length === 0 && Array.isArray(d.nodes)) warnings.push("The flow has no steps.");
  return { valid: errors.length === 0, errors, warnings };
}
