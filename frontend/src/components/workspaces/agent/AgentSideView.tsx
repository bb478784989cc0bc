// The customisation sections of the agent workspace besides the AI Core,
// and the explorer of the project's files and plans.
import { useEffect, useState } from "react";
import { readJson, writeJson } from "../../../lib/storage";
import { checkUrlAlive } from "../../../lib/urlProbe";
import { readDir } from "../../../lib/fileFunctions";
import type { FsEntry } from "../../../lib/entries";
import { DELIVERY_STAGES, commandForDeliveryStage } from "../../../services/skills/delivery";
import { defaultAgentRegistry } from "../../../services/agents/agentRegistry";
import { ExtensionsPanel } from "../../extensions/ExtensionsPanel";
import { AGENTS_KEY, ARTIFACTS_KEY, DEFAULT_AGENTS, DEFAULT_INSTRUCTIONS, DEFAULT_SKILLS, INSTRUCTIONS_KEY, LOCAL_MCP, type Section } from "./workspaceData";

function DeliveryLoop({ onCommand }: { onCommand: (c: string) => void }) {
  const [title, setTitle] = useState("");
  return (
    <div>
      <p>A local, evidence-first path from outcome to release decision. No external actions run automatically.</p>
      <input aria-label="Outcome" value={title} placeholder="What should be delivered?" onChange={(e) => setTitle(e.target.value)} />
      <ol>
        {DELIVERY_STAGES.map((s) => (
          <li key={s.id}>
            <strong>{s.label}</strong> — {s.goal}{" "}
            <button type="button" onClick={() => onCommand(commandForDeliveryStage(s.id, title || "this change"))}>
              Run {s.label}
            </button>
          </li>
        ))}
      </ol>
    </div>
  );
}

function Instructions() {
  const [list, setList] = useState(() => {
    const stored = readJson<unknown>(INSTRUCTIONS_KEY, DEFAULT_INSTRUCTIONS);
    return Array.isArray(stored) && stored.length ? (stored as typeof DEFAULT_INSTRUCTIONS) : DEFAULT_INSTRUCTIONS;
  });
  const [error, setError] = useState<string | null>(null);
  return (
    <div>
      {list.map((item, i) => (
        <label key={item.id} style={{ display: "block" }}>
          {item.name}
          <textarea
            aria-label={item.name}
            rows={5}
            value={item.text}
            onChange={(e) => {
              const next = list.map((x, j) => (j === i ? { ...x, text: e.target.value } : x));
              const saved = writeJson(INSTRUCTIONS_KEY, next);
              setError(saved.ok ? null : saved.error);
              setList(next);
            }}
          />
        </label>
      ))}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

function McpServers() {
  const [status, setStatus] = useState<"checking" | "online" | "offline">("checking");
  useEffect(() => {
    let live = true;
    void checkUrlAlive(LOCAL_MCP.url).then((ok) => live && setStatus(ok ? "online" : "offline"));
    return () => {
      live = false;
    };
  }, []);
  return (
    <ul>
      <li>
        {LOCAL_MCP.name} · {LOCAL_MCP.url} <span data-mcp-status={status}>{status}</span>
      </li>
    </ul>
  );
}

function Explorer({ root }: { root: string }) {
  const [entries, setEntries] = useState<FsEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [plans, setPlans] = useState<Array<{ id: string; title: string; at: string }>>(() => readJson(ARTIFACTS_KEY, []));
  const [plan, setPlan] = useState("");
  const refresh = () => {
    if (!root) return;
    readDir(root).then(
      (list) => {
        setEntries(list);
        setError(null);
      },
      (e: unknown) => setError(e instanceof Error ? e.message : String(e)),
    );
  };
  useEffect(refresh, [root]);
  return (
    <div>
      <h3>Project Files</h3>
      <button type="button" onClick={refresh} disabled={!root}>
        Refresh
      </button>
      {error && <p role="alert">{error}</p>}
      <ul data-agent-explorer>
        {entries.slice(0, 200).map((e) => (
          <li key={e.path}>
            {e.is_dir ? "📁" : "📄"} {e.name}
          </li>
        ))}
      </ul>
      <h3>Artifacts & Plans</h3>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const title = plan.trim();
          if (!title) return;
          const next = [{ id: `plan-${Date.now()}`, title, at: new Date().toISOString() }, ...plans].slice(0, 200);
          const saved = writeJson(ARTIFACTS_KEY, next);
          if (!saved.ok) return setError(saved.error);
          setPlans(next);
          setPlan("");
        }}
      >
        <input aria-label="Plan title" value={plan} onChange={(e) => setPlan(e.target.value)} />
        <button type="submit">Create New Plan</button>
      </form>
      <ul>
        {plans.map((p) => (
          <li key={p.id}>{p.title}</li>
        ))}
      </ul>
    </div>
  );
}

export function AgentSideView({ section, root, onCommand, onSection }: { section: Section; root: string; onCommand: (c: string) => void; onSection: (s: Section) => void }) {
  const body = (() => {
    switch (section) {
      case "Delivery Loop":
        return <DeliveryLoop onCommand={onCommand} />;
      case "Agents": {
        const stored = readJson<unknown>(AGENTS_KEY, DEFAULT_AGENTS);
        const names = Array.isArray(stored) && stored.length ? stored.map(String) : DEFAULT_AGENTS;
        return (
          <ul>
            {names.map((n) => (
              <li key={n}>{n}</li>
            ))}
            {defaultAgentRegistry.listAgents().map((a) => (
              <li key={a.id}>
                {a.name} <span className="zem-muted">({a.id})</span>
              </li>
            ))}
          </ul>
        );
      }
      case "Skills":
        return (
          <ul>
            {DEFAULT_SKILLS.map((s) => (
              <li key={s.id}>
                <button type="button" onClick={() => onCommand(`/${s.id}`)}>
                  {s.name}
                </button>
              </li>
            ))}
          </ul>
        );
      case "Instructions":
        return <Instructions />;
      case "Hooks":
        return <p>No hooks are set for this workspace.</p>;
      case "MCP Servers":
        return <McpServers />;
      case "Plugins":
        return <ExtensionsPanel onOpenMcp={() => onSection("MCP Servers")} />;
      default:
        return null;
    }
  })();
  return (
    <div>
      <h2>{section}</h2>
      {body}
      <Explorer root={root} />
    </div>
  );
}
