import { Handle, Position, type NodeProps } from "@xyflow/react";
import { memo } from "react";
import { getNodeDefinition, readinessLabel, type Readiness } from "../../services/workflows/registry";
import type { CanvasNode } from "../../services/workflows/rudoExecutor";

export interface RudoNodeData extends Record<string, unknown> {
  node: CanvasNode;
  connecting: boolean;
  onConnectPress: (id: string) => void;
  badge: Readiness;
}

const STATUS_TEXT: Record<string, string> = { idle: "", run: "Running…", done: "Verified", error: "Error", demo: "Demo Result" };

function RudoNodeView({ data, selected }: NodeProps & { data: RudoNodeData }) {
  const { node, connecting, onConnectPress, badge } = data;
  const def = getNodeDefinition(node.typeId);
  const isIf = node.typeId === "logic-if-else";
  const status = node.status ?? "idle";
  return (
    <div
      className={`rudo-node rudo-node-${status}${selected ? " rudo-node-selected" : ""}`}
      style={{ borderTopColor: def?.color ?? "#64748b" }}
      data-node-id={node.id}
      data-node-label={node.label}
      data-status={status}
    >
      {def?.inputs.length !== 0 && <Handle type="target" position={Position.Left} id="input" />}
      <div className="rudo-node-title">{node.label || def?.name || node.typeId}</div>
      <div className="rudo-node-type">{def?.name ?? node.typeId}</div>
      <div className="rudo-node-foot">
        <span className="rudo-badge" data-readiness={badge}>{readinessLabel(badge)}</span>
        {STATUS_TEXT[status] && <span className={`rudo-status rudo-status-${status}`}>{STATUS_TEXT[status]}</span>}
        <button
          type="button"
          className={`rudo-connect nodrag${connecting ? " rudo-connect-on" : ""}`}
          aria-label={`Connect ${node.label || node.id}`}
          onClick={(e) => {
            e.stopPropagation();
            onConnectPress(node.id);
          }}
        >
          {connecting ? "…" : "⇢"}
        </button>
      </div>
      {isIf ? (
        <>
          <Handle type="source" position={Position.Right} id="true" style={{ top: "35%" }} />
          <Handle type="source" position={Position.Right} id="false" style={{ top: "70%" }} />
        </>
      ) : (
        <Handle type="source" position={Position.Right} id="output" />
      )}
    </div>
  );
}

export const RudoNode = memo(RudoNodeView);

// A group's box behind its nodes.
function RudoGroupView({ data }: NodeProps & { data: { label: string; count: number } }) {
  return (
    <div className="rudo-group" role="group" aria-label={data.label}>
      <span className="rudo-group-label">
        {data.label} · {data.count}
      </span>
    </div>
  );
}

export const RudoGroup = memo(RudoGroupView);
