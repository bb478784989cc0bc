// The skills the coding agent runs and the delivery loop that walks a
// change to its release decision. Running a skill sends "/<name>" to the
// agent chat, where it runs as that skill once the user accepts it there;
// nothing runs from here by itself.
import { useEffect, useState } from "react";
import { workspaceContext } from "../../lib/workspaceContext";
import { useShell } from "../../store/shellStore";
import { getAllSkills, getSkillsByCategory, onSkillsChange, workspaceSkillsRoot, type Skill } from "../../services/skills/registry";
import { CATEGORIES } from "../../services/skills/builtIns";
import { pageSkillLoader, pageSkillMarketplace, type MarketSkill } from "../../services/skills/marketplace";
import { clearDeliveryRun, commandForDeliveryStage, completeDeliveryStage, createDeliveryRun, DELIVERY_STAGES, loadDeliveryRun, saveDeliveryRun, type DeliveryRun } from "../../services/skills/delivery";

const SHOWN = 200;

// Where a skill comes from, as the panel names it.
export function sourceLabel(source: string): string {
  if (source === "built-in") return "Built-in";
  if (source === "delivery") return "Delivery loop";
  if (source === "universal") return "Universal";
  return `Workspace · ${source}`;
}

function useSkills(): Skill[] {
  const [, setVersion] = useState(0);
  useEffect(() => onSkillsChange(() => setVersion((v) => v + 1)), []);
  // The workspace's own skills first: they are what this folder adds.
  const all = getAllSkills();
  return [...all.filter((s) => s.custom), ...all.filter((s) => !s.custom)];
}

// `onRun`: what running a skill does here; by default its command goes to
// the agent chat.
export function SkillsPanel({ onRun }: { onRun?: (command: string) => void }) {
  const [filter, setFilter] = useState("");
  const [category, setCategory] = useState("");
  const send = useShell((s) => s.sendAgentPrompt);
  const run = onRun ?? ((command: string) => void send(command, "The Skills panel", "agent"));
  const f = filter.trim().toLowerCase();
  const all = useSkills();
  const categories = Object.entries(getSkillsByCategory()).map(([id, list]) => ({ id, label: CATEGORIES[id]?.label ?? id, count: list.length }));
  const skills = all.filter(
    (s) => (!category || s.category === category) && (!f || s.name.includes(f) || s.description.toLowerCase().includes(f) || s.category.includes(f) || s.source.toLowerCase().includes(f)),
  );
  const workspace = skills.filter((s) => s.custom).length;
  const root = workspaceSkillsRoot();
  return (
    <section className="zem-job-panel" aria-label="Skills">
      <h2>Skills</h2>
      <p className="zem-muted">A skill runs in the coding agent with its own brief and tools; workspace skills come from .zem-skills in the open folder.</p>
      <label>
        Find a skill <input value={filter} onChange={(e) => setFilter(e.target.value)} />
      </label>{" "}
      <label>
        Category{" "}
        <select value={category} onChange={(e) => setCategory(e.target.value)}>
          <option value="">All</option>
          {categories.map((c) => (
            <option key={c.id} value={c.id}>
              {c.label} ({c.count})
            </option>
          ))}
        </select>
      </label>
      <p data-skill-count={skills.length}>
        {skills.length} skills{workspace && root ? `, ${workspace} from ${root}/.zem-skills` : ""}
      </p>
      <ul>
        {skills.slice(0, SHOWN).map((s) => (
          <li key={s.name} data-skill={s.name} data-skill-source={s.source}>
            {s.icon} /{s.name} · {s.category} · {s.description} <span className="zem-muted">({sourceLabel(s.source)})</span>{" "}
            <button type="button" aria-label={`Run /${s.name}`} onClick={() => run(`/${s.name}`)}>
              Run
            </button>
          </li>
        ))}
      </ul>
      {skills.length > SHOWN && <p className="zem-muted">Showing the first {SHOWN}; type to find the others.</p>}
      <AgentSkillMarket />
    </section>
  );
}

// Skills the rule agents can install; installing records the skill and
// hands it to them, nothing is downloaded or run.
function AgentSkillMarket() {
  const market = pageSkillMarketplace();
  const [available, setAvailable] = useState<MarketSkill[]>(() => market.listAvailable());
  const [installed, setInstalled] = useState<MarketSkill[]>(() => pageSkillLoader().listInstalled());
  const [error, setError] = useState<string | null>(null);
  const refresh = () => {
    setAvailable(market.listAvailable());
    setInstalled(pageSkillLoader().listInstalled());
  };
  const act = (f: () => { stored: { ok: boolean; error?: string } }) => {
    try {
      const r = f();
      setError(r.stored.ok ? null : `Not saved: ${r.stored.error ?? "storage refused the change"}`);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
    refresh();
  };
  return (
    <div data-agent-skill-market>
      <h3>Agent skills</h3>
      <p className="zem-muted">For the rule agents of the AI Core. Installing records the skill; nothing is downloaded or run.</p>
      <ul>
        {installed.map((s) => (
          <li key={s.id} data-installed-skill={s.id}>
            {s.name} <code>{s.command}</code>{" "}
            <button type="button" onClick={() => act(() => pageSkillLoader().uninstall(s.id))}>
              Uninstall
            </button>
          </li>
        ))}
        {available.map((s) => (
          <li key={s.id} data-available-skill={s.id}>
            {s.name} <code>{s.command}</code> · {s.description}{" "}
            <button type="button" onClick={() => act(() => market.install(s.id))}>
              Install
            </button>
          </li>
        ))}
      </ul>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

export function DeliveryPanel() {
  const root = workspaceContext().activePath();
  const [run, setRun] = useState<DeliveryRun | null>(() => (root ? loadDeliveryRun(root) : null));
  const [title, setTitle] = useState("");
  const [error, setError] = useState<string | null>(null);
  const send = useShell((s) => s.sendAgentPrompt);
  if (!root) return <p className="zem-empty">Open a workspace folder to follow its delivery loop.</p>;
  const keep = (next: DeliveryRun) => {
    const r = saveDeliveryRun(next);
    if (!r.ok) return setError(`The delivery loop was not saved: ${r.error}`);
    setError(null);
    setRun(next);
  };
  const current = run ? DELIVERY_STAGES.find((s) => s.id === run.currentStageId) : undefined;
  return (
    <section className="zem-job-panel" aria-label="Delivery loop">
      <h2>Delivery loop</h2>
      <p>A local, evidence-first path from outcome to release decision. No external actions run automatically.</p>
      {!run ? (
        <form onSubmit={(e) => (e.preventDefault(), keep(createDeliveryRun({ workspaceId: root, title: title.trim() })))}>
          <input aria-label="Outcome" value={title} placeholder="What should be delivered?" onChange={(e) => setTitle(e.target.value)} />
          <button type="submit">Start a delivery loop</button>
        </form>
      ) : (
        <>
          <p data-delivery-title>{run.title}</p>
          <ol>
            {DELIVERY_STAGES.map((s) => (
              <li key={s.id} data-stage={s.id} data-status={run.completedStageIds.includes(s.id) ? "done" : run.currentStageId === s.id ? "current" : "later"}>
                {s.label}: {s.goal}
              </li>
            ))}
          </ol>
          {current && (
            <button type="button" onClick={() => send(commandForDeliveryStage(current.id, run.title), "The Delivery Loop", "agent")}>
              Run {current.label}
            </button>
          )}{" "}
          <button type="button" onClick={() => keep(completeDeliveryStage(run))}>
            Complete {current?.label}
          </button>{" "}
          <button
            type="button"
            onClick={() => {
              clearDeliveryRun(root);
              setRun(null);
            }}
          >
            Start over
          </button>
        </>
      )}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}
