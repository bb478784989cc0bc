// The core workspace: the company map, the selected node with its runs,
// a command line for "/core" commands (typed or spoken), the recent core
// runs and the companion panels.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { Trace } from "../../services/agents/traces";
import { commandStartsRun, commandToCoreRun, companionTabFor, COMPANION_TABS, CORE_MODES, nodeForCommand, type CompanionTab, type CoreMode } from "../../services/core/commands";
import { codeMemoryLens, saveCodeMemoryNote, searchCodeMemoryNotes } from "../../services/core/codeMemory";
import { buildCoreGraph, getChildNodes, getNode, getPath, getVisibleGraph, ROOT_ID, type CoreGraph } from "../../services/core/graph";
import { liveGraphInputs } from "../../services/core/liveStats";
import { listCoreRuns, loadCoreGraph, startCoreRun } from "../../services/core/runs";
import { useShell } from "../../store/shellStore";
import { ApisPanel, PhonaraPanel, SecurityGuardPanel } from "./CompanionPanels";
import { CoreMap, type Speed } from "./CoreMap";
import { DiagnosticsDrawer } from "./DiagnosticsDrawer";
import { SecurityPanel } from "../settings/SecurityPanel";
import { VaultPanel } from "./VaultPanel";

function toast(title: string, message: string, type: "info" | "warning" | "error" = "info") {
  window.dispatchEvent(new CustomEvent("elvy:action", { detail: { action: "toast:show", data: { title, message, type } } }));
}

export function CoreWorkspace() {
  const [graph, setGraph] = useState<CoreGraph>(() => buildCoreGraph(liveGraphInputs()));
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState(ROOT_ID);
  const [zoomId, setZoomId] = useState(ROOT_ID);
  const [mode, setMode] = useState<CoreMode>("observe");
  const [command, setCommand] = useState("");
  const [traces, setTraces] = useState<Trace[]>(() => listCoreRuns());
  const [last, setLast] = useState<Trace | null>(null);
  const [tab, setTab] = useState<CompanionTab>("Vault");
  const [speed, setSpeed] = useState<Speed>("slow");
  const [busy, setBusy] = useState(false);
  const activateMode = useShell((s) => s.activateMode);

  const refresh = useCallback(async () => {
    setLoading(true);
    setGraph(await loadCoreGraph(liveGraphInputs()));
    setLoading(false);
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const selected = getNode(graph, selectedId) ?? getNode(graph, ROOT_ID)!;
  const visible = useMemo(() => getVisibleGraph(graph, zoomId), [graph, zoomId]);

  const select = useCallback(
    (id: string) => {
      setSelectedId(id);
      if (id === ROOT_ID) setZoomId(ROOT_ID);
      else if (getChildNodes(graph, id).length) setZoomId(id);
    },
    [graph],
  );

  const run = useCallback(
    async (runMode: CoreMode, nodeId: string, input: string) => {
      const node = getNode(graph, nodeId);
      if (!node) return;
      setBusy(true);
      try {
        const trace = await startCoreRun(runMode, node, input, { tenantId: graph.tenantId, companyId: graph.companyId });
        setLast(trace);
        setTraces(listCoreRuns());
        toast(trace.status === "approval_required" ? "Owner approval required" : "Core run recorded", trace.resultSummary, trace.status === "approval_required" ? "warning" : "info");
      } finally {
        setBusy(false);
      }
    },
    [graph],
  );

  const handleCommand = useCallback(
    (text: string) => {
      const t = String(text ?? "").trim();
      if (!t) return;
      const node = nodeForCommand(graph, t);
      select(node.id);
      const pick = companionTabFor(t);
      if (pick) setTab(pick);
      if (commandStartsRun(t)) {
        const route = commandToCoreRun(t.replace(/^\/core\b\s*/i, ""));
        setMode(route.mode);
        void run(route.mode, node.id, t.replace(/^\/core\b\s*/i, "") || t);
      }
    },
    [graph, select, run],
  );

  useEffect(() => {
    const onVoice = (e: Event) => handleCommand(String((e as CustomEvent<{ text?: unknown }>).detail?.text ?? ""));
    window.addEventListener("zemra:voice-command", onVoice);
    return () => window.removeEventListener("zemra:voice-command", onVoice);
  }, [handleCommand]);

  const connected = graph.source === "core_api";
  const path = getPath(graph, selected.id);

  return (
    <div className="zem-core-workspace" data-core-workspace style={{ display: "flex", flex: 1, minHeight: 0, gap: 12, padding: 12, color: "#f4f4f5", background: "#0d0e0f" }}>
      <div style={{ flex: 3, display: "flex", flexDirection: "column", minWidth: 0, gap: 8 }}>
        <header style={{ display: "flex", gap: 10, alignItems: "center", flexWrap: "wrap" }}>
          <strong>Zemora Core</strong>
          <span data-core-source={graph.source} title={connected ? "" : String(graph.adapters.core?.reason ?? "")} style={{ padding: "2px 8px", borderRadius: 999, border: "1px solid rgba(255,255,255,.2)", color: connected ? "#86efac" : "#fbbf24" }}>
            {loading ? "Core…" : connected ? "Core connected" : "Core local"}
          </span>
          <nav aria-label="Map path" style={{ display: "flex", gap: 4 }}>
            {path.map((n) => (
              <button type="button" key={n.id} onClick={() => select(n.id)}>
                {n.label}
              </button>
            ))}
          </nav>
          <label>
            Rotation{" "}
            <select value={speed} onChange={(e) => setSpeed(e.target.value as Speed)}>
              {["paused", "slow", "normal", "fast"].map((s) => (
                <option key={s}>{s}</option>
              ))}
            </select>
          </label>
          <button type="button" onClick={() => void refresh()}>
            Refresh
          </button>
        </header>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            handleCommand(command);
          }}
          style={{ display: "flex", gap: 8 }}
        >
          <input aria-label="Core command" value={command} onChange={(e) => setCommand(e.target.value)} placeholder="/core summarize the sales pipeline" style={{ flex: 1 }} />
          <button type="submit">Send</button>
        </form>
        <CoreMap graph={graph} visible={visible} selectedId={selected.id} speed={speed} onSelect={select} onOpen={(id) => (select(id), setZoomId(getChildNodes(graph, id).length ? id : zoomId))} />
      </div>
      <aside style={{ flex: 2, minWidth: 300, overflow: "auto", display: "grid", gap: 12, alignContent: "start" }}>
        <section aria-label="Selected node" data-core-selected={selected.id}>
          <h3 style={{ margin: "4px 0" }}>{selected.label}</h3>
          <p>{selected.summary}</p>
          <p>
            <small>
              {selected.type} · risk {selected.riskLevel} · {selected.health}
              {selected.live ? " · live" : ""}
            </small>
          </p>
          {selected.staffRoles.length > 0 && <p>Staff: {selected.staffRoles.join(", ")}</p>}
          {selected.relatedTasks.length > 0 && (
            <ul>
              {selected.relatedTasks.map((t) => (
                <li key={t.id}>
                  {t.label}
                  {t.approvalRequired ? " (approval)" : ""}
                </li>
              ))}
            </ul>
          )}
          <div style={{ display: "flex", gap: 8 }}>
            <select aria-label="Run mode" value={mode} onChange={(e) => setMode(e.target.value as CoreMode)}>
              {CORE_MODES.map((m) => (
                <option key={m}>{m}</option>
              ))}
            </select>
            <button type="button" disabled={busy} onClick={() => void run(mode, selected.id, "")}>
              Run
            </button>
            {selected.id === "bp_website_builder" || selected.id === "web_growth" ? (
              <button type="button" onClick={() => activateMode("website")}>
                Open Website studio
              </button>
            ) : null}
          </div>
          {last && (
            <p data-core-last-run={last.status} role="status">
              {last.status}: {last.resultSummary}
            </p>
          )}
        </section>
        <section aria-label="Core runs">
          <h4 style={{ margin: "4px 0" }}>Recent runs</h4>
          <ul data-core-runs>
            {traces.map((t) => (
              <li key={t.id} data-core-run={t.status}>
                {t.status} · {t.task}
              </li>
            ))}
          </ul>
        </section>
        <section aria-label="Core settings">
          <details data-core-autonomy>
            <summary>Autonomy</summary>
            <SecurityPanel />
          </details>
          <DiagnosticsDrawer />
        </section>
        <section aria-label="Companion panels">
          <div role="tablist" style={{ display: "flex", gap: 4, flexWrap: "wrap" }}>
            {COMPANION_TABS.map((t) => (
              <button key={t} role="tab" type="button" aria-selected={tab === t} onClick={() => setTab(t)}>
                {t}
              </button>
            ))}
          </div>
          <div role="tabpanel" style={{ paddingTop: 8 }}>
            {tab === "Vault" && <VaultPanel node={selected} />}
            {tab === "Code Memory" && <CodeMemoryPanel graph={graph} nodeId={selected.id} />}
            {tab === "Phonara" && <PhonaraPanel onCommand={handleCommand} />}
            {tab === "APIs" && <ApisPanel />}
            {tab === "Security Guard" && <SecurityGuardPanel onRun={(m, input) => void run(m, selected.id, input)} />}
          </div>
        </section>
      </aside>
    </div>
  );
}

function CodeMemoryPanel({ graph, nodeId }: { graph: CoreGraph; nodeId: string }) {
  const node = getNode(graph, nodeId)!;
  const [query, setQuery] = useState("");
  const [text, setText] = useState("");
  const [status, setStatus] = useState("");
  const lens = useMemo(() => codeMemoryLens(graph, node, query), [graph, node, query]);
  const notes = useMemo(() => (query.trim() ? searchCodeMemoryNotes(query) : []), [query, status]);
  return (
    <section aria-label="Code Memory" data-core-panel="code-memory" style={{ display: "grid", gap: 8 }}>
      <p>
        {lens.counts.nodes} nodes · {lens.counts.edges} links · {lens.counts.departments} departments · {lens.counts.capabilities} capabilities · {lens.counts.offline} offline
      </p>
      {lens.cards.map((c) => (
        <p key={c.title}>
          <strong>{c.title}:</strong> {c.text}
        </p>
      ))}
      <label>
        Query <input value={query} onChange={(e) => setQuery(e.target.value)} />
      </label>
      <ul>
        {lens.matches.map((n) => (
          <li key={n.id}>{n.label}</li>
        ))}
        {notes.map((n) => (
          <li key={n.id}>
            {n.nodeLabel}: {n.text}
          </li>
        ))}
      </ul>
      <label>
        Note <textarea rows={2} value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      <button
        type="button"
        onClick={() => {
          const out = saveCodeMemoryNote(node, query, text);
          setStatus(out.stored ? `Saved a note on ${node.label}.` : "Browser storage is full: the note was not saved.");
          if (out.stored) setText("");
        }}
      >
        Save note
      </button>
      {status && <p role="status">{status}</p>}
    </section>
  );
}
