import "@xyflow/react/dist/style.css";
import "./rudo.css";
import { Background, Controls, ReactFlow, ReactFlowProvider, useReactFlow, type Connection, type Edge, type Node, type NodeChange } from "@xyflow/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { redactValue } from "../../lib/redact";
import { accountManager } from "../../services/providers/AccountManager";
import { browserMediaExecutor } from "../../services/workflows/browserMedia";
import {
  autoLayout,
  besidePlacement,
  connectNodes,
  convertToSubflow,
  duplicateNode,
  fitViewport,
  groupSelection,
  GRID,
  libraryPlacement,
  nextCounter,
  nodeOfType,
  pastedNode,
  pointerPlacement,
  removeNodes,
  stepZoom,
  UndoHistory,
  wheelViewport,
  type Snapshot,
} from "../../services/workflows/canvasRules";
import type { ExecutionState } from "../../services/workflows/executor";
import {
  emptyLibrary,
  normaliseWorkflow,
  openWorkflow,
  readLibrary,
  upsertWorkflow,
  workflowFromOutside,
  writeLibrary,
  type WorkflowLibrary,
  type WorkflowRecord,
} from "../../services/workflows/library";
import { workflowConnectorRegistry } from "../../services/workflows/plug";
import { plugConnectorsIntoWorkflows } from "../../services/connectors/workflowAdapter";
import { RUDO_SOCIAL_PUBLISH_CONNECTORS } from "../../services/publishing";
import { getNodeDefinition } from "../../services/workflows/registry";
import { createRudoExecutor, type CanvasEdge, type CanvasNode } from "../../services/workflows/rudoExecutor";
import { scrubWorkflow } from "../../services/workflows/secrets";
import { nodeBadgeReadiness, validateRudoDraft } from "../../services/workflows/validate";
import { asExecution, lastRunOf, rememberRun } from "../../services/workflows/lastRun";
import { narrateFlow, resumeFrom, runDiagnostics, summariseRun } from "../../services/workflows/manualRun";
import { newDiagnosticRunId } from "../../services/session/diagnostics";
import { isScheduledOnThisComputer, RUN_EVENT, scheduledRunHistory, scheduleOf, setScheduledOnThisComputer, type ScheduleRun } from "../../services/workflows/scheduler/desktopScheduler";
import { OFFER as TEMPLATE_BUILDER_OFFER } from "../../services/templateBuilder/chat";
import { useShell } from "../../store/shellStore";
import { flowServerBase } from "../../lib/config";
import { createPersistenceClient } from "../../services/workflows/persistence";
import { FlowServerBar } from "./FlowServerBar";
import { Inspector } from "./Inspector";
import { NodeLibrary } from "./NodeLibrary";
import { RudoGroup, RudoNode, type RudoNodeData } from "./RudoNode";
import { RudoWorkflowLibrary } from "./RudoWorkflowLibrary";
import { ActivateDialog } from "./ActivateDialog";
import { bindNodesToCredentials, credentialServiceForNode, type BindableNode } from "../../services/vault";
import { useRudoCredentials } from "../vault/useRudoCredentials";
import { TemplateGallery } from "./TemplateGallery";
import { localTemplates } from "../../services/templateBuilder/store";
import { EDIT_NODE_EVENT, EDIT_NODE_RESULT_EVENT, editNodeByPhrase, matchTemplate, promptToFlow, type NodeEditRequest } from "../../services/workflows/promptFlow";
import { IMPORT_EVENT, loadPendingHandoff, receiveHandoff } from "../../services/studios/handoff";
import { defaultCrossWorkspaceOrchestrator } from "../../services/orchestration/gateway";
import type { Template } from "../../services/workflows/catalog";

// The editor runs and checks flows itself, so the app's connectors are in
// before it shows, also when it opens ahead of the shell's background work.
plugConnectorsIntoWorkflows(RUDO_SOCIAL_PUBLISH_CONNECTORS);

const nodeTypes = { rudo: RudoNode, rudoGroup: RudoGroup };
const MAX_LOG = 50;

function stamp(): string {
  return new Date().toTimeString().slice(0, 8);
}

function freshWorkflow(lib: WorkflowLibrary): WorkflowRecord {
  return workflowFromOutside(lib, { name: "Untitled workflow", nodes: [], edges: [] });
}

function Editor() {
  const rf = useReactFlow();
  const wrapper = useRef<HTMLDivElement>(null);
  const [lib, setLib] = useState<WorkflowLibrary>(() => readLibrary());
  const [wf, setWf] = useState<WorkflowRecord | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [focused, setFocused] = useState<string | null>(null);
  const [connectFrom, setConnectFrom] = useState<string | null>(null);
  const [logs, setLogs] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [exec, setExec] = useState<ExecutionState | null>(null);
  const [tab, setTab] = useState("Configure");
  const [showLibrary, setShowLibrary] = useState(false);
  const [showActivate, setShowActivate] = useState(false);
  const [nodeMenu, setNodeMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const lastRun = useRef<{ workflowId: string; state: ExecutionState } | null>(null);
  const history = useRef<UndoHistory | null>(null);
  const abort = useRef<AbortController | null>(null);
  const counters = useRef({ node: 1, edge: 1 });
  const libRef = useRef(lib);
  const applyTemplateRef = useRef<((t: Template) => void) | null>(null);
  const patchNodeRef = useRef<((id: string, patch: Partial<CanvasNode>) => void) | null>(null);
  const keyRef = useRef<((ev: KeyboardEvent) => void) | null>(null);
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => keyRef.current?.(ev);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  libRef.current = lib;
  const prompt = useShell((s) => s.modeText.rudo);
  const [onSchedule, setOnSchedule] = useState(false);
  // The flow server, when its address is set: drafts follow the edits,
  // Publish and cloud activation go there. Without it flows stay here.
  const flowServer = useMemo(() => createPersistenceClient({ baseUrl: flowServerBase() }), []);
  const [saveState, setSaveState] = useState<"local" | "saving" | "saved" | "offline">("local");
  // Alt and the left button pan from empty canvas, as the middle button does anywhere.
  const [altDown, setAltDown] = useState(false);
  useEffect(() => {
    const on = (ev: KeyboardEvent) => setAltDown(ev.altKey);
    const off = () => setAltDown(false);
    window.addEventListener("keydown", on);
    window.addEventListener("keyup", on);
    window.addEventListener("blur", off);
    return () => {
      window.removeEventListener("keydown", on);
      window.removeEventListener("keyup", on);
      window.removeEventListener("blur", off);
    };
  }, []);
  const [lastScheduled, setLastScheduled] = useState<ScheduleRun | null>(null);

  const log = useCallback((...lines: string[]) => {
    setLogs((prev) => [...prev, ...lines.map((l) => `[${stamp()}] ${l}`)].slice(-MAX_LOG));
  }, []);

  const persist = useCallback((record: WorkflowRecord) => {
    const next = upsertWorkflow(libRef.current, { ...record, updatedAt: new Date().toISOString() });
    libRef.current = next;
    setLib(next);
    writeLibrary(next);
  }, []);

  const open = useCallback(async (record: WorkflowRecord) => {
    const full = await openWorkflow(record);
    counters.current = { node: nextCounter(full.nodes.map((n) => n.id), "n"), edge: nextCounter(full.edges.map((e) => e.id), "e") };
    history.current = UndoHistory.of({ nodes: full.nodes, edges: full.edges, groups: full.groups, subflows: full.subflows });
    setWf(full);
    setSelected(new Set(full.nodes[0] ? [full.nodes[0].id] : []));
    setFocused(full.nodes[0]?.id ?? null);
    setExec(asExecution(lastRunOf(full.workflowId)));
  }, []);

  // Opens the library's active workflow, else a fresh one.
  useEffect(() => {
    const current = readLibrary();
    const active = current.workflows.find((w) => w.workflowId === current.activeWorkflowId);
    if (active) void open(active);
    else if (!current.workflows.length) {
      // A first start shows a ready flow rather than an empty canvas.
      const first = localTemplates()[0]?.template;
      const starter = first
        ? { ...workflowFromOutside(emptyLibrary(), { name: first.name, nodes: first.nodes, edges: first.edges }, { name: first.name, sourceTemplateId: first.id }), workflowId: "daily-content-engine" }
        : freshWorkflow(emptyLibrary());
      persist(starter);
      void open(starter);
    } else {
      const blank = freshWorkflow(current);
      persist(blank);
      void open(blank);
    }
  }, [open, persist]);

  // Every edit goes into the history and straight into the library.
  const change = useCallback(
    (update: (s: Snapshot) => Snapshot, opts: { record?: boolean } = {}) => {
      setWf((prev) => {
        if (!prev) return prev;
        const next = update({ nodes: prev.nodes, edges: prev.edges, groups: prev.groups, subflows: prev.subflows });
        const record = { ...prev, ...next };
        if (opts.record !== false) history.current?.push(next);
        persist(record);
        return record;
      });
    },
    [persist],
  );

  // Every node that needs an account gets the user's saved credential for
  // it (or its default service, marked missing), whenever the saved set or
  // the node count changes; new and template nodes are bound on the way in.
  const { connected } = useRudoCredentials();
  const nodeCount = wf?.nodes.length ?? 0;
  const nodesRef = useRef<CanvasNode[]>([]);
  nodesRef.current = wf?.nodes ?? [];
  useEffect(() => {
    if (!nodeCount) return;
    const bind = (nodes: CanvasNode[]) => bindNodesToCredentials(nodes as Array<CanvasNode & BindableNode>, connected) as CanvasNode[];
    // Only a real change is written (and dated) into the library.
    if (bind(nodesRef.current) === nodesRef.current) return;
    change((s) => ({ ...s, nodes: bind(s.nodes) }), { record: false });
  }, [connected, nodeCount, change]);

  // From the library a node goes beside the selected one and is connected
  // to it (when the selected one has an output and the new one an input).
  const focusedRef = useRef<string | null>(null);
  focusedRef.current = focused;
  const addNode = useCallback(
    (typeId: string, at?: { x: number; y: number }) => {
      const def = getNodeDefinition(typeId);
      if (!def) return;
      const k = counters.current.node++;
      const anchor = at ? undefined : nodesRef.current.find((n) => n.id === focusedRef.current);
      const pos = at ?? (anchor ? besidePlacement(anchor, nodesRef.current) : libraryPlacement(k));
      const node: CanvasNode = { ...nodeOfType(typeId, `n${k}`, pos)!, feedback: "" };
      const link = anchor && def.inputs.length > 0 && (getNodeDefinition(anchor.typeId)?.outputs.length ?? 1) > 0;
      const edge: CanvasEdge | null = link ? { id: `e${counters.current.edge++}`, from: anchor.id, to: node.id } : null;
      change((s) => ({ ...s, nodes: [...s.nodes, node], edges: edge ? [...s.edges, edge] : s.edges }));
      setSelected(new Set([node.id]));
      setFocused(node.id);
      log(`Added ${node.label}`, ...(edge && anchor ? [`Connected ${anchor.id} → ${node.id}`] : []));
    },
    [change, log],
  );

  const connect = useCallback(
    (from: string, to: string, branch?: string) => {
      let added = false;
      change((s) => connectNodes(s, from, to, () => ((added = true), `e${counters.current.edge++}`), branch));
      if (added) log(`Connected ${from} → ${to}`);
    },
    [change, log],
  );

  const onConnectPress = useCallback(
    (id: string) => {
      setConnectFrom((prev) => {
        if (prev === null) return id;
        if (prev === id) return null;
        connect(prev, id);
        return null;
      });
    },
    [connect],
  );

  // The canvas owns the records; the drawing keeps each node's measured
  // size, since a node handed over without one is hidden until measured
  // again, and an unchanged node is never measured again.
  const measured = useRef(new Map<string, { width: number; height: number }>());
  const [measuredRound, setMeasuredRound] = useState(0);
  const isConnected = useCallback((typeId: string) => connected.has(credentialServiceForNode(typeId)), [connected]);
  const flowNodes: Node[] = useMemo(
    () => [
      ...(wf?.groups ?? []).map(
        (g): Node => ({
          id: `group:${g.id}`,
          type: "rudoGroup",
          position: { x: g.x, y: g.y },
          data: { label: g.label, count: g.nodeIds.length },
          style: { width: g.width, height: g.height },
          width: g.width,
          height: g.height,
          measured: { width: g.width, height: g.height },
          draggable: false,
          selectable: false,
          connectable: false,
          zIndex: -1,
        }),
      ),
      ...(wf?.nodes ?? []).map(
        (n): Node<RudoNodeData> => ({
          id: n.id,
          type: "rudo",
          position: { x: n.x, y: n.y },
          selected: selected.has(n.id),
          ...(measured.current.has(n.id) ? { measured: measured.current.get(n.id) } : {}),
          data: { node: n, connecting: connectFrom === n.id, onConnectPress, badge: nodeBadgeReadiness(n, isConnected) },
        }),
      ),
    ],
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [wf?.nodes, wf?.groups, selected, connectFrom, onConnectPress, isConnected, measuredRound],
  );
  const [selectedEdge, setSelectedEdge] = useState<string | null>(null);
  const flowEdges: Edge[] = useMemo(
    () =>
      (wf?.edges ?? []).map((e) => ({
        id: e.id,
        source: e.from,
        target: e.to,
        sourceHandle: e.branch === "true" || e.branch === "false" ? e.branch : undefined,
        label: e.branch,
        selected: e.id === selectedEdge,
        ariaLabel: `Connection ${e.from} to ${e.to}${e.branch ? ` (${e.branch})` : ""}`,
      })),
    [wf?.edges, selectedEdge],
  );

  const onNodesChange = useCallback(
    (changes: NodeChange[]) => {
      let sized = false;
      for (const c of changes)
        if (c.type === "dimensions" && c.dimensions) {
          const was = measured.current.get(c.id);
          if (!was || was.width !== c.dimensions.width || was.height !== c.dimensions.height) {
            measured.current.set(c.id, c.dimensions);
            sized = true;
          }
        }
      if (sized) setMeasuredRound((r) => r + 1);
      const moves = changes.filter((c) => c.type === "position" && c.position);
      if (moves.length) {
        const done = moves.some((c) => c.type === "position" && c.dragging === false);
        change(
          (s) => ({
            ...s,
            nodes: s.nodes.map((n) => {
              const m = moves.find((c) => c.type === "position" && c.id === n.id);
              return m && m.type === "position" && m.position ? { ...n, x: Math.round(m.position.x), y: Math.round(m.position.y) } : n;
            }),
          }),
          { record: done },
        );
      }
    },
    [change],
  );

  const onNodeClick = useCallback((ev: React.MouseEvent, node: Node) => {
    setNodeMenu(null);
    setSelectedEdge(null);
    if (node.type === "rudoGroup") return;
    if (ev.ctrlKey || ev.metaKey || ev.shiftKey) {
      setSelected((prev) => {
        const next = new Set(prev);
        if (next.has(node.id)) next.delete(node.id);
        else next.add(node.id);
        return next;
      });
    } else setSelected(new Set([node.id]));
    setFocused(node.id);
  }, []);

  const onConnect = useCallback(
    (c: Connection) => {
      if (c.source && c.target) connect(c.source, c.target, c.sourceHandle === "true" || c.sourceHandle === "false" ? c.sourceHandle : undefined);
    },
    [connect],
  );

  const undo = () => {
    const s = history.current?.undo();
    if (s) change(() => s, { record: false });
  };
  const redo = () => {
    const s = history.current?.redo();
    if (s) change(() => s, { record: false });
  };
  const groupSelected = () => {
    if (!selected.size) return;
    change((s) => groupSelection(s, [...selected]));
    log(`Grouped ${selected.size} node(s).`);
  };
  const toSubflow = () => {
    try {
      const ids = [...selected];
      change((s) => convertToSubflow(s, ids));
      setSelected(new Set());
      log(`Converted ${ids.length} nodes to a reusable subflow.`);
    } catch (e) {
      log(`Error: ${e instanceof Error ? e.message : String(e)}`);
    }
  };
  const clipboard = useRef<CanvasNode | null>(null);
  const duplicate = () => {
    const n = wf?.nodes.find((x) => x.id === focused);
    if (!n) return;
    const copy = duplicateNode(n, `n${counters.current.node++}`);
    clipboard.current = copy;
    change((s) => ({ ...s, nodes: [...s.nodes, copy] }));
    setSelected(new Set([copy.id]));
    setFocused(copy.id);
  };
  const paste = () => {
    const c = clipboard.current;
    if (!c) return;
    const copy = pastedNode(c, `n${counters.current.node++}`);
    clipboard.current = copy;
    change((s) => ({ ...s, nodes: [...s.nodes, copy] }));
  };
  const removeEdge = (id: string) => {
    change((s) => ({ ...s, edges: s.edges.filter((e) => e.id !== id) }));
    setSelectedEdge(null);
    log(`Removed connection ${id}`);
  };
  const labelEdge = (id: string, branch: string) =>
    change((s) => ({ ...s, edges: s.edges.map((e) => (e.id === id ? (branch.trim() ? { ...e, branch: branch.trim() } : { id: e.id, from: e.from, to: e.to }) : e)) }));
  const removeSelected = () => {
    if (selectedEdge) return removeEdge(selectedEdge);
    if (!selected.size) return;
    const ids = new Set(selected);
    change((s) => removeNodes(s, ids));
    setSelected(new Set());
    setFocused(null);
  };

  // Listened on the window: after a node is deleted the focus is on the page
  // body, and Ctrl+Z must still reach the editor.
  const onKeyDown = (ev: KeyboardEvent) => {
    const t = ev.target as HTMLElement | null;
    if (t?.closest?.("input, textarea, select, [contenteditable='true'], [role='dialog']")) return;
    if (t && t !== document.body && !t.closest?.(".rudo-root")) return;
    const mod = ev.ctrlKey || ev.metaKey;
    if (mod && ev.key.toLowerCase() === "z" && !ev.shiftKey) (ev.preventDefault(), undo());
    else if ((mod && ev.key.toLowerCase() === "z" && ev.shiftKey) || (mod && ev.key.toLowerCase() === "y")) (ev.preventDefault(), redo());
    else if (mod && ev.key.toLowerCase() === "g") (ev.preventDefault(), groupSelected());
    else if (ev.key === "Delete" || ev.key === "Backspace") (ev.preventDefault(), removeSelected());
  };

  // The wheel pans and Ctrl/Meta+wheel zooms, in the units the engine reports.
  useEffect(() => {
    const el = wrapper.current;
    if (!el) return;
    const onWheel = (ev: WheelEvent) => {
      ev.preventDefault();
      const rect = el.getBoundingClientRect();
      rf.setViewport(wheelViewport(rf.getViewport(), ev, { x: ev.clientX - rect.left, y: ev.clientY - rect.top }));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [rf]);

  const fit = (onlySelected: boolean) => {
    const el = wrapper.current;
    if (!el || !wf) return;
    const nodes = onlySelected ? wf.nodes.filter((n) => selected.has(n.id)) : wf.nodes;
    rf.setViewport(fitViewport(nodes, el.clientWidth, el.clientHeight));
  };

  const patchNode = (id: string, patch: Partial<CanvasNode>) => change((s) => ({ ...s, nodes: s.nodes.map((n) => (n.id === id ? { ...n, ...patch } : n)) }));

  // A start node runs the flow from that node on; the nodes before it keep
  // their last state and are not run again.
  const run = async (startNodeId?: string) => {
    if (!wf || running) return;
    if (!wf.nodes.length) {
      log("Add at least one node before running the flow.");
      return;
    }
    if (startNodeId && !wf.nodes.some((n) => n.id === startNodeId)) return;
    setLogs([]);
    const diagnostics = runDiagnostics(newDiagnosticRunId());
    const v = validateRudoDraft(wf);
    const lines = v.warnings.map((w) => `WARNING ${w.nodeId ? `${w.nodeId}: ` : ""}${w.message}`);
    if (!v.valid) {
      diagnostics.invalid();
      log(...lines, ...v.errors.map((e) => `Error: ${e.message}`), "Rudo validation failed. Fix the graph before running.");
      return;
    }
    diagnostics.started();
    const from = startNodeId ? wf.nodes.find((n) => n.id === startNodeId) : undefined;
    log(...lines, from ? `Running: ${wf.name} from ${from.label || from.id}` : `Running: ${wf.name}`);
    if (from) {
      setSelected(new Set([from.id]));
      setFocused(from.id);
    }
    setRunning(true);
    const controller = new AbortController();
    abort.current = controller;
    const nodes = wf.nodes.map((n) => ({ ...n, status: "idle" }));
    setWf({ ...wf, nodes });
    try {
      const ex = createRudoExecutor({
        rudoName: wf.name,
        nodes,
        edges: wf.edges,
        accountManager: accountManager(),
        connectorRegistry: workflowConnectorRegistry(),
        mediaExecutor: browserMediaExecutor(),
        signal: controller.signal,
        resumeState: startNodeId && lastRun.current?.workflowId === wf.workflowId ? resumeFrom(lastRun.current.state, startNodeId, wf.edges) : undefined,
        onStateChange: (s) => {
          setExec({ ...s, nodeStates: { ...s.nodeStates } });
          setWf((prev) => (prev ? { ...prev, nodes: prev.nodes.map((n) => (s.nodeStates[n.id]?.status === "Running" ? { ...n, status: "run" } : n)) } : prev));
        },
      });
      const state = await ex.execute({ body: { manual: true, input: "Manual Zemora Rudo run" } }, startNodeId);
      setExec(state);
      lastRun.current = { workflowId: wf.workflowId, state };
      const kept = rememberRun(wf.workflowId, state);
      if (!kept.ok) log(`Warning: this run's outputs could not be kept on this computer (${kept.error}).`);
      const summary = summariseRun(state, wf);
      log(...summary.lines);
      diagnostics.finished(summary);
      narrateFlow(summary.narration);
      setWf((prev) => {
        if (!prev) return prev;
        const record = { ...prev, nodes: prev.nodes.map((n) => ({ ...n, status: summary.statuses[n.id] ?? "idle" })), lastRunAt: new Date().toISOString(), lastError: summary.lastError };
        persist(record);
        return record;
      });
      if (summary.firstError) {
        setSelected(new Set([summary.firstError]));
        setFocused(summary.firstError);
        setTab("Output");
      }
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      diagnostics.threw();
      log(`Error: ${String(redactValue(message))}`);
      narrateFlow(`${wf.name} could not run: ${message}`);
    } finally {
      // A stopped run leaves no node showing "Running…".
      setWf((prev) => (prev && prev.nodes.some((n) => n.status === "run") ? { ...prev, nodes: prev.nodes.map((n) => (n.status === "run" ? { ...n, status: "idle" } : n)) } : prev));
      setRunning(false);
      abort.current = null;
    }
  };

  const draftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!flowServer.configured || !wf) return;
    if (draftTimer.current) clearTimeout(draftTimer.current);
    const draft = wf;
    draftTimer.current = setTimeout(() => {
      setSaveState("saving");
      flowServer.saveDraft(draft).then(
        () => setSaveState("saved"),
        () => setSaveState("offline"),
      );
    }, 700);
    return () => {
      if (draftTimer.current) clearTimeout(draftTimer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [flowServer, wf?.workflowId, wf?.name, wf?.nodes, wf?.edges, wf?.groups, wf?.subflows]);

  const publish = async () => {
    if (!wf) return;
    if (!flowServer.configured) return log("Publish requires the Rudo persistence server. Draft remains saved locally.");
    try {
      setSaveState("saving");
      await flowServer.saveDraft(wf);
      const answer = await flowServer.publish(wf.workflowId);
      const version = Number(answer?.version) || (wf.publishedVersion ?? 0) + 1;
      const record: WorkflowRecord = { ...wf, publishedVersion: version, lifecycle: wf.lifecycle === "active" || wf.lifecycle === "paused" ? wf.lifecycle : "published" };
      setWf(record);
      persist(record);
      setSaveState("saved");
      log(`Published immutable version ${version}.`);
    } catch (e) {
      setSaveState("offline");
      log(`Error: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  const activateOnServer = async (record: WorkflowRecord) => {
    if (!record.publishedVersion) return log("Publish a version first: the flow server activates published versions.");
    try {
      await flowServer.activate(record.workflowId, record.publishedVersion);
      const next = normaliseWorkflow({ ...record, lifecycle: "active", activeVersion: record.publishedVersion, runtime: { ...record.runtime, target: "cloud", background: false, autoStart: false, updatedAt: new Date().toISOString() } } as never);
      setWf(next);
      persist(next);
      log(`Production version ${record.publishedVersion} activated.`);
    } catch (e) {
      log(`Error: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  const pause = async () => {
    if (!wf) return;
    if (wf.runtime.target === "cloud" && flowServer.configured) {
      try {
        await flowServer.pause(wf.workflowId);
      } catch (e) {
        return log(`Error: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
    const record = { ...wf, lifecycle: "paused" as const };
    persist(record);
    setWf(record);
    log(wf.runtime.target === "cloud" && flowServer.configured ? "Production triggers paused." : "Workflow paused. Its triggers are no longer listening.");
  };

  const exportJson = async () => {
    if (!wf) return;
    const text = JSON.stringify(scrubWorkflow({ name: wf.name, nodes: wf.nodes, edges: wf.edges }), null, 2);
    try {
      await navigator.clipboard.writeText(text);
      log("Workflow JSON copied to the clipboard.");
    } catch {
      log("Error: The clipboard is not available; nothing was copied.");
    }
  };

  const layout = () => change((s) => ({ ...s, nodes: autoLayout(s.nodes) }));

  const onPaneContextMenu = (ev: React.MouseEvent | MouseEvent) => {
    ev.preventDefault();
    const p = rf.screenToFlowPosition({ x: ev.clientX, y: ev.clientY });
    addNode("ai-agent", pointerPlacement(p.x, p.y));
  };

  // A request handed from the shell becomes a flow once: a matching local
  // template, else a starter flow built from its words.
  const lastPrompt = useRef<string | undefined>(undefined);
  // A prompt no template matched: the chat template builder is offered for it.
  const [builderOffer, setBuilderOffer] = useState<string | null>(null);
  const applyPrompt = useCallback(
    (text: string) => {
      const templates = localTemplates().map((s) => s.template!).filter(Boolean);
      const match = matchTemplate(text, templates);
      if (match) {
        applyTemplateRef.current?.(match);
        log(`ELVY matched template for: ${text}`);
        return;
      }
      const flow = promptToFlow(text);
      const record = workflowFromOutside(libRef.current, flow, { name: flow.name });
      persist(record);
      void open(record);
      log(`Starter flow built for: ${text}`, TEMPLATE_BUILDER_OFFER);
      setBuilderOffer(text);
    },
    [log, open, persist],
  );
  useEffect(() => {
    if (!prompt || prompt === lastPrompt.current || !wf) return;
    lastPrompt.current = prompt;
    applyPrompt(prompt);
  }, [prompt, wf, applyPrompt]);

  // The orchestrator hands flow requests to the open editor.
  const applyPromptRef = useRef(applyPrompt);
  applyPromptRef.current = applyPrompt;
  useEffect(
    () =>
      defaultCrossWorkspaceOrchestrator.register("rudo", async ({ request }) => {
        applyPromptRef.current(String(request.input ?? ""));
        return { status: "completed", artifacts: [{ type: "workflow", workflowId: libRef.current.activeWorkflowId }] };
      }),
    [],
  );

  // Hand-offs from the footage studio, template requests and companion edits.
  const wfRef = useRef(wf);
  wfRef.current = wf;
  useEffect(() => {
    const importHandoff = (detail: unknown) => {
      const received = receiveHandoff(detail);
      if (!received) return;
      const record = workflowFromOutside(libRef.current, received.workflow, { name: received.name, keepId: true });
      persist(record);
      void open(record);
      setShowLibrary(true);
      log(`Imported from ELVY Footage Studio: ${record.name}`);
    };
    importHandoff(loadPendingHandoff());
    const onImport = (e: Event) => importHandoff((e as CustomEvent).detail);
    const onTemplate = (e: Event) => {
      const t = (e as CustomEvent<{ template?: Template }>).detail?.template;
      if (t && Array.isArray(t.nodes)) applyTemplateRef.current?.(t);
    };
    const onEdit = (e: Event) => {
      const { answer, patch } = editNodeByPhrase(wfRef.current?.nodes ?? null, ((e as CustomEvent).detail ?? {}) as NodeEditRequest);
      if (patch && answer.nodeId) patchNodeRef.current?.(answer.nodeId, patch);
      window.dispatchEvent(new CustomEvent(EDIT_NODE_RESULT_EVENT, { detail: answer }));
    };
    window.addEventListener(IMPORT_EVENT, onImport);
    window.addEventListener("zemra:flow:open-template", onTemplate);
    window.addEventListener(EDIT_NODE_EVENT, onEdit);
    return () => {
      window.removeEventListener(IMPORT_EVENT, onImport);
      window.removeEventListener("zemra:flow:open-template", onTemplate);
      window.removeEventListener(EDIT_NODE_EVENT, onEdit);
    };
  }, [log, open, persist]);

  const openId = wf?.workflowId;
  useEffect(() => {
    if (!openId) return;
    setOnSchedule(isScheduledOnThisComputer(openId));
    setLastScheduled(scheduledRunHistory(openId)[0] ?? null);
    const onRun = (e: Event) => {
      const entry = (e as CustomEvent<ScheduleRun>).detail;
      if (entry?.workflowId === openId) setLastScheduled(entry);
    };
    window.addEventListener(RUN_EVENT, onRun);
    return () => window.removeEventListener(RUN_EVENT, onRun);
  }, [openId]);

  const toggleSchedule = () => {
    if (!wf) return;
    const next = !onSchedule;
    const sched = scheduleOf(wf);
    if (next && !sched?.cron?.trim()) {
      log("This flow has no schedule: add a Schedule trigger and set its cron expression, then switch this on.");
      return;
    }
    setScheduledOnThisComputer(wf.workflowId, next);
    setOnSchedule(next);
    log(next ? `On schedule on this computer: "${sched?.cron || "no cron set"}" (${sched?.timeZone || "UTC"}). Runs while Zemora is open.` : "Stopped running this flow on its schedule on this computer.");
  };

  // A template becomes its own library copy, filtered like every graph from outside.
  const applyTemplate = (t: Template, name?: string) => {
    const copy = workflowFromOutside(libRef.current, { name: t.name, nodes: t.nodes, edges: t.edges }, { name: name ?? `${t.name} copy`, sourceTemplateId: t.id });
    persist(copy);
    void open(copy);
    log(`Template applied: ${t.name}`);
  };

  applyTemplateRef.current = applyTemplate;
  keyRef.current = onKeyDown;
  patchNodeRef.current = patchNode;

  if (!wf) return <div className="zem-empty">Loading…</div>;
  const focusedNode = wf.nodes.find((n) => n.id === focused) ?? null;

  return (
    <div className="rudo-root" data-rudo-workflow={wf.workflowId}>
      <NodeLibrary onAdd={(t) => addNode(t)} templates={(q) => <TemplateGallery query={q} onImport={applyTemplate} />} />
      <div className="rudo-main">
        <div className="rudo-toolbar" role="toolbar" aria-label="Workflow">
          <input
            aria-label="Workflow name"
            className="rudo-name"
            value={wf.name}
            onChange={(e) => {
              const name = e.target.value;
              setWf((prev) => {
                if (!prev) return prev;
                const record = { ...prev, name };
                persist(record);
                return record;
              });
            }}
          />
          <button type="button" onClick={() => void run()} disabled={running || !wf.nodes.length}>
            {running ? "Running…" : "Run"}
          </button>
          <button type="button" onClick={() => focused && void run(focused)} disabled={running || !focused} title="Run the selected node and everything after it">
            Run from here
          </button>
          {running && (
            <button type="button" onClick={() => abort.current?.abort()}>
              Stop
            </button>
          )}
          <button type="button" onClick={() => fit(false)}>Fit flow</button>
          <button type="button" onClick={() => fit(true)} disabled={!selected.size}>Fit selection</button>
          <button type="button" onClick={layout}>Auto-layout</button>
          <button type="button" onClick={duplicate} disabled={!focused}>Duplicate node</button>
          <button type="button" onClick={paste}>Paste</button>
          <button type="button" onClick={groupSelected} disabled={!selected.size}>Group</button>
          <button type="button" onClick={toSubflow}>Convert selection to reusable subflow</button>
          <button type="button" onClick={undo} aria-label="Undo">Undo</button>
          <button type="button" onClick={redo} aria-label="Redo">Redo</button>
          <button type="button" onClick={() => rf.setViewport(stepZoom(rf.getViewport(), -1))} aria-label="Zoom out">−</button>
          <button type="button" onClick={() => rf.setViewport(stepZoom(rf.getViewport(), 1))} aria-label="Zoom in">+</button>
          <button type="button" onClick={exportJson}>Export JSON</button>
          <button type="button" disabled title="Import flow is not available">Import flow</button>
          <button type="button" onClick={() => setShowLibrary(true)}>My Workflows</button>
          <button type="button" onClick={() => (wf.lifecycle === "active" ? void pause() : setShowActivate(true))}>
            {wf.lifecycle === "active" ? "Pause" : "Activate"}
          </button>
          <button type="button" onClick={() => void publish()}>Publish</button>
          <button
            type="button"
            onClick={() => {
              const next: WorkflowRecord = freshWorkflow(libRef.current);
              persist(next);
              void open(next);
            }}
          >
            New
          </button>
          <button type="button" aria-pressed={onSchedule} onClick={toggleSchedule}>
            {onSchedule ? "Stop schedule here" : "Run on schedule here"}
          </button>
          {lastScheduled && (
            <span className="rudo-muted" data-last-scheduled={lastScheduled.status}>
              Last scheduled run: {lastScheduled.status} · {new Date(lastScheduled.startedAt).toLocaleString()}
            </span>
          )}
          <span className="rudo-badge" aria-label="Lifecycle" data-lifecycle={wf.lifecycle}>
            {wf.lifecycle}
            {wf.publishedVersion ? ` · v${wf.publishedVersion}` : ""}
          </span>
          <span className="rudo-badge" aria-label="Save state" data-save-state={flowServer.configured ? saveState : "local"}>
            {flowServer.configured ? saveState : "local"}
          </span>
          <FlowServerBar
            server={flowServer}
            workflow={wf}
            library={lib.workflows}
            log={log}
            onLoaded={(records) => {
              const next = records.reduce((acc, r) => upsertWorkflow(acc, r, false), libRef.current);
              libRef.current = next;
              setLib(next);
              const stored = writeLibrary(next);
              if (!stored.ok) log(`Error: The loaded flows were not saved on this computer: ${stored.error}`);
            }}
          />
        </div>
        <div className="rudo-canvas" ref={wrapper}>
          <ReactFlow
            nodes={flowNodes}
            edges={flowEdges}
            nodeTypes={nodeTypes}
            onNodesChange={onNodesChange}
            onConnect={onConnect}
            onNodeClick={onNodeClick}
            onPaneClick={() => (setConnectFrom(null), setNodeMenu(null), setSelectedEdge(null))}
            onEdgeClick={(_ev, edge) => {
              setNodeMenu(null);
              setSelectedEdge(edge.id);
            }}
            onNodeContextMenu={(ev, node) => {
              ev.preventDefault();
              if (node.type === "rudoGroup") return;
              setSelected(new Set([node.id]));
              setFocused(node.id);
              setNodeMenu({ id: node.id, x: ev.clientX, y: ev.clientY });
            }}
            onPaneContextMenu={onPaneContextMenu}
            snapToGrid
            snapGrid={[GRID, GRID]}
            minZoom={0.25}
            maxZoom={2}
            zoomOnScroll={false}
            panOnScroll={false}
            zoomOnPinch
            panOnDrag={altDown ? [0, 1] : [1]}
            selectionOnDrag={false}
            deleteKeyCode={null}
            proOptions={{ hideAttribution: true }}
          >
            <Background gap={GRID} />
            <Controls showInteractive={false} />
          </ReactFlow>
        </div>
        {nodeMenu && (
          <div
            className="rudo-menu"
            role="menu"
            aria-label="Node menu"
            style={{ position: "fixed", left: nodeMenu.x, top: nodeMenu.y }}
            onKeyDown={(e) => e.key === "Escape" && setNodeMenu(null)}
          >
            <button
              type="button"
              role="menuitem"
              autoFocus
              disabled={running}
              onClick={() => {
                const id = nodeMenu.id;
                setNodeMenu(null);
                void run(id);
              }}
            >
              Run from here
            </button>
          </div>
        )}
        {selectedEdge && wf.edges.some((e) => e.id === selectedEdge) && (
          <div className="rudo-edge-panel" role="group" aria-label="Connection">
            <label>
              <span>Connection label</span>
              <input
                aria-label="Connection label"
                placeholder="true, false, error or a switch case"
                value={wf.edges.find((e) => e.id === selectedEdge)?.branch ?? ""}
                onChange={(ev) => labelEdge(selectedEdge, ev.target.value)}
              />
            </label>
            <button type="button" onClick={() => removeEdge(selectedEdge)}>
              Delete connection
            </button>
          </div>
        )}
        {builderOffer !== null && (
          <div className="rudo-offer" role="status" data-builder-offer>
            <span>{TEMPLATE_BUILDER_OFFER}</span>
            <button
              type="button"
              onClick={() => {
                const asked = builderOffer;
                setBuilderOffer(null);
                // The agent chat runs the builder; the request waits in its box until sent.
                useShell.getState().activateMode("agent", `/create-flow-template ${asked}`.trim());
              }}
            >
              Yes, build one with me
            </button>
            <button type="button" onClick={() => setBuilderOffer(null)}>
              Not now
            </button>
          </div>
        )}
        <div className="rudo-log" role="log" aria-label="Task log">
          {logs.map((l, i) => (
            <div key={i}>{l}</div>
          ))}
        </div>
      </div>
      <Inspector
        node={focusedNode}
        workflow={wf}
        exec={exec}
        tab={tab}
        onTab={setTab}
        onPatch={patchNode}
        onLog={log}
      />
      {showLibrary && (
        <RudoWorkflowLibrary
          library={lib}
          openId={wf.workflowId}
          onClose={() => setShowLibrary(false)}
          onOpen={(rec) => {
            setShowLibrary(false);
            const next = { ...libRef.current, activeWorkflowId: rec.workflowId };
            libRef.current = next;
            setLib(next);
            writeLibrary(next);
            void open(rec);
          }}
        />
      )}
      {showActivate && (
        <ActivateDialog
          workflow={wf}
          schedule={scheduleOf(wf)}
          serverConfigured={flowServer.configured}
          onCancel={() => setShowActivate(false)}
          onActivate={(runtime, message, activate) => {
            setShowActivate(false);
            if (message) log(message);
            if (!activate) return;
            if (runtime.target === "cloud") return void activateOnServer(wf);
            const record = normaliseWorkflow({ ...wf, lifecycle: "active", publishedVersion: wf.publishedVersion ?? 1, activeVersion: wf.publishedVersion ?? 1, runtime: { ...wf.runtime, ...runtime, updatedAt: new Date().toISOString() } } as never);
            setWf(record);
            persist(record);
          }}
        />
      )}
    </div>
  );
}

// The workflow editor of the "rudo" mode.
export default function RudoCanvas() {
  return (
    <ReactFlowProvider>
      <Editor />
    </ReactFlowProvider>
  );
}
