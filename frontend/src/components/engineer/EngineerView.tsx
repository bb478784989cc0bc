// The engineer workspace: one prompt in, a running app out. The chat shows
// the build cards as text; the preview shows the connected development
// server or, failing that, the project's static page in the sandboxed
// preview frame; pins on the preview become one fix prompt.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useShell } from "../../store/shellStore";
import { getActiveWorkspace, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { openFolderDialog, readFile } from "../../lib/fileFunctions";
import { pathJoin } from "../../lib/paths";
import { buildStaticPreview, type StaticPreview } from "../../services/engineer/staticPreview";
import {
  engineerSession,
  getPermissionLevel,
  loadProjectHistory,
  loadProjects,
  openWorkspaceFolder,
  reopenProject,
  setPermissionLevel,
  submitEngineerPrompt,
  submitQuickAction,
  useDefaultBuildsFolder,
} from "../../services/engineer/session";
import { ask } from "../../store/promptStore";
import { fixAllPrompt, onePinPrompt, PIN_LABELS, pinPosition, reviewMarkdown, type Pin, type PinType } from "../../services/engineer/pins";
import { getAllSkills } from "../../services/skills/registry";
import { PreviewFrame } from "../core/PreviewFrame";
import { RoutingPicker } from "./RoutingPicker";
import { SkillPermissionCards } from "../skills/SkillPermissionCards";
import { ENGINEER_SKILL_PRESENTER } from "../../services/engineer/engine";

const SAVE_CHOICES = ["Use current workspace", "Choose existing folder", "Create new folder", "Use default builds folder"] as const;

// The real-images question of a new website build: OK makes photographs
// with the user's OpenAI account, Cancel keeps stock placeholder images.
export const REAL_IMAGES_QUESTION = {
  title: "Real images for this site?",
  message: "Generate real AI images for the site with your OpenAI account (OK), or use stock placeholder images (Cancel)?",
} as const;

async function askRealImages(): Promise<boolean> {
  const answer = await ask({
    ...REAL_IMAGES_QUESTION,
    choices: [
      { id: "ok", label: "OK", primary: true },
      { id: "cancel", label: "Cancel", cancel: true },
    ],
  });
  return answer === "ok";
}

const OPERATION_LABELS: Record<string, string> = {
  new_project: "Build",
  continue_project: "Change",
  fix_error: "Fix",
  reopen: "Reopen",
  restart: "Restart",
};

function useEngineer() {
  const { store } = engineerSession();
  return useSyncExternalStore(
    (l) => store.subscribe(l),
    () => store.get(),
  );
}

function useWorkspace(): string {
  const [root, setRoot] = useState(() => getActiveWorkspace());
  useEffect(() => onWorkspaceChange(() => setRoot(getActiveWorkspace())), []);
  return root;
}

// The development server's page keeps its own origin in the frame: its
// module scripts load only from that origin (the server refuses an opaque
// one), and as another origin than this page it still cannot reach it. A
// page of this app's own origin never gets that.
export function liveSandbox(url: string): string {
  let own = true;
  try {
    own = new URL(url).origin === window.location.origin;
  } catch {
    // An address that does not parse stays fully sandboxed.
  }
  return own ? "allow-scripts allow-forms" : "allow-scripts allow-forms allow-same-origin";
}

function download(name: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "text/markdown" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export default function EngineerView() {
  const state = useEngineer();
  const workspace = useWorkspace();
  const handed = useShell((s) => s.modeText.engineer);
  const [draft, setDraft] = useState(handed ?? "");
  const [waiting, setWaiting] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [newFolder, setNewFolder] = useState("");
  const [phone, setPhone] = useState(false);
  const [commenting, setCommenting] = useState(false);
  const [pins, setPins] = useState<Pin[]>([]);
  const [pending, setPending] = useState<{ x: number; y: number } | null>(null);
  const [pinType, setPinType] = useState<PinType>("bug");
  const [pinText, setPinText] = useState("");
  const [full, setFull] = useState(getPermissionLevel() === "full");
  const [staticPreview, setStaticPreview] = useState<StaticPreview | null>(null);
  const overlay = useRef<HTMLDivElement>(null);
  // What the static preview posts, from its own frame only, kept as text.
  const [frameMessages, setFrameMessages] = useState<string[]>([]);
  const onFrameMessage = useCallback((d: unknown) => {
    let text: string;
    try {
      text = typeof d === "string" ? d : JSON.stringify(d);
    } catch {
      text = String(d);
    }
    setFrameMessages((list) => [...list, String(text).slice(0, 500)].slice(-20));
  }, []);
  const projects = useMemo(() => loadProjects(), [state.currentProject?.updatedAt, state.streaming]);
  const history = useMemo(() => loadProjectHistory(), [state.currentProject?.updatedAt, state.streaming]);
  const skills = useMemo(() => getAllSkills().slice(0, 8), []);
  const busy = state.streaming;
  const project = state.currentProject;

  useEffect(() => {
    if (handed) setDraft(handed);
  }, [handed]);

  const send = useCallback(
    (text: string) => {
      const prompt = text.trim();
      if (!prompt) return;
      if (!getActiveWorkspace()) {
        setWaiting(prompt);
        return;
      }
      setDraft("");
      void submitEngineerPrompt(prompt, { askRealImages }).catch(() => undefined);
    },
    [],
  );

  const chip = (label: string) => {
    if (!getActiveWorkspace()) {
      setWaiting(label);
      return;
    }
    void submitQuickAction(label, { askRealImages }).catch(() => undefined);
  };

  // A prompt typed without a workspace runs once a folder is chosen.
  const choose = async (choice: (typeof SAVE_CHOICES)[number]) => {
    setSaveError(null);
    try {
      if (choice === "Use current workspace") {
        if (!workspace) throw new Error("No workspace is open.");
      } else if (choice === "Choose existing folder") {
        const folder = await openFolderDialog();
        if (!folder) return;
        await openWorkspaceFolder(folder);
      } else if (choice === "Create new folder") {
        const base = workspace || (await useDefaultBuildsFolder());
        const name = newFolder.trim();
        if (!name || /[\\/]|^\.+$/.test(name)) throw new Error("Type a folder name without slashes.");
        const { createDir } = await import("../../lib/fileFunctions");
        const path = pathJoin(base, name);
        await createDir(path);
        await openWorkspaceFolder(path);
      } else {
        await useDefaultBuildsFolder();
      }
      const prompt = waiting;
      setWaiting(null);
      if (prompt && state.quickActions.includes(prompt)) chip(prompt);
      else if (prompt) send(prompt);
    } catch (error) {
      setSaveError(error instanceof Error ? error.message : String(error));
    }
  };

  // Without a live server the project's own page, inlined, in the
  // sandboxed frame; a page that needs the bundler says so instead.
  useEffect(() => {
    let live = true;
    setStaticPreview(null);
    if (!project || state.previewConnected || busy) return;
    void buildStaticPreview((rel) => readFile(pathJoin(project.root, rel)).catch(() => null)).then((p) => live && setStaticPreview(p));
    return () => {
      live = false;
    };
  }, [project?.root, state.previewConnected, busy, state.stage]);

  const addPin = () => {
    if (!pending || !pinText.trim()) return;
    setPins((list) => [...list, { id: `pin-${Date.now()}`, x: pending.x, y: pending.y, type: pinType, text: pinText.trim() }]);
    setPending(null);
    setPinText("");
  };

  const stageLabel = state.uiStage;
  return (
    <div className="zem-engineer" data-engineer-stage={state.stage} data-engineer-busy={busy ? "" : undefined} style={{ display: "flex", height: "100%", minHeight: 0 }}>
      <aside className="zem-engineer-projects" style={{ width: 200, overflow: "auto", borderRight: "1px solid var(--zem-border, #333)", padding: 8 }}>
        <h3>Projects</h3>
        {projects.length === 0 && <p className="zem-muted">No saved projects yet.</p>}
        <ul aria-label="Saved projects">
          {projects.map((p) => {
            const runs = history[p.id] ?? [];
            return (
              <li key={p.id} data-project-root={p.root} aria-current={project?.root === p.root ? "true" : undefined}>
                <button type="button" disabled={busy} onClick={() => void reopenProject(p)} title={`Reopen and run ${p.root}`}>
                  {p.name}
                </button>
                <details>
                  <summary>History ({runs.length})</summary>
                  {runs.length === 0 ? (
                    <p className="zem-muted">Nothing recorded yet.</p>
                  ) : (
                    <ol aria-label={`History of ${p.name}`}>
                      {runs.slice(-20).map((r, i) => (
                        <li key={`${r.at}-${i}`} data-history-operation={r.operation} data-history-stage={r.stage} title={new Date(r.at).toLocaleString()}>
                          {OPERATION_LABELS[r.operation] ?? r.operation}: {r.prompt} — {r.stage}
                        </li>
                      ))}
                    </ol>
                  )}
                </details>
              </li>
            );
          })}
        </ul>
        <h3>Skills</h3>
        <ul aria-label="Skill cards">
          {skills.map((s) => (
            <li key={s.name}>
              <button type="button" title={s.description} onClick={() => setDraft(`/${s.name} `)}>
                /{s.name}
              </button>
            </li>
          ))}
        </ul>
      </aside>

      <section style={{ flex: 1, display: "flex", flexDirection: "column", minWidth: 0, overflow: "hidden" }}>
        <header style={{ display: "flex", flexWrap: "wrap", gap: "4px 12px", alignItems: "center", padding: 8 }}>
          <strong>Zemora Engineer</strong>
          <span data-engineer-ui-stage={stageLabel}>Stage: {stageLabel}</span>
          <span className="zem-muted">{workspace ? `Workspace: ${workspace}` : "No workspace chosen"}</span>
          {project && <span data-engineer-project={project.root}>Project: {project.name}</span>}
          <label>
            <input
              type="checkbox"
              checked={full}
              onChange={(e) => {
                setFull(e.target.checked);
                setPermissionLevel(e.target.checked ? "full" : "ask");
              }}
            />{" "}
            Full Access
          </label>
          <RoutingPicker />
          <span className="zem-muted" title="Auto Review">
            {full ? "Full Access skips edit prompts; installs and flagged code still ask." : "Every file change asks first."}
          </span>
          {busy && (
            <button type="button" onClick={() => engineerSession().engine.abort()}>
              Stop
            </button>
          )}
        </header>

        <div className="zem-engineer-chat" role="log" aria-label="Engineer chat" style={{ flex: 1, overflow: "auto", padding: 8 }}>
          {state.messages.map((m) => (
            <p key={m.id} data-role={m.role}>
              <b>{m.role === "user" ? "You" : "Engineer"}:</b> {m.text}
            </p>
          ))}
          {state.cards.map((c) => (
            <div key={c.id} className="zem-card" data-card-status={c.status} data-card-stage={c.stage} style={{ border: "1px solid var(--zem-border, #333)", borderRadius: 6, padding: 6, margin: "4px 0" }}>
              <strong>{c.title}</strong>
              <div>{c.subtitle}</div>
              {c.details.length > 0 && (
                <ul>
                  {c.details.map((d, i) => (
                    <li key={i}>{d}</li>
                  ))}
                </ul>
              )}
            </div>
          ))}
          <SkillPermissionCards presenter={ENGINEER_SKILL_PRESENTER} requester="Zemora Engineer" />
          {state.blockedState && (
            <div role="alert" data-engineer-blocked>
              <strong>{state.blockedState.message}</strong> {state.blockedState.nextAction}
            </div>
          )}
          {busy && <p className="zem-muted">Working…</p>}
          {state.logs.length > 0 && (
            <details data-engineer-logs>
              <summary>Logs ({state.logs.length})</summary>
              <pre style={{ whiteSpace: "pre-wrap" }}>{state.logs.slice(-60).join("\n")}</pre>
            </details>
          )}
        </div>

        {state.quickActions.length > 0 && (
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap", padding: "0 8px" }}>
            {state.quickActions.map((q) => (
              <button key={q} type="button" disabled={busy} onClick={() => chip(q)}>
                {q}
              </button>
            ))}
          </div>
        )}

        <form
          style={{ display: "flex", gap: 8, padding: 8 }}
          onSubmit={(e) => {
            e.preventDefault();
            send(draft);
          }}
        >
          <textarea
            aria-label="Describe the app to build"
            value={draft}
            rows={2}
            style={{ flex: 1 }}
            placeholder="build a snake game"
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                send(draft);
              }
            }}
          />
          <button type="submit" disabled={busy || !draft.trim()}>
            Build
          </button>
        </form>

        {state.errors.length > 0 && (
          <div aria-label="Engineer console" style={{ maxHeight: 120, overflow: "auto", padding: 8, fontFamily: "monospace" }}>
            {state.errors.slice(-5).map((err, i) => (
              <div key={i}>
                <span>{err}</span>{" "}
                <button type="button" disabled={busy || !project} onClick={() => void engineerSession().engine.runFix(err)}>
                  Fix
                </button>
              </div>
            ))}
          </div>
        )}
      </section>

      <section aria-label="Preview" style={{ width: phone ? 420 : "40%", minWidth: 0, display: "flex", flexDirection: "column", borderLeft: "1px solid var(--zem-border, #333)" }}>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 6, padding: 6, alignItems: "center" }}>
          <button type="button" aria-pressed={!phone} onClick={() => setPhone(false)}>
            Desktop
          </button>
          <button type="button" aria-pressed={phone} onClick={() => setPhone(true)}>
            Phone
          </button>
          <button type="button" aria-pressed={commenting} onClick={() => setCommenting((c) => !c)}>
            Pin Feedback
          </button>
          <span data-preview-connected={String(state.previewConnected)}>
            {state.previewConnected ? `Preview connected · ${state.previewUrl}` : state.previewUrl ? "Preview not connected" : ""}
          </span>
        </div>
        <div style={{ position: "relative", flex: 1, width: phone ? 390 : "100%", margin: "0 auto" }}>
          {state.previewConnected && state.previewUrl ? (
            <iframe key={state.previewRevision} title="Live preview" src={state.previewUrl} sandbox={liveSandbox(state.previewUrl)} referrerPolicy="no-referrer" style={{ width: "100%", height: "100%", border: 0 }} />
          ) : staticPreview?.ok ? (
            <>
              <div className="zem-muted">Static preview · {staticPreview.file}</div>
              <PreviewFrame source={{ html: staticPreview.html }} title={`Static preview · ${staticPreview.file}`} className="zem-engineer-frame" onMessage={onFrameMessage} />
              {frameMessages.length > 0 && (
                <pre aria-label="Preview messages" style={{ maxHeight: 100, overflow: "auto", whiteSpace: "pre-wrap" }}>
                  {frameMessages.join("\n")}
                </pre>
              )}
            </>
          ) : (
            <div className="zem-empty" role="status" data-preview-problem>
              {project ? (staticPreview && !staticPreview.ok ? staticPreview.reason : busy ? "Building…" : "No preview yet.") : "Build something to see it here."}
            </div>
          )}
          {commenting && (
            <div
              ref={overlay}
              aria-label="Pin layer"
              style={{ position: "absolute", inset: 0, cursor: "crosshair" }}
              onClick={(e) => {
                const box = overlay.current!.getBoundingClientRect();
                setPending(pinPosition(e.clientX, e.clientY, box));
              }}
            >
              {pins.map((p) => (
                <span key={p.id} title={`${PIN_LABELS[p.type]}: ${p.text}`} style={{ position: "absolute", left: `${p.x}%`, top: `${p.y}%` }}>
                  📍
                </span>
              ))}
            </div>
          )}
        </div>
        {pending && (
          <div style={{ padding: 6 }}>
            <select aria-label="Pin type" value={pinType} onChange={(e) => setPinType(e.target.value as PinType)}>
              {(Object.keys(PIN_LABELS) as PinType[]).map((t) => (
                <option key={t} value={t}>
                  {PIN_LABELS[t]}
                </option>
              ))}
            </select>
            <input
              aria-label="Pin text"
              autoFocus
              value={pinText}
              placeholder="What needs attention here? Describe change..."
              onChange={(e) => setPinText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") addPin();
                if (e.key === "Escape") setPending(null);
              }}
            />
            <button type="button" onClick={addPin}>
              Pin
            </button>
            <button
              type="button"
              onClick={() => {
                if (!pinText.trim() || !pending) return;
                send(onePinPrompt({ id: "now", x: pending.x, y: pending.y, type: pinType, text: pinText.trim() }));
                addPin();
              }}
            >
              Add & Fix
            </button>
          </div>
        )}
        {pins.length > 0 && (
          <div style={{ padding: 6 }}>
            <ul>
              {pins.map((p) => (
                <li key={p.id}>
                  {PIN_LABELS[p.type]}: {p.text} ({p.x}%, {p.y}%){" "}
                  <button type="button" onClick={() => send(onePinPrompt(p))}>
                    Fix
                  </button>
                </li>
              ))}
            </ul>
            <button type="button" disabled={busy} onClick={() => send(fixAllPrompt(pins))}>
              Fix All with Engineer
            </button>
            <button type="button" onClick={() => download("visual-review.md", reviewMarkdown(pins))}>
              Export
            </button>
          </div>
        )}
      </section>

      {waiting !== null && (
        <div className="zem-overlay-backdrop zem-prompt-backdrop">
          <div className="zem-prompt" role="dialog" aria-modal="true" aria-label="Where should this project be saved?">
            <h2>Where should this project be saved?</h2>
            <p>Engineer will only write inside the selected workspace folder.</p>
            {SAVE_CHOICES.map((c) => (
              <button key={c} type="button" disabled={c === "Use current workspace" && !workspace} onClick={() => void choose(c)}>
                {c}
              </button>
            ))}
            <input aria-label="New folder name" value={newFolder} placeholder="my-app" onChange={(e) => setNewFolder(e.target.value)} />
            {saveError && <p role="alert">{saveError}</p>}
            <button type="button" onClick={() => setWaiting(null)}>
              Cancel
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
