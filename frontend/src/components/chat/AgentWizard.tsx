// "/create-agent": the steps that make a custom agent, saved as a file in
// the workspace's ".zem-agents" folder and offered as "/<identifier>".
import { useState } from "react";
import { errorText } from "../../lib/invoke";
import { agentIdentifier, type ZemAgentFactory } from "../../services/chat/customAgents";

export const STEPS = ["Type", "Location", "Prompt", "Description", "Tools", "Model", "Color", "Memory", "Confirm"] as const;

const TYPES: Array<[string, string, string]> = [
  ["specialist", "Specialist", "You are a focused specialist for this project. Work only on the area you are asked about, read the relevant code first and keep changes small."],
  ["reviewer", "Reviewer", "You are a code reviewer. Read the changed code, point out bugs, risks and style problems with file and line, and suggest concrete fixes. Do not edit files unless asked."],
  ["builder", "Builder", "You are a builder. Turn the request into working code that follows the project's structure, then run the most relevant check and report what you changed."],
  ["debugger", "Debugger", "You are a debugger. Reproduce the problem, find its root cause from the code and the output, fix it with the smallest change and show the check that proves it."],
  ["documenter", "Documenter", "You are a documenter. Write clear, accurate documentation and comments from what the code actually does; keep examples runnable."],
  ["custom", "Custom", ""],
];
const TOOLS = ["Read", "Write", "Edit", "Bash", "Grep", "WebSearch", "AskUser", "Memory", "APIClient", "SQLQuery"];
const PRESELECTED = ["Read", "Write", "Edit", "Bash", "Grep"];
const MODELS: Array<[string, string]> = [
  ["auto", "Auto"],
  ["zemora-pro", "Zemora Pro"],
  ["auto-economy", "Fast route"],
  ["gpt-4o-mini", "GPT-4o Mini"],
  ["ollama:auto", "Local Ollama"],
];
const ICONS = ["🤖", "🔍", "🛠", "🐞", "📝", "⚡"];

export function AgentWizard({
  factory,
  description: given,
  onDone,
  onCancel,
  draftPrompt,
}: {
  factory: ZemAgentFactory;
  description: string;
  onDone: (identifier: string, name: string, path: string) => void;
  onCancel: () => void;
  // Turns a description into a system prompt of 3-5 sentences.
  draftPrompt: (description: string) => Promise<string>;
}) {
  const [step, setStep] = useState(0);
  const [type, setType] = useState("specialist");
  const [name, setName] = useState("");
  const [prompt, setPrompt] = useState(TYPES[0][2]);
  const [description, setDescription] = useState(given);
  const [whenToUse, setWhenToUse] = useState("");
  const [tools, setTools] = useState<string[]>(PRESELECTED);
  const [model, setModel] = useState("auto");
  const [icon, setIcon] = useState(ICONS[0]);
  const [memory, setMemory] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const identifier = agentIdentifier(name || type);
  const canNext = step !== 2 || prompt.trim() !== "";

  const draft = async () => {
    setBusy(true);
    setError("");
    try {
      const text = (await draftPrompt(description)).trim();
      if (text) setPrompt(text);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const create = async () => {
    setBusy(true);
    setError("");
    try {
      const path = await factory.save({ identifier, name: name.trim() || identifier, icon, description, whenToUse, systemPrompt: prompt, allowedTools: tools, model, memory, location: "project" });
      onDone(identifier, name.trim() || identifier, path);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <div role="dialog" aria-label="Create agent" data-agent-wizard={STEPS[step]} className="zem-panel" style={{ display: "grid", gap: 6, border: "1px solid var(--zem-border, #444)", padding: 8 }}>
      <ol aria-label="Steps" style={{ display: "flex", gap: 6, listStyle: "none", padding: 0, margin: 0, fontSize: "0.85em" }}>
        {STEPS.map((s, i) => (
          <li key={s} aria-current={i === step ? "step" : undefined} style={{ opacity: i === step ? 1 : 0.6 }}>
            {i + 1}. {s}
          </li>
        ))}
      </ol>
      {step === 0 && (
        <fieldset>
          <legend>Type</legend>
          {TYPES.map(([id, label, text]) => (
            <label key={id} style={{ display: "block" }}>
              <input
                type="radio"
                name="agent-type"
                checked={type === id}
                onChange={() => {
                  setType(id);
                  setPrompt(text);
                }}
              />{" "}
              {label}
            </label>
          ))}
        </fieldset>
      )}
      {step === 1 && (
        <div>
          <label>
            Name <input aria-label="Agent name" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <p className="zem-muted">
            Saved in this workspace as <code>.zem-agents/{identifier}.json</code> and run with <code>/{identifier}</code>.
          </p>
        </div>
      )}
      {step === 2 && (
        <label style={{ display: "grid" }}>
          System prompt
          <textarea aria-label="System prompt" rows={5} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
        </label>
      )}
      {step === 3 && (
        <div style={{ display: "grid", gap: 4 }}>
          <label style={{ display: "grid" }}>
            Description
            <textarea aria-label="Agent description" rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
          </label>
          <label style={{ display: "grid" }}>
            When to use
            <input aria-label="When to use" value={whenToUse} onChange={(e) => setWhenToUse(e.target.value)} />
          </label>
          <button type="button" disabled={busy || !description.trim()} onClick={() => void draft()}>
            Write the prompt from the description
          </button>
        </div>
      )}
      {step === 4 && (
        <fieldset>
          <legend>Tools</legend>
          <p className="zem-muted">Every run still asks before it edits files or runs commands.</p>
          {TOOLS.map((t) => (
            <label key={t} style={{ marginRight: 8 }}>
              <input type="checkbox" checked={tools.includes(t)} onChange={(e) => setTools((l) => (e.target.checked ? [...l, t] : l.filter((x) => x !== t)))} /> {t}
            </label>
          ))}
        </fieldset>
      )}
      {step === 5 && (
        <label>
          Model{" "}
          <select aria-label="Agent model" value={model} onChange={(e) => setModel(e.target.value)}>
            {MODELS.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
      )}
      {step === 6 && (
        <fieldset>
          <legend>Color</legend>
          {ICONS.map((i) => (
            <label key={i} style={{ marginRight: 8 }}>
              <input type="radio" name="agent-icon" checked={icon === i} onChange={() => setIcon(i)} /> {i}
            </label>
          ))}
        </fieldset>
      )}
      {step === 7 && (
        <label>
          <input type="checkbox" checked={memory} onChange={(e) => setMemory(e.target.checked)} /> Use the project's memory
        </label>
      )}
      {step === 8 && (
        <dl data-agent-summary style={{ margin: 0 }}>
          <dt>Agent</dt>
          <dd>
            {icon} {name.trim() || identifier} (<code>/{identifier}</code>)
          </dd>
          <dt>Prompt</dt>
          <dd style={{ whiteSpace: "pre-wrap" }}>{prompt}</dd>
        </dl>
      )}
      {error && (
        <p role="alert" data-agent-wizard-error>
          {error}
        </p>
      )}
      <div style={{ display: "flex", gap: 8 }}>
        <button type="button" onClick={onCancel} disabled={busy}>
          Cancel
        </button>
        <button type="button" disabled={busy || step === 0} onClick={() => setStep((s) => s - 1)}>
          Back
        </button>
        {step < STEPS.length - 1 ? (
          <button type="button" disabled={busy || !canNext} onClick={() => setStep((s) => s + 1)}>
            Next
          </button>
        ) : (
          <button type="button" disabled={busy || !prompt.trim()} onClick={() => void create()}>
            Create agent
          </button>
        )}
      </div>
    </div>
  );
}
