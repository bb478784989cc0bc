// Agent packs: install one and its agents join the agent lists (the AI
// Core's agent choice among them); remove it and it no longer loads.
import { useState } from "react";
import { AGENT_PACKS, agentPackLoader } from "../../services/extensions/agentPacks";
import { defaultAgentRegistry } from "../../services/agents/agentRegistry";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function readInstalled(): { list: string[]; error: string | null } {
  try {
    return { list: agentPackLoader().listInstalled(), error: null };
  } catch (error) {
    return { list: [], error: errorText(error) };
  }
}

export function AgentPacksView() {
  const [{ list: installed, error: loadError }, setInstalled] = useState(readInstalled);
  // Packs removed in this page: their agents stay registered until it loads again.
  const [removed, setRemoved] = useState<string[]>([]);
  const [notice, setNotice] = useState<string | null>(loadError);

  const change = (fn: () => string[], done: string) => {
    try {
      fn();
      setInstalled(readInstalled());
      setNotice(done);
    } catch (error) {
      setNotice(errorText(error));
    }
  };

  return (
    <div data-agent-packs>
      <p className="zem-muted">Ready-made teams of agents. An installed pack's agents can be chosen in the AI Core view of the agent workspace and in every agent list.</p>
      {notice && <p role="status">{notice}</p>}
      <ul>
        {AGENT_PACKS.map((pack) => {
          const on = installed.includes(pack.id);
          return (
            <li key={pack.id} data-agent-pack={pack.id} data-agent-pack-state={on ? "installed" : "available"}>
              <strong>{pack.name}</strong>{" "}
              {on ? (
                <button
                  type="button"
                  onClick={() => {
                    setRemoved((r) => [...r, pack.id]);
                    change(() => agentPackLoader().remove(pack.id), `Removed ${pack.name}. Its agents stay in this window's agent lists until Zemora loads again.`);
                  }}
                >
                  Remove
                </button>
              ) : (
                <button
                  type="button"
                  onClick={() => {
                    setRemoved((r) => r.filter((x) => x !== pack.id));
                    change(() => agentPackLoader().install(pack.id), `Installed ${pack.name}: ${pack.agents.map((a) => a.name).join(", ")}.`);
                  }}
                >
                  Install
                </button>
              )}
              <ul aria-label={`${pack.name} agents`}>
                {pack.agents.map((a) => {
                  const registered = !!defaultAgentRegistry.getAgent(a.id);
                  return (
                    <li key={a.id} data-pack-agent={a.id} data-pack-agent-ready={on && registered ? "yes" : "no"}>
                      {a.name} <span className="zem-muted">· {a.modelTier} · {a.tools.join(", ")} · {a.maxTurns} turns</span>
                      <div className="zem-muted">{a.systemPrompt}</div>
                      {on && registered && <span>Ready in the agent lists</span>}
                      {!on && registered && removed.includes(pack.id) && <span>Still listed until Zemora loads again</span>}
                    </li>
                  );
                })}
              </ul>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
