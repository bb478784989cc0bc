// The conversation panel of the code workspace: a Chat tab for questions
// and an Agent tab that gives the coding agent tasks, with the steps it
// took, undo and redo of each file it changed, slash commands, prompt
// history and attachments. Model text is shown only through the shared
// sanitised Markdown renderer; edits and commands wait in the one approval
// prompt, and "Should I proceed?" is answered only by these buttons.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { listenElvyEvent } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { renderMarkdown } from "../../lib/markdown";
import { processFile, type Attachment } from "../../services/chat/attachments";
import { exportConversation, filterCommands, readPromptHistory, slashQuery, type ExportFormat } from "../../services/chat/commands";
import * as chat from "../../services/chat/controller";
import { panelSessions, pickChatModel, sessionKey, type PanelFileChange, type PanelMessage, type PanelSession } from "../../services/chat/panelSessions";
import { getActiveWorkspace, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { getProvider } from "../../services/providers/catalogue";
import { connectAccounts, useAccounts } from "../../store/accountsStore";
import { AGENT_PROMPT_TAKEN_EVENT, useShell, type AgentPromptTaken } from "../../store/shellStore";
import { EXTRA_CHAT_TABS } from "./chatTabs";
import { composerKey } from "./composerKeys";
import { AgentWizard } from "./AgentWizard";
import { WebSearchSettings } from "./WebSearchSettings";
import { isBuilderAnswer, isFreeAnswer } from "../../services/chat/templateBuilder";
import { PreviewFrame } from "../core/PreviewFrame";
import { extractSnippets, previewHtml, type Snippet } from "../../services/chat/artifacts";
import { ZemPromptSuggestion } from "../../services/chat/promptSuggestion";
import { lastActivity, noteActivity, shouldWelcomeBack, welcomeBackLine, ZemAwaySummary, type AwaySummary } from "../../services/chat/away";
import { estimateTokens } from "../../services/agents/loop/context";
import { searchSessions, sessionRow } from "../../services/chat/history";
import { ZemSession } from "../../services/session/conversations";
import { CHAT_MODE_EVENT, detectFromMessage, modeLabel, modeManager, type ChatMode } from "../../services/session/modeManager";
import { ApprovalModePicker } from "./ApprovalModePicker";
import { DiffView, PlanAnswer, QuestionView } from "./AgentTurnParts";

const MODELS: Array<[string, string]> = [
  ["auto", "Auto"],
  ["gpt-4o", "GPT-4o"],
  ["gpt-4o-mini", "GPT-4o Mini"],
  ["claude-sonnet-4-5", "Claude Sonnet"],
  ["gemini-2.5-flash", "Gemini Flash"],
  ["deepseek-r1", "DeepSeek R1"],
  ["llama-3.3-70b-versatile", "Groq Llama 3.3"],
  ["ollama:auto", "Local Ollama"],
  ["lmstudio:auto", "Local LM Studio"],
];

// The fixed choices, then the model of every account on this PC or of a
// provider the user added, named by its account.
function useModelChoices(selected: string): Array<[string, string]> {
  useEffect(connectAccounts, []);
  const accounts = useAccounts((s) => s.status?.accounts);
  return useMemo(() => {
    const out = [...MODELS];
    for (const a of accounts ?? []) {
      const def = getProvider(a.provider);
      if (!def || !(def.local || def.custom) || !a.model || out.some(([id]) => id === a.model)) continue;
      out.push([a.model, `${a.label} · ${a.model}`]);
    }
    if (selected && !out.some(([id]) => id === selected)) out.push([selected, selected]);
    return out;
  }, [accounts, selected]);
}

function useWorkspaceRoot(): string {
  const [root, setRoot] = useState(() => getActiveWorkspace());
  useEffect(() => onWorkspaceChange((s) => setRoot(s.activeWorkspacePath)), []);
  return root;
}

function usePanelSession(key: string): PanelSession {
  const subscribe = useMemo(() => (notify: () => void) => panelSessions.subscribe(key, notify), [key]);
  return useSyncExternalStore(subscribe, () => panelSessions.get(key));
}

function relative(root: string, path: string): string {
  return root && path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;
}

function Markdown({ text }: { text: string }) {
  // renderMarkdown escapes raw HTML and sanitises what it produced.
  return <div className="zem-md" dangerouslySetInnerHTML={{ __html: renderMarkdown(text) }} />;
}

function Elapsed({ since }: { since?: number }) {
  const [, tick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => tick((n) => n + 1), 500);
    return () => clearInterval(t);
  }, []);
  if (!since) return null;
  return <span data-chat-elapsed>{Math.floor((Date.now() - since) / 1000)}s</span>;
}

// The newest prompt signal this page's chat has taken.
let consumedPromptId = 0;

const suggester = new ZemPromptSuggestion(() => chat.modelCaller());
const awaySummary = new ZemAwaySummary(() => chat.modelCaller());
const ACTIVITY_WRITE_MS = 10_000;

// `restoreSession`: a conversation chosen outside the panel (the agent
// workspace's session list); each new `at` shows it again.
export function ChatPanel({ restoreSession }: { restoreSession?: { id: string; at: number } | null } = {}) {
  const root = useWorkspaceRoot();
  // A conversation picked from the history; the workspace's own otherwise.
  const [picked, setPicked] = useState<{ id: string; root: string } | null>(null);
  useEffect(() => {
    if (restoreSession?.id) setPicked({ id: restoreSession.id, root });
    // Only a new choice moves the panel; a changed root alone does not.
  }, [restoreSession?.id, restoreSession?.at]);
  const key = sessionKey(picked && picked.root === root ? picked.id : undefined, root);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [historyQuery, setHistoryQuery] = useState("");
  const session = usePanelSession(key);
  const activeFile = useShell((s) => s.activeTab);
  const tabs = useShell((s) => s.tabs);
  const [provider, setProvider] = useState("chat");
  const [tab, setTab] = useState<chat.PanelTab>("agent");
  const [input, setInput] = useState(session.input);
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [menuIndex, setMenuIndex] = useState(0);
  const [menuClosed, setMenuClosed] = useState(false);
  const [historyCursor, setHistoryCursor] = useState(-1);
  const [notice, setNotice] = useState<string | null>(null);
  // A question in the Chat tab that reads like a task for the agent or the
  // engineer: the prompt it was, and the mode that would have the workspace.
  const [modeHint, setModeHint] = useState<{ mode: Exclude<ChatMode, "chat">; prompt: string } | null>(null);
  const activateMode = useShell((s) => s.activateMode);
  const [ghost, setGhost] = useState("");
  const [away, setAway] = useState<AwaySummary | null>(null);
  const [welcome, setWelcome] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const composer = useRef<HTMLTextAreaElement>(null);

  // Back after a break: the summary of where things stood, and the choice
  // of going on or starting fresh. Checked before this visit counts as activity.
  useEffect(() => {
    const s = panelSessions.get(key);
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    awaySummary
      .checkAndGenerate(s.messages, root)
      .then((a) => {
        if (gone || !a) return;
        setAway(a);
        timer = setTimeout(() => setAway(null), Math.max(0, a.showUntil - Date.now()));
      })
      .catch(() => undefined);
    let written = 0;
    const note = () => {
      const t = Date.now();
      if (t - written < ACTIVITY_WRITE_MS) return;
      written = t;
      const prev = lastActivity();
      const current = panelSessions.get(key);
      if (shouldWelcomeBack(prev, t, current.messages.length)) {
        setWelcome(welcomeBackLine(t - (prev ?? t), current.messages.reduce((n, m) => n + estimateTokens(m.content) + 4, 0)));
      }
      noteActivity(t);
    };
    note();
    const events = ["keydown", "pointerdown", "focus"] as const;
    events.forEach((e) => window.addEventListener(e, note, true));
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
      events.forEach((e) => window.removeEventListener(e, note, true));
    };
  }, [key, root]);

  // Another workspace is another conversation, and its go-ahead is asked again.
  useEffect(() => {
    chat.showKey(key);
    setInput(panelSessions.get(key).input);
    if (root) chat.onWorkspaceOpened(key, root);
  }, [key, root]);

  useEffect(() => {
    const stops = [
      listenElvyEvent<{ source?: string; message?: string; level?: string } | null>("zemra:log", (d) => chat.logFromOutside(key, d)),
      listenElvyEvent<{ cost?: unknown } | null>("zemra-cost-threshold", (d) => setNotice(chat.costNotice(d?.cost))),
    ];
    return () => stops.forEach((stop) => stop());
  }, [key]);

  // The mode switch may come from elsewhere (the shell, the companion).
  useEffect(() => {
    const onMode = (e: Event) => {
      const mode = (e as CustomEvent<{ mode?: unknown }>).detail?.mode;
      if (mode === "chat" || mode === "agent") setTab(mode);
    };
    window.addEventListener(CHAT_MODE_EVENT, onMode);
    return () => window.removeEventListener(CHAT_MODE_EVENT, onMode);
  }, []);

  // The agent gets the prompt in its box, the engineer in its own; either
  // runs only when the user sends it there.
  const switchMode = (hint: NonNullable<typeof modeHint>) => {
    setModeHint(null);
    const stored = modeManager.set(hint.mode);
    if (!stored.ok) setNotice(`The mode was not stored: ${stored.error}`);
    if (hint.mode === "agent") {
      setTab("agent");
      setInput(hint.prompt);
      composer.current?.focus();
    } else activateMode("engineer", hint.prompt);
  };

  // A request handed over by the shell or the companion fills the box; it
  // runs only when the user sends it.
  const handed = useShell((s) => s.modeText.agent);
  useEffect(() => {
    if (handed) setInput(handed);
  }, [handed]);

  // A prompt signal: each id once, never while a run is going (it waits
  // for the run to end); it goes to the agent as a task the user accepts.
  const signal = useShell((s) => s.agentPrompt);
  useEffect(() => {
    if (!signal || signal.id <= consumedPromptId || session.isRunning) return;
    consumedPromptId = signal.id;
    setTab(signal.mode ?? "agent");
    const state = chat.externalPrompt({ key, workspacePath: root, activeFile: base.activeFile, openFiles: base.openFiles }, signal.prompt, signal.source, signal.attachments ?? []);
    if (state !== "ignored") window.dispatchEvent(new CustomEvent<AgentPromptTaken>(AGENT_PROMPT_TAKEN_EVENT, { detail: { id: signal.id, state } }));
  }, [signal?.id, session.isRunning, key]);

  // Braces matter: newer engines answer scrollIntoView with a promise, which
  // React would take for a clean-up function.
  // A streamed reply keeps the view at its end while it grows.
  useEffect(() => {
    endRef.current?.scrollIntoView?.({ block: "end" });
  }, [session.messages.length, session.messages.at(-1)?.content.length]);

  const relOpen = tabs.filter((t) => !t.untitled).map((t) => relative(root, t.path));
  const base = { key, tab, workspacePath: root, activeFile: activeFile ? relative(root, activeFile) : undefined, openFiles: relOpen };
  const [agentsVersion, setAgentsVersion] = useState(0);
  useEffect(() => chat.onAgentsChange(() => setAgentsVersion((n) => n + 1)), []);
  const commands = useMemo(() => chat.commandList(root), [root, agentsVersion]);
  const query = tab === "agent" && !menuClosed ? slashQuery(input) : null;
  const menu = query !== null ? filterCommands(commands, query) : [];

  const send = (text = input) => {
    suggester.cancel();
    setGhost("");
    awaySummary.ping();
    const taken = attachments;
    setAttachments([]);
    setInput("");
    setHistoryCursor(-1);
    setMenuClosed(false);
    const asked = text.trim();
    // An answer to the template builder is not a new request.
    const fresh = tab === "chat" && !!asked && !session.isRunning && !isBuilderAnswer(asked, taken.length);
    const guess = fresh ? detectFromMessage(asked, "chat") : "chat";
    setModeHint(guess === "chat" ? null : { mode: guess, prompt: asked });
    void chat.submit({ ...base, text, attachments: taken });
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const action = composerKey(e.key, { shift: e.shiftKey, composing: e.nativeEvent.isComposing }, {
      input,
      menuOpen: menu.length > 0,
      menuItems: menu.map((c) => c.id),
      menuIndex: Math.min(menuIndex, Math.max(0, menu.length - 1)),
      history: readPromptHistory(),
      historyCursor,
      ghost,
    });
    if (action.type === "none") return;
    e.preventDefault();
    if (action.type === "submit") {
      if (!session.isRunning) send();
    } else if (action.type === "menu-move") setMenuIndex(action.index);
    else if (action.type === "menu-close") setMenuClosed(true);
    else if (action.type === "menu-run") {
      if (!session.isRunning) send(`/${action.command}`);
    } else if (action.type === "history") {
      setHistoryCursor(action.cursor);
      setInput(action.text);
    } else if (action.type === "accept-ghost") {
      suggester.accept();
      setGhost("");
      setInput(action.text);
    }
  };

  const attach = async (files: FileList | File[]) => {
    for (const f of Array.from(files)) {
      try {
        const a = await processFile(f);
        setAttachments((list) => [...list, a]);
        chat.log(key, "info", `Attached: ${a.name} (${a.sizeStr})`);
      } catch (e) {
        const reason = errorText(e);
        chat.log(key, "error", `Cannot attach ${f.name}: ${reason}`);
        setNotice(`Cannot attach ${f.name}: ${reason}`);
      }
    }
  };

  const onDrop = (e: DragEvent) => {
    if (!e.dataTransfer.files.length) return;
    e.preventDefault();
    void attach(e.dataTransfer.files);
  };
  const onPaste = (e: ClipboardEvent) => {
    const images = Array.from(e.clipboardData.files).filter((f) => f.type.startsWith("image/"));
    if (images.length) {
      e.preventDefault();
      void attach(images);
    }
  };

  // The code blocks of each turn's answers, under the user message that started it.
  const snippetsByTurn = useMemo(() => {
    const map = new Map<string, Snippet[]>();
    let turn: string | null = null;
    for (const m of session.messages) {
      if (m.role === "user") turn = m.id;
      else if (turn && m.role === "assistant" && !m.proceed) {
        const list = map.get(turn) ?? [];
        list.push(...extractSnippets(m.content, list.length + 1));
        map.set(turn, list);
      }
    }
    return map;
  }, [session.messages]);

  const choices = useModelChoices(session.selectedModel);
  const extra = EXTRA_CHAT_TABS.find((t) => t.id === provider);
  const modelLabel = choices.find(([id]) => id === session.selectedModel)?.[1] ?? session.selectedModel;

  return (
    <section
      className="zem-chat-panel"
      aria-label="Chat panel"
      data-chat-panel={key}
      // A column as tall as its host: the conversation scrolls, the message box stays at the bottom.
      style={{ display: "flex", flexDirection: "column", gap: 8, maxWidth: 960, height: "100%", minHeight: 0 }}
    >
      <header style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
        <div role="tablist" aria-label="Chat providers" style={{ display: "flex", gap: 4 }}>
          {[{ id: "chat", label: "CHAT" }, ...EXTRA_CHAT_TABS].map((t) => (
            <button key={t.id} role="tab" type="button" aria-selected={provider === t.id} onClick={() => setProvider(t.id)}>
              {t.label.toUpperCase()}
            </button>
          ))}
        </div>
        {provider === "chat" && (
          <>
            <div role="tablist" aria-label="Conversation mode" style={{ display: "flex", gap: 4 }}>
              {(["chat", "agent"] as const).map((m) => (
                <button key={m} role="tab" type="button" aria-selected={tab === m} data-chat-tab={m} onClick={() => setTab(m)}>
                  {m === "chat" ? "Chat" : "Agent"}
                </button>
              ))}
            </div>
            <span data-chat-model>{modelLabel}</span>
            <label>
              Model{" "}
              <select aria-label="Model" value={session.selectedModel} disabled={session.isRunning} onChange={(e) => pickChatModel(key, e.target.value)}>
                {choices.map(([id, label]) => (
                  <option key={id} value={id}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            {tab === "agent" && <ApprovalModePicker disabled={session.isRunning} />}
            {session.planMode && <span data-chat-plan-mode>Plan mode</span>}
          </>
        )}
      </header>

      {extra ? (
        <extra.Component workspacePath={root} />
      ) : (
        <>
          <p className="zem-muted" data-chat-root>
            {root ? `Workspace: ${root}` : "Open a folder to give the agent tasks; the Chat tab answers without one."}{" "}
            <button type="button" aria-expanded={historyOpen} onClick={() => setHistoryOpen((v) => !v)}>
              History
            </button>{" "}
            <button type="button" disabled={session.isRunning} onClick={() => setPicked({ id: ZemSession.createId(), root })}>
              New session
            </button>
          </p>
          {historyOpen && (
            <div data-chat-history>
              <input aria-label="Search conversations" placeholder="Search conversations" value={historyQuery} onChange={(e) => setHistoryQuery(e.target.value)} />
              <ul style={{ listStyle: "none", padding: 0 }}>
                {searchSessions(ZemSession.list(), historyQuery, root).map((c) => {
                  const row = sessionRow(c);
                  return (
                    <li key={c.id}>
                      <button
                        type="button"
                        data-chat-history-item={c.id}
                        disabled={session.isRunning}
                        onClick={() => {
                          setPicked({ id: c.id, root });
                          setHistoryOpen(false);
                        }}
                      >
                        {row.tag} {row.preview} <span className="zem-muted">{row.date} · {row.count}</span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </div>
          )}
          <div role="log" aria-label="Conversation" aria-live="polite" data-chat-messages style={{ display: "grid", gap: 8, alignContent: "start", flex: "1 1 auto", minHeight: 80, overflow: "auto" }}>
            {session.messages.map((m) => (
              <MessageView key={m.id} message={m} session={session} root={root} running={session.isRunning} onAnswer={(yes) => void chat.answerProceed(base, m.id, yes)} onPlan={(yes) => void chat.answerAgentPlan(base, m.id, yes)} onChoose={(choice) => (isFreeAnswer(choice) ? composer.current?.focus() : void chat.submit({ ...base, text: choice, attachments: [] }))} panelKey={key} snippets={snippetsByTurn.get(m.id)} />
            ))}
            {session.isRunning && (
              <p data-chat-running>
                Working… <Elapsed since={session.runStartedAt} />
              </p>
            )}
            <div ref={endRef} />
          </div>

          {session.agentWizard && root && (
            <AgentWizard
              factory={chat.agentFactory(root)}
              description={session.agentWizard.description}
              draftPrompt={(d) => chat.draftAgentPrompt(d)}
              onCancel={() => panelSessions.update(key, (s) => ({ ...s, agentWizard: null }))}
              onDone={(id, name) => void chat.agentCreated(key, root, id, name)}
            />
          )}

          {away && (
            <aside data-chat-away aria-label="Away summary">
              <Markdown text={away.summary} /> <span className="zem-muted">{away.timeStr}</span>
            </aside>
          )}
          {welcome && (
            <div role="dialog" aria-label="Welcome Back" data-chat-welcome-back>
              <strong>Welcome Back</strong> <span className="zem-muted">{welcome}</span>{" "}
              <button type="button" onClick={() => setWelcome(null)}>
                Continue
              </button>{" "}
              <button
                type="button"
                disabled={session.isRunning}
                onClick={() => {
                  panelSessions.update(key, (s) => ({ ...s, messages: [], toolUses: [], fileChanges: [], todos: [] }));
                  setWelcome(null);
                }}
              >
                Fresh Start
              </button>{" "}
              <button type="button" onClick={() => setWelcome(null)}>
                Dismiss
              </button>
            </div>
          )}

          {modeHint && tab === "chat" && (
            <p role="status" data-chat-mode-hint={modeHint.mode}>
              This looks like a {modeLabel(modeHint.mode)} task. Switch modes for workspace access?{" "}
              <button type="button" onClick={() => switchMode(modeHint)}>
                Switch to {modeLabel(modeHint.mode)}
              </button>
            </p>
          )}
          {notice && (
            <p role="alert" data-chat-notice>
              {notice}{" "}
              <button type="button" onClick={() => setNotice(null)}>
                Dismiss
              </button>
            </p>
          )}

          <div onDrop={onDrop} onDragOver={(e) => e.preventDefault()} style={{ display: "grid", gap: 4, position: "relative" }}>
            {attachments.length > 0 && (
              <ul aria-label="Attachments" style={{ display: "flex", gap: 8, listStyle: "none", padding: 0 }}>
                {attachments.map((a) => (
                  <li key={a.id} data-chat-attachment={a.name}>
                    {a.icon} {a.name} ({a.sizeStr}){" "}
                    <button type="button" aria-label={`Remove ${a.name}`} onClick={() => setAttachments((l) => l.filter((x) => x.id !== a.id))}>
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {menu.length > 0 && (
              <ul role="listbox" aria-label="Commands" data-chat-command-menu style={{ listStyle: "none", padding: 0, margin: 0 }}>
                {menu.map((c, i) => (
                  <li
                    key={c.id}
                    role="option"
                    aria-selected={i === Math.min(menuIndex, menu.length - 1)}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      if (!session.isRunning) send(`/${c.id}`);
                    }}
                  >
                    <code>/{c.id}</code> <span className="zem-muted">{c.description}</span>
                  </li>
                ))}
              </ul>
            )}
            <textarea
              ref={composer}
              aria-label="Message"
              value={input}
              rows={2}
              style={{ maxHeight: 160, resize: "vertical" }}
              placeholder={tab === "agent" ? "Give the agent a task, or type / for commands" : "Ask a question"}
              onChange={(e) => {
                const value = e.target.value;
                setInput(value);
                setGhost("");
                if (value.startsWith("/") || session.isRunning) suggester.cancel();
                else suggester.suggest(value, session.messages, (g) => setGhost(g));
                setMenuIndex(0);
                setMenuClosed(false);
                setHistoryCursor(-1);
              }}
              onKeyDown={onKey}
              onPaste={onPaste}
            />
            {ghost && ghost.startsWith(input) && (
              <div data-chat-ghost className="zem-muted" style={{ opacity: 0.6, whiteSpace: "pre-wrap" }}>
                <span style={{ visibility: "hidden" }}>{input}</span>
                {ghost.slice(input.length)} <kbd>Tab</kbd>
              </div>
            )}
            <div style={{ display: "flex", gap: 8 }}>
              <button type="button" onClick={() => fileInput.current?.click()}>
                Attach
              </button>
              <input ref={fileInput} type="file" multiple hidden aria-label="Attach files" onChange={(e) => e.target.files && void attach(e.target.files).then(() => (e.target.value = ""))} />
              <button type="button" disabled={!input.trim()} onClick={() => setInput(`Before making any changes, create a clear step-by-step plan for:\n\n${input}`)}>
                Plan it
              </button>
              {session.isRunning ? (
                <button type="button" onClick={() => chat.stop(key)}>
                  Stop
                </button>
              ) : (
                <button type="button" disabled={!input.trim() && !attachments.length} onClick={() => send()}>
                  Send
                </button>
              )}
              <select
                aria-label="Export conversation"
                value=""
                disabled={!session.messages.length}
                onChange={(e) => {
                  if (e.target.value) saveExport(session.messages, e.target.value as ExportFormat);
                }}
              >
                <option value="">Export…</option>
                <option value="md">Markdown (.md)</option>
                <option value="txt">Text (.txt)</option>
                <option value="json">JSON (.json)</option>
              </select>
              <span data-chat-context title="Share of the model's context window the conversation, the agent's system prompt, tools and memories fill">
                {chat.contextUsage(session).usedPercent}% ctx
              </span>
              <button type="button" disabled={session.isRunning || session.messages.length < 4} onClick={() => void chat.compactConversation(key)}>
                Compact
              </button>
              <label>
                <input type="checkbox" checked={session.showLogs} onChange={(e) => panelSessions.update(key, (s) => ({ ...s, showLogs: e.target.checked }))} /> Show log
              </label>
            </div>
          </div>

          <WebSearchSettings />

          {session.showLogs && session.logs.length > 0 && (
            <details data-chat-logs>
              <summary>Log ({session.logs.length})</summary>
              <ol style={{ fontSize: "0.85em" }}>
                {session.logs.slice(-60).map((l, i) => (
                  <li key={`${l.timestamp}-${i}`} data-log-level={l.level}>
                    {l.message}
                  </li>
                ))}
              </ol>
            </details>
          )}
        </>
      )}
    </section>
  );
}

// The host asks where to save a download of the page's own blob: address.
function saveExport(messages: PanelMessage[], format: ExportFormat) {
  const file = exportConversation(messages.filter((m) => !m.proceed || m.proceed.state !== "waiting"), format);
  const url = URL.createObjectURL(new Blob([file.text], { type: file.type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = file.name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function ArtifactList({ snippets, root, turnId }: { snippets: Snippet[]; root: string; turnId: string }) {
  const openFile = useShell((s) => s.openFile);
  const [shown, setShown] = useState<string | null>(null);
  const [error, setError] = useState("");
  return (
    <div data-chat-artifacts={snippets.length}>
      <span className="zem-muted">Artifacts:</span>
      <ul style={{ listStyle: "none", padding: 0, margin: 0 }}>
        {snippets.map((s) => {
          const html = previewHtml(s);
          return (
            <li key={s.name} data-chat-artifact={s.name}>
              <code>{s.name}</code>{" "}
              {html !== null && (
                <button type="button" aria-pressed={shown === s.name} onClick={() => setShown((v) => (v === s.name ? null : s.name))}>
                  Preview
                </button>
              )}{" "}
              <button
                type="button"
                disabled={!root}
                onClick={() =>
                  void chat
                    .saveSnippet(root, turnId, s)
                    .then((path) => openFile(path))
                    .catch((e) => setError(errorText(e)))
                }
              >
                Open in editor
              </button>
              {shown === s.name && html !== null && <PreviewFrame source={{ html }} title={`Preview of ${s.name}`} />}
            </li>
          );
        })}
      </ul>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

function MessageView({ message: m, session, root, running, onAnswer, onPlan, onChoose, panelKey, snippets }: { message: PanelMessage; session: PanelSession; root: string; running: boolean; onAnswer: (yes: boolean) => void; onPlan: (yes: boolean) => void; onChoose: (choice: string) => void; panelKey: string; snippets?: Snippet[] }) {
  // Each step after the message it followed; older steps under their turn.
  const steps = session.toolUses.filter((t) => (t.afterId ? t.afterId === m.id : m.role === "user" && t.turnId === m.id));
  const changes = m.role === "user" ? session.fileChanges.filter((c) => c.turnId === m.id) : [];
  return (
    <article data-chat-message={m.role} data-chat-mode={m.mode} data-chat-streaming={m.streaming ? "yes" : undefined} style={{ display: "grid", gap: 4 }}>
      {m.role === "user" ? (
        <div style={{ whiteSpace: "pre-wrap" }} data-chat-user-text>
          {m.content}
        </div>
      ) : m.role === "error" ? (
        <p role="alert" data-chat-error>
          {m.content}
        </p>
      ) : (
        <Markdown text={m.content} />
      )}
      {m.sources && m.sources.length > 0 && (
        <p className="zem-muted" data-chat-sources={m.sources.join(" ")}>
          Context: {m.sources.join(", ")}
        </p>
      )}
      {m.proceed && (
        <div data-chat-proceed={m.proceed.state}>
          {m.proceed.state === "waiting" ? (
            <>
              <button type="button" disabled={running} onClick={() => onAnswer(true)}>
                {m.proceed.kind === "plan" ? "Approve & Execute" : "Yes, proceed"}
              </button>{" "}
              <button type="button" disabled={running} onClick={() => onAnswer(false)}>
                Cancel
              </button>
            </>
          ) : (
            <span className="zem-muted">{m.proceed.state === "approved" ? "Approved" : "Cancelled"}</span>
          )}
        </div>
      )}
      {m.question && <QuestionView question={m.question} onAnswer={(a) => chat.answerQuestion(panelKey, m.id, a)} />}
      {m.agentPlan && (
        <div data-chat-agent-plan={m.agentPlan.state}>
          <PlanAnswer state={m.agentPlan.state} onAnswer={onPlan} />
        </div>
      )}
      {m.builderChoices && m.builderChoices.length > 0 && !m.builderAnswered && (
        <div data-chat-builder-choices role="group" aria-label="Answers">
          {m.builderChoices.map((c) => (
            <button key={c} type="button" disabled={running} onClick={() => onChoose(c)}>
              {c}
            </button>
          ))}
        </div>
      )}
      {changes.map((c) => (
        <FileChangeRow key={c.id} change={c} root={root} panelKey={panelKey} />
      ))}
      {snippets && snippets.length > 0 && <ArtifactList snippets={snippets} root={root} turnId={m.id} />}
      {steps.length > 0 && (
        <details data-chat-steps={steps.length}>
          <summary>{steps.length} step(s)</summary>
          <ol>
            {steps.map((s) => (
              <li key={s.id} data-agent-step={s.tool} data-agent-step-status={s.status}>
                <strong>{s.tool}</strong> {s.status}
                {s.summary && <pre style={{ whiteSpace: "pre-wrap", margin: 0 }}>{s.summary}</pre>}
              </li>
            ))}
          </ol>
        </details>
      )}
    </article>
  );
}

function FileChangeRow({ change: c, root, panelKey }: { change: PanelFileChange; root: string; panelKey: string }) {
  const [busy, setBusy] = useState(false);
  const act = (f: () => Promise<void> | void) => async () => {
    setBusy(true);
    try {
      await f();
    } finally {
      setBusy(false);
    }
  };
  const rel = relative(root, c.path);
  return (
    <div data-chat-file-change={rel} data-change-state={c.state} style={{ display: "flex", gap: 8, alignItems: "center" }}>
      <code>{rel}</code>
      {c.diff && <DiffView diff={c.diff} />}
      {!c.snapshotId ? (
        <span className="zem-muted">no copy was kept, so this cannot be undone here</span>
      ) : c.state === "applied" ? (
        <>
          <button type="button" disabled={busy} onClick={act(() => chat.undoFileChange(panelKey, root, c.id))}>
            Undo
          </button>
          <button type="button" disabled={busy} onClick={act(() => chat.keepFileChange(panelKey, c.id))}>
            Keep
          </button>
        </>
      ) : c.state === "reverted" ? (
        <button type="button" disabled={busy || !c.redoSnapshotId} onClick={act(() => chat.redoFileChange(panelKey, root, c.id))}>
          Redo
        </button>
      ) : (
        <span className="zem-muted">kept</span>
      )}
    </div>
  );
}
