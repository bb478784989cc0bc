// The customisation sections of the agent workspace besides the AI Core,
// and the explorer of the project's files and plans.
import { useEffect, useState, useSyncExternalStore } from "react";
import { readJson } from "../../../lib/storage";
import { checkUrlAlive } from "../../../lib/urlProbe";
import { createDir, getHomeDir, openFolderDialog, readDir, readFile, writeFile } from "../../../lib/fileFunctions";
import { pathJoin } from "../../../lib/paths";
import { useShell } from "../../../store/shellStore";
import { panelSessions, sessionKey } from "../../../services/chat/panelSessions";
import { artifactManager } from "../../../services/chat/controller";
import { ARTIFACT_EVENT, type ArtifactRecord } from "../../../services/chat/artifacts";
import { ToolsPanel } from "./ToolsPanel";
import type { FsEntry } from "../../../lib/entries";
import { DELIVERY_STAGES, commandForDeliveryStage } from "../../../services/skills/delivery";
import { SkillsPanel } from "../../skills/SkillsPanel";
import { defaultAgentRegistry } from "../../../services/agents/agentRegistry";
import { ExtensionsPanel } from "../../extensions/ExtensionsPanel";
import { AGENTS_KEY, DEFAULT_AGENTS, DEFAULT_SKILLS, LOCAL_MCP, type Section } from "./workspaceData";
import { instructionEntries, saveInstructionEntries } from "../../../services/agents/userInstructions";

// Each stage's command goes to the agent chat as a request the user accepts there.
function DeliveryLoop() {
  const [title, setTitle] = useState("");
  const send = useShell((s) => s.sendAgentPrompt);
  return (
    <div>
      <p>A local, evidence-first path from outcome to release decision. No external actions run automatically.</p>
      <input aria-label="Outcome" value={title} placeholder="What should be delivered?" onChange={(e) => setTitle(e.target.value)} />
      <ol>
        {DELIVERY_STAGES.map((s) => (
          <li key={s.id}>
            <strong>{s.label}</strong> — {s.goal}{" "}
            <button type="button" onClick={() => send(commandForDeliveryStage(s.id, title || "this change"), "The Delivery Loop", "agent")}>
              Run {s.label}
            </button>
          </li>
        ))}
      </ol>
    </div>
  );
}

function Instructions() {
  const [list, setList] = useState(instructionEntries);
  const [error, setError] = useState<string | null>(null);
  return (
    <div>
      <p className="zem-muted">Added to the instructions of every coding-agent run in this app.</p>
      {list.map((item, i) => (
        <label key={item.id} style={{ display: "block" }}>
          {item.name}
          <textarea
            aria-label={item.name}
            rows={5}
            value={item.text}
            onChange={(e) => {
              const next = list.map((x, j) => (j === i ? { ...x, text: e.target.value } : x));
              const saved = saveInstructionEntries(next);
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

const ARTIFACT_PLACES = ["Project (.zemra/artifacts)", "Documents Folder (Default)", "Browse Custom Folder…", "Reset to Project Default"] as const;

function Explorer({ root, sessionId }: { root: string; sessionId?: string }) {
  const [entries, setEntries] = useState<FsEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [plan, setPlan] = useState("");
  const [artifacts, setArtifacts] = useState<ArtifactRecord[]>(() => artifactManager().listArtifacts(root));
  const [place, setPlace] = useState(() => artifactManager().resolveArtifactsDir(root));
  const tabs = useShell((s) => s.tabs);
  const openFile = useShell((s) => s.openFile);
  const key = sessionKey(sessionId, root);
  const changes = useSyncExternalStore(
    (l) => panelSessions.subscribe(key, l),
    () => panelSessions.get(key).fileChanges,
  );
  const fail = (e: unknown) => setError(e instanceof Error ? e.message : String(e));
  const refresh = () => {
    if (!root) return;
    readDir(root).then((list) => {
      setEntries(list);
      setError(null);
    }, fail);
    setArtifacts(artifactManager().listArtifacts(root));
    setPlace(artifactManager().resolveArtifactsDir(root));
  };
  useEffect(refresh, [root]);
  useEffect(() => {
    window.addEventListener(ARTIFACT_EVENT, refresh);
    return () => window.removeEventListener(ARTIFACT_EVENT, refresh);
  });
  // A new entry never replaces one that is there already.
  const create = async (kind: "file" | "folder") => {
    const n = name.trim();
    if (!root) return;
    if (!n || /[\\/]|^\.+$/.test(n)) return setError("Type a name without slashes.");
    const path = pathJoin(root, n);
    try {
      if ((await readFile(path).then(() => true, () => false)) || entries.some((e) => e.name === n)) throw new Error(`${n} already exists.`);
      if (kind === "file") await writeFile(path, "");
      else await createDir(path);
      setName("");
      refresh();
      if (kind === "file") await openFile(path);
    } catch (e) {
      fail(e);
    }
  };
  const choosePlace = async (choice: (typeof ARTIFACT_PLACES)[number]) => {
    const m = artifactManager();
    try {
      if (choice === "Project (.zemra/artifacts)" || choice === "Reset to Project Default") m.resetArtifactsDir(root);
      else if (choice === "Documents Folder (Default)") {
        const home = await getHomeDir();
        m.setCustomArtifactsDir(root, pathJoin(home, "Documents/Zemra/artifacts"));
      } else {
        const dir = await openFolderDialog();
        if (!dir) return;
        m.setCustomArtifactsDir(root, dir);
      }
      setPlace(m.resolveArtifactsDir(root));
      setError(null);
    } catch (e) {
      fail(e);
    }
  };
  return (
    <div data-agent-explorer-panel>
      <h3>Project Files</h3>
      <div style={{ display: "flex", gap: 4, flexWrap: "wrap" }}>
        <input aria-label="New entry name" value={name} placeholder="name" onChange={(e) => setName(e.target.value)} disabled={!root} />
        <button type="button" disabled={!root} onClick={() => void create("file")}>
          New File
        </button>
        <button type="button" disabled={!root} onClick={() => void create("folder")}>
          New Folder
        </button>
        <button type="button" onClick={refresh} disabled={!root}>
          Refresh
        </button>
      </div>
      {error && <p role="alert">{error}</p>}
      <ul data-agent-explorer>
        {entries.slice(0, 200).map((e) => (
          <li key={e.path}>
            {e.is_dir ? (
              <span>📁 {e.name}</span>
            ) : (
              <button type="button" className="zem-link" onClick={() => void openFile(e.path)}>
                📄 {e.name}
              </button>
            )}
          </li>
        ))}
      </ul>
      <h3>Open Tabs</h3>
      {tabs.length === 0 ? <p className="zem-muted">No files open.</p> : null}
      <ul data-agent-open-tabs>
        {tabs.map((t) => (
          <li key={t.path}>
            <button type="button" className="zem-link" onClick={() => void openFile(t.path)}>
              {t.name}
            </button>
          </li>
        ))}
      </ul>
      <h3>Created & Modified</h3>
      {changes.length === 0 ? <p className="zem-muted">No files changed by the agent in this session.</p> : null}
      <ul data-agent-changed>
        {changes.map((c) => (
          <li key={c.id}>
            <button type="button" className="zem-link" onClick={() => void openFile(c.path.startsWith("/") ? c.path : pathJoin(root, c.path))}>
              {c.path}
            </button>{" "}
            <span className="zem-muted">{c.state}</span>
          </li>
        ))}
      </ul>
      <h3>Artifacts & Plans</h3>
      <p className="zem-muted">Saved in {place}</p>
      <select aria-label="Artifacts folder" value="" onChange={(e) => e.target.value && void choosePlace(e.target.value as (typeof ARTIFACT_PLACES)[number])}>
        <option value="">Artifacts folder…</option>
        {ARTIFACT_PLACES.map((p) => (
          <option key={p}>{p}</option>
        ))}
      </select>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const title = plan.trim();
          if (!title || !root) return;
          void artifactManager()
            .saveArtifact(root, { title, content: `# ${title}\n\n**Created**: ${new Date().toLocaleString()}\n\n- [ ] \n`, type: "plan" })
            .then((saved) => {
              if (!saved.written) setError(`Could not write ${saved.path}`);
              setPlan("");
              refresh();
            }, fail);
        }}
      >
        <input aria-label="Plan title" value={plan} onChange={(e) => setPlan(e.target.value)} disabled={!root} />
        <button type="submit" disabled={!root}>
          Create New Plan
        </button>
      </form>
      <ul data-agent-artifacts>
        {artifacts.map((a) => (
          <li key={a.path}>
            <button type="button" className="zem-link" onClick={() => void openFile(a.path)}>
              {a.name}
            </button>{" "}
            <span className="zem-muted">{a.type}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function AgentSideView({ section, root, sessionId, onCommand, onSection }: { section: Section; root: string; sessionId?: string; onCommand: (c: string) => void; onSection: (s: Section) => void }) {
  const body = (() => {
    switch (section) {
      case "Delivery Loop":
        return <DeliveryLoop />;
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
          <>
            <ul>
              {DEFAULT_SKILLS.map((s) => (
                <li key={s.id}>
                  <button type="button" onClick={() => onCommand(`/${s.id}`)}>
                    {s.name}
                  </button>
                </li>
              ))}
            </ul>
            <SkillsPanel onRun={onCommand} />
          </>
        );
      case "Instructions":
        return <Instructions />;
      case "Hooks":
        return <p>Hooks are not available in this build yet: the agent runs no commands of its own before or after a tool call.</p>;
      case "MCP Servers":
        return <McpServers />;
      case "Tools":
        return <ToolsPanel />;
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
      <Explorer key={root} root={root} sessionId={sessionId} />
    </div>
  );
}
