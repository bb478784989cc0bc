// The agent workspace: the coding chat in the centre, with the sessions of
// the project, the command palette, the customisation sections (the AI Core
// view holds the rule runner and the coding-agent form) and an explorer of
// the project's files and plans.
import { useEffect, useMemo, useState } from "react";
import { ChatPanel } from "../chat/ChatPanel";
import { useShell } from "../../store/shellStore";
import { getActiveWorkspace, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { sessionsMatching, ZemSession } from "../../services/session/conversations";
import { AiCoreView } from "./agent/AiCoreView";
import { AgentSideView } from "./agent/AgentSideView";
import { PALETTE, SECTIONS, type PaletteEntry, type Section } from "./agent/workspaceData";
import { HistoryModal, ScheduledTasksModal } from "./agent/AgentModals";
import { SquadModal } from "./agent/SquadModal";

// The studio opens on its wardrobe: the outfit choice takes the focus once
// the studio is on screen.
function focusWardrobe(triesLeft = 60): void {
  const select = document.querySelector<HTMLSelectElement>("select[aria-label='Wardrobe outfit']");
  if (select) select.focus();
  else if (triesLeft > 0) requestAnimationFrame(() => focusWardrobe(triesLeft - 1));
}

function useRoot(): string {
  const [root, setRoot] = useState(() => getActiveWorkspace());
  useEffect(() => onWorkspaceChange(() => setRoot(getActiveWorkspace())), []);
  return root;
}

export default function AgentMode() {
  const root = useRoot();
  const activateMode = useShell((s) => s.activateMode);
  const [section, setSection] = useState<Section>("AI Core");
  const [search, setSearch] = useState("");
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [restore, setRestore] = useState<{ id: string; at: number } | null>(null);
  const [modal, setModal] = useState<"history" | "tasks" | "squad" | null>(null);
  const openOverlay = useShell((s) => s.open);
  const sessions = useMemo(() => {
    if (!root) return [];
    return sessionsMatching(ZemSession.listForProject(root), search).slice(0, 50);
  }, [root, search]);
  // A chat command goes into the chat's box; it runs when the user sends it.
  const insert = (command: string) => {
    activateMode("agent", `${command} `);
    setPaletteOpen(false);
  };
  const runPalette = ({ action }: PaletteEntry) => {
    setPaletteOpen(false);
    if ("chat" in action) return insert(action.chat);
    if ("mode" in action) return activateMode(action.mode, action.text);
    switch (action.open) {
      case "studio":
        return openOverlay("studio");
      case "wardrobe":
        openOverlay("studio");
        return focusWardrobe();
      case "hub":
        return openOverlay("hub");
      case "recap":
        return openOverlay("recap");
      case "routines":
        return setModal("tasks");
      case "squad":
        return setModal("squad");
    }
  };

  return (
    <div className="zem-fullbleed zem-agent-mode" data-mode-screen="agent" style={{ display: "flex", minHeight: 0, overflow: "hidden" }}>
      <aside aria-label="Agent workspace" style={{ width: 220, overflow: "auto", padding: 8, borderRight: "1px solid var(--zem-border, #333)" }}>
        <h3>Sessions</h3>
        <input aria-label="Search sessions" value={search} placeholder="Search" onChange={(e) => setSearch(e.target.value)} />
        {!root && <p className="zem-muted">Open a folder to see its sessions.</p>}
        <ul data-agent-sessions>
          {sessions.map((c) => (
            <li key={c.id} title={c.preview}>
              <button type="button" data-agent-session={c.id} aria-current={restore?.id === c.id ? "true" : undefined} onClick={() => setRestore({ id: c.id, at: Date.now() })}>
                {c.name || c.preview.slice(0, 40) || c.id}
              </button>
            </li>
          ))}
        </ul>
        <button type="button" aria-expanded={paletteOpen} onClick={() => setPaletteOpen((o) => !o)}>
          Command palette
        </button>
        {paletteOpen && (
          <ul role="menu" aria-label="Command palette">
            {PALETTE.map((p) => (
              <li key={p.command} role="none">
                <button type="button" role="menuitem" data-palette-command={p.command} onClick={() => runPalette(p)}>
                  {p.command} · {p.label}
                </button>
              </li>
            ))}
          </ul>
        )}
        <div role="group" aria-label="Open" style={{ display: "flex", flexWrap: "wrap", gap: 4, margin: "8px 0" }}>
          <button type="button" onClick={() => setModal("history")}>
            History
          </button>
          <button type="button" onClick={() => setModal("tasks")}>
            Scheduled tasks
          </button>
          <button type="button" onClick={() => openOverlay("studio")}>
            Mascot studio
          </button>
          <button type="button" onClick={() => openOverlay("hub")}>
            Companion hub
          </button>
          <button type="button" onClick={() => openOverlay("recap")}>
            Weekly recap
          </button>
        </div>
        <h3>Customise</h3>
        <nav aria-label="Customise">
          {SECTIONS.map((s) => (
            <button key={s} type="button" aria-current={s === section ? "page" : undefined} onClick={() => setSection(s)} style={{ display: "block" }}>
              {s}
            </button>
          ))}
        </nav>
      </aside>
      <section style={{ flex: 1, minWidth: 0, minHeight: 0, overflow: "hidden", padding: 12, display: "flex", flexDirection: "column" }}>
        <ChatPanel restoreSession={restore} />
      </section>
      <section aria-label={section} style={{ width: 460, overflow: "auto", padding: 12, borderLeft: "1px solid var(--zem-border, #333)" }}>
        {section === "AI Core" ? <AiCoreView /> : <AgentSideView section={section} root={root} sessionId={restore?.id} onCommand={insert} onSection={setSection} />}
      </section>
      {modal === "history" && <HistoryModal root={root} onOpen={(id) => setRestore({ id, at: Date.now() })} onClose={() => setModal(null)} />}
      {modal === "tasks" && <ScheduledTasksModal onClose={() => setModal(null)} />}
      {modal === "squad" && <SquadModal onClose={() => setModal(null)} />}
    </div>
  );
}
