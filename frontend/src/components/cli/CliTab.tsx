// One command-line tool's tab: readiness and account, a chat of turns with
// the tool's steps, the files each turn changed (review, undo, redo), and
// the tool's remembered conversations.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/invoke";
import { renderMarkdown } from "../../lib/markdown";
import { isDesktop } from "../../lib/runMode";
import { readText, writeText } from "../../lib/storage";
import { brainTools } from "../../lib/nativeCommands";
import { createDir } from "../../lib/fileFunctions";
import type { AccountManager } from "../../services/providers/AccountManager";
import { describeCliError } from "../../services/cli/errors";
import { cliAttachment, cliPrompt, stageCliAttachments, type CliAttachment } from "../../services/chat/cliAttachments";
import { readCliModel } from "../../services/cli/models";
import { TOOL_NAMES, type CliEvent, type CliTool } from "../../services/cli/turnCore";
import * as claude from "../../services/cli/claudeCode";
import * as codex from "../../services/cli/codex";
import * as gemini from "../../services/cli/gemini";
import { ZemSession, type Conversation } from "../../services/session/conversations";
import { MODE_EVENT, getSystemControlMode, setSystemControlMode } from "../../services/security";
import { CliAccountAccess, CliInstallButton, CliModelPicker } from "./CliPieces";
import { SideBySideDiff } from "./DiffRows";
import { useCliChangeTracking } from "./useCliChangeTracking";
import "../panels/panels.css";

export interface CliStepView {
  label: string;
  detail?: string;
  path?: string;
}

export interface CliMessage {
  id: string;
  role: "user" | "assistant" | "error";
  text: string;
  steps?: CliStepView[];
}

export interface HistoryControls {
  recentSessions: Conversation[];
  showHistory: boolean;
  setShowHistory: (v: boolean) => void;
  startNewSession: () => void;
  restoreSession: (id: string) => void;
  hasMessages: boolean;
}

export interface CliTabProps {
  manager: AccountManager;
  workspaceRoot: string | null;
  activeFile?: string | null;
  onHistoryControls?: (tool: CliTool, controls: HistoryControls) => void;
  onExpandDiff?: (path: string, diff: string) => void;
}

const PROVIDER: Record<CliTool, "claude-code-cli" | "codex-cli" | "gemini-cli"> = { "claude-code": "claude-code-cli", codex: "codex-cli", gemini: "gemini-cli" };
const SIGN_IN: Record<CliTool, string> = { "claude-code": "Sign in with Claude", codex: "Sign in with ChatGPT", gemini: "Sign in with Google" };
const KEY_LABEL: Record<CliTool, string> = { "claude-code": "Add Anthropic Key", codex: "Add OpenAI Key", gemini: "Connect Gemini Key" };
const GEMINI_MODE_KEY = "zem.gemini.cli.authMode";

const msgId = () => globalThis.crypto?.randomUUID?.() ?? `m_${Date.now()}_${Math.random().toString(36).slice(2)}`;

function stepOf(provider: string, ev: CliEvent): CliStepView | null {
  if (provider === "gemini-cli") {
    if (ev.type === "message") return null;
    const params = (ev.parameters ?? {}) as { file_path?: unknown; path?: unknown };
    const path = [ev.path, params.file_path, params.path].find((v) => typeof v === "string" && v) as string | undefined;
    return { label: String(ev.type ?? "step"), detail: [ev.name, ev.tool_name, ev.command, path].find((v) => typeof v === "string" && v) as string | undefined, path };
  }
  return null;
}

interface Readiness {
  checked: boolean;
  installed: boolean;
  authed: boolean;
  googleAccount: string | null;
  hasKey: boolean;
  error: string;
}

export function CliTab({ tool, manager, workspaceRoot, activeFile, onHistoryControls }: CliTabProps & { tool: CliTool }) {
  const name = TOOL_NAMES[tool];
  const provider = PROVIDER[tool];
  const accountId = `${provider}-default`;
  const [ready, setReady] = useState<Readiness>({ checked: false, installed: false, authed: false, googleAccount: null, hasKey: false, error: "" });
  const [note, setNote] = useState("");
  const [messages, setMessages] = useState<CliMessage[]>([]);
  const [input, setInput] = useState("");
  const [attachments, setAttachments] = useState<CliAttachment[]>([]);
  const fileInput = useRef<HTMLInputElement>(null);
  const [running, setRunning] = useState(false);
  const [startedAt, setStartedAt] = useState(0);
  const [now, setNow] = useState(0);
  const [model, setModel] = useState(() => readCliModel(tool));
  const [allowEdits, setAllowEdits] = useState(() => getSystemControlMode() !== "safe");
  const [mode, setMode] = useState(getSystemControlMode);
  const [geminiMode, setGeminiMode] = useState<"google" | "key">(() => (readText(GEMINI_MODE_KEY) === "key" ? "key" : readText(GEMINI_MODE_KEY) === "google" ? "google" : "google"));
  const [signOutPending, setSignOutPending] = useState(false);
  const [googleUnsupported, setGoogleUnsupported] = useState(false);
  const [googleVerified, setGoogleVerified] = useState(false);
  const [highDemand, setHighDemand] = useState(false);
  const [sessionId, setSessionId] = useState(() => ZemSession.createId());
  const [showHistory, setShowHistory] = useState(false);
  const abort = useRef<AbortController | null>(null);
  const tracking = useCliChangeTracking(workspaceRoot);

  const recheck = useCallback(async () => {
    if (!isDesktop) return setReady((r) => ({ ...r, checked: true, error: `${name} CLI requires the desktop app.` }));
    const detect = tool === "claude-code" ? claude.detectCli : tool === "codex" ? codex.detectCli : gemini.detectCli;
    // Gemini's sign-in is read from its detection (the Google account).
    const authStatus: () => Promise<{ authed?: boolean }> = tool === "claude-code" ? claude.getAuthStatus : tool === "codex" ? codex.getAuthStatus : async () => ({ authed: false });
    try {
      const [det, auth] = await Promise.all([detect(), authStatus().catch(() => ({ authed: false }))]);
      await manager.whenReady?.().catch(() => undefined);
      const hasKey = !!manager.keyOf?.(accountId);
      const googleAccount = (det as { googleAccount?: string | null }).googleAccount ?? null;
      setReady({ checked: true, installed: !!det?.installed, authed: !!auth?.authed, googleAccount, hasKey, error: "" });
      if (tool === "gemini") {
        if (!readText(GEMINI_MODE_KEY)) setGeminiMode(hasKey ? "key" : "google");
        if (signOutPending && !googleAccount) {
          setSignOutPending(false);
          setNote("Gemini CLI is signed out.");
        }
      }
    } catch (e) {
      setReady({ checked: true, installed: false, authed: false, googleAccount: null, hasKey: false, error: errorText(e) });
    }
  }, [tool, name, manager, accountId, signOutPending]);

  useEffect(() => {
    recheck();
    // Mount only: a recheck on every dependency change would loop.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (tool !== "gemini") return;
    const onFocus = () => recheck();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [tool, recheck]);

  useEffect(() => {
    const onMode = (e: Event) => {
      const m = (e as CustomEvent<{ mode?: string }>).detail?.mode ?? getSystemControlMode();
      setMode(getSystemControlMode());
      if (m !== "safe") setAllowEdits(true);
    };
    window.addEventListener(MODE_EVENT, onMode);
    return () => window.removeEventListener(MODE_EVENT, onMode);
  }, []);

  useEffect(() => {
    if (!running) return;
    const t = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(t);
  }, [running]);

  // Conversations are kept as chat sessions of this tool.
  useEffect(() => {
    if (!messages.length) return;
    ZemSession.save(sessionId, { messages: messages.map((m) => ({ id: m.id, role: m.role, content: m.text, steps: m.steps })), projectPath: workspaceRoot ?? "", provider: tool });
  }, [messages, sessionId, workspaceRoot, tool]);

  const recentSessions = ZemSession.list().filter((c) => c.provider === tool);
  const startNewSession = useCallback(() => {
    setSessionId(ZemSession.createId());
    setMessages([]);
  }, []);
  const restoreSession = useCallback((id: string) => {
    const c = ZemSession.load(id);
    if (!c) return;
    setSessionId(id);
    setMessages(c.messages.map((m) => ({ id: m.id || msgId(), role: m.role === "user" || m.role === "error" ? m.role : "assistant", text: String(m.content ?? ""), steps: Array.isArray(m.steps) ? (m.steps as CliStepView[]) : undefined })));
    setShowHistory(false);
  }, []);
  useEffect(() => {
    onHistoryControls?.(tool, { recentSessions, showHistory, setShowHistory, startNewSession, restoreSession, hasMessages: messages.length > 0 });
    // The list is read fresh each render; publishing on its identity would loop.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [onHistoryControls, tool, showHistory, startNewSession, restoreSession, messages.length]);

  const isReady =
    tool === "claude-code"
      ? ready.installed && (ready.authed || ready.hasKey)
      : tool === "codex"
        ? ready.installed && ready.authed
        : geminiMode === "google"
          ? ready.installed && (!!ready.googleAccount || googleVerified) && !signOutPending && !googleUnsupported
          : ready.hasKey;

  const statusLabel =
    tool === "gemini"
      ? signOutPending
        ? "Sign-out pending"
        : geminiMode === "google"
          ? googleUnsupported
            ? "Google login unsupported"
            : ready.googleAccount || (googleVerified ? "Active" : "Not signed in")
          : ready.hasKey
            ? googleVerified
              ? "API key verified"
              : "API key saved"
            : "API key needed"
      : ready.authed
        ? "Active"
        : ready.hasKey
          ? "API Key Active"
          : "Setup needed";

  const update = (id: string, change: (m: CliMessage) => CliMessage) => setMessages((list) => list.map((m) => (m.id === id ? change(m) : m)));

  const attach = async (files: FileList | File[]) => {
    for (const f of Array.from(files)) {
      try {
        const a = await cliAttachment(f);
        setAttachments((list) => [...list, a]);
      } catch (e) {
        setNote(`Cannot attach ${f.name}: ${errorText(e)}`);
      }
    }
  };

  const send = async () => {
    const text = input.trim();
    if ((!text && !attachments.length) || running) return;
    if (!workspaceRoot) {
      setMessages((l) => [...l, { id: msgId(), role: "error", text: `Open a workspace folder before using ${name}.` }]);
      return;
    }
    const ensure = tool === "claude-code" ? manager.ensureClaudeCodeCliAccount() : tool === "codex" ? manager.ensureCodexCliAccount() : manager.ensureGeminiCliAccount();
    await ensure.catch(() => undefined);
    const taken = attachments;
    const userId = msgId();
    const shown = taken.length ? `${text}\n\nAttached: ${taken.map((a) => a.name).join(", ")}` : text;
    setMessages((l) => [...l, { id: userId, role: "user", text: shown }]);
    setInput("");
    setAttachments([]);
    // Written before the turn's baseline is taken, so the files given to the
    // tool are not listed among the files it changed.
    let staged;
    try {
      staged = await stageCliAttachments(workspaceRoot, userId, taken, { createDir, writeBase64: (path, data) => brainTools.writeFileBase64({ path, data }).then(() => undefined) });
    } catch (e) {
      setMessages((l) => [...l, { id: msgId(), role: "error", text: `Cannot attach the files: ${errorText(e)}` }]);
      setAttachments(taken);
      return;
    }
    const prompt = cliPrompt(text, activeFile, staged);
    await tracking.begin();
    const controller = new AbortController();
    abort.current = controller;
    const replyId = msgId();
    setMessages((l) => [...l, { id: replyId, role: "assistant", text: "", steps: [] }]);
    setRunning(true);
    setStartedAt(Date.now());
    setNow(Date.now());
    let streamed = "";
    const onText = (delta: string) => {
      streamed += delta;
      const shown = streamed;
      update(replyId, (m) => ({ ...m, text: shown }));
    };
    const onStep = (step: CliStepView) => {
      update(replyId, (m) => ({ ...m, steps: [...(m.steps ?? []), step] }));
      if (step.path) void tracking.touch(step.path);
    };
    const sandboxMode = allowEdits ? "workspace-write" : "read-only";
    try {
      let result: string;
      if (tool === "gemini" && geminiMode === "google") {
        result = await gemini.runTurn({
          prompt,
          cwd: workspaceRoot,
          sandboxMode,
          apiKey: "",
          model,
          signal: controller.signal,
          onText,
          onEvent: (ev) => {
            const s = stepOf("gemini-cli", ev);
            if (s) onStep(s);
          },
        });
        setGoogleVerified(true);
      } else {
        const r = await manager.call(prompt, {
          signal: controller.signal,
          onToken: onText,
          onStep,
          routeOptions: { routingMode: "manual", lockedAccountId: accountId, workspaceRoot, sandboxMode, cliModel: model || undefined, noFallback: true },
        });
        result = r.result;
        if (tool === "gemini") setGoogleVerified(true);
      }
      if (!streamed) update(replyId, (m) => ({ ...m, text: result }));
    } catch (e) {
      const raw = errorText(e);
      if (tool === "gemini") {
        if (/no longer supported for gemini code assist for individuals|retired this gemini cli sign-in route/i.test(raw)) {
          setGoogleUnsupported(true);
          setNote("Google rejected this individual Code Assist login. Select Gemini API key to use Gemini Developer API.");
        } else if (/\b503\b|currently experiencing high demand/i.test(raw)) {
          setHighDemand(true);
          setNote("Google reports high demand for this model. Try again later or select another model.");
        }
      }
      update(replyId, (m) => ({ ...m, role: "error", text: describeCliError(e) }));
    } finally {
      abort.current = null;
      setRunning(false);
      await tracking.finish();
    }
  };

  const saveKey = async (key: string) => {
    try {
      if (tool === "codex") await codex.loginWithApiKey(key);
      const a = tool === "claude-code" ? await manager.ensureClaudeCodeCliAccount() : tool === "codex" ? await manager.ensureCodexCliAccount() : await manager.ensureGeminiCliAccount();
      await manager.update(a.id, { apiKey: key });
      if (tool === "gemini") {
        writeText(GEMINI_MODE_KEY, "key");
        setGeminiMode("key");
      }
      setNote("");
      await recheck();
    } catch (e) {
      setNote(errorText(e));
    }
  };

  const logout = async () => {
    if (tool === "gemini" && geminiMode === "google") {
      await gemini.openGoogleSignOut().catch((e) => setNote(errorText(e)));
      setSignOutPending(true);
      setNote("Type /auth signout in the Gemini terminal, then return here and recheck. On older CLI versions, use /logout.");
      return;
    }
    try {
      await manager.update(accountId, { apiKey: "" });
    } catch {
      // No account yet: nothing to clear.
    }
    await recheck();
  };

  const signIn = async () => {
    const open = tool === "claude-code" ? claude.openLogin : tool === "codex" ? codex.openLogin : gemini.openLogin;
    try {
      await open();
      if (tool === "gemini") {
        writeText(GEMINI_MODE_KEY, "google");
        setGeminiMode("google");
      }
      setNote("Complete sign-in in the opened terminal, then click Recheck.");
    } catch (e) {
      setNote(errorText(e));
    }
  };

  const modeLabel = mode === "safe" ? "Safe Mode (Read-only)" : mode === "developer" ? "Developer Mode (Edits on)" : "Full Mode (Edits on)";

  return (
    <div className="zem-panel" data-cli-tab={tool}>
      <div className="zem-panel-section">{name}</div>
      {!ready.checked ? (
        <div className="zem-panel-hint">Checking {name} CLI…</div>
      ) : !ready.installed ? (
        <div data-cli-missing>
          <div>{name} CLI not found on this machine.</div>
          {ready.error && <div className="zem-panel-error">{ready.error}</div>}
          {isDesktop && <CliInstallButton tool={tool} onInstalled={recheck} />}
        </div>
      ) : null}
      {ready.checked && (ready.installed || tool === "gemini") && (
        <CliAccountAccess
          tool={tool}
          ready={isReady}
          statusLabel={statusLabel}
          signInLabel={SIGN_IN[tool]}
          keyLabel={KEY_LABEL[tool]}
          note={note}
          onSignIn={signIn}
          onSaveKey={saveKey}
          onRecheck={recheck}
          onLogout={logout}
          extra={
            highDemand ? (
              <button
                type="button"
                onClick={() => {
                  writeText("zemra.cli.model.gemini", "gemini-3.1-flash-lite");
                  setModel("gemini-3.1-flash-lite");
                  setHighDemand(false);
                  setNote("Gemini 3.1 Flash Lite selected for the next request.");
                }}
              >
                Use Flash Lite
              </button>
            ) : null
          }
        />
      )}
      <div className="zem-panel-row">
        <span data-cli-mode>{modeLabel}</span>
        <label>
          <input
            type="checkbox"
            checked={allowEdits}
            onChange={(e) => {
              const on = e.target.checked;
              if (on && getSystemControlMode() === "safe") {
                try {
                  setSystemControlMode("developer");
                } catch (err) {
                  setNote(errorText(err));
                }
              }
              setAllowEdits(on);
            }}
          />
          Allow edits
        </label>
        {mode === "safe" && (
          <button type="button" onClick={() => setSystemControlMode("developer")}>
            Enable Dev
          </button>
        )}
        <CliModelPicker tool={tool} value={model} onChange={setModel} />
      </div>
      <div className="zem-cli-messages" role="log" aria-label={`${name} conversation`}>
        {messages.map((m) => (
          <div key={m.id} data-cli-message={m.role} className={m.role === "error" ? "zem-cli-msg-error" : ""}>
            {m.role === "user" ? <strong>You: </strong> : null}
            {m.role === "assistant" ? <div dangerouslySetInnerHTML={{ __html: renderMarkdown(m.text) }} /> : <span>{m.text}</span>}
            {m.steps?.map((s, i) => (
              <div key={i} className="zem-cli-step" data-cli-step>
                {s.label}
                {s.detail ? ` · ${s.detail}` : ""}
              </div>
            ))}
          </div>
        ))}
        {running && <div className="zem-panel-hint" data-cli-elapsed>{`${name} is working… ${Math.max(0, Math.round((now - startedAt) / 1000))}s`}</div>}
      </div>
      {attachments.length > 0 && (
        <div className="zem-panel-row" data-cli-attachments>
          {attachments.map((a) => (
            <span key={a.id} className="zem-chip" data-cli-attachment={a.name}>
              {`${a.icon} ${a.name} (${a.sizeStr})`}
              <button type="button" aria-label={`Remove ${a.name}`} onClick={() => setAttachments((l) => l.filter((x) => x.id !== a.id))}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div
        className="zem-panel-row"
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => {
          if (!e.dataTransfer?.files?.length) return;
          e.preventDefault();
          void attach(e.dataTransfer.files);
        }}
      >
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          aria-label={`Attach files for ${name}`}
          onChange={(e) => {
            if (e.target.files) void attach(e.target.files);
            e.target.value = "";
          }}
        />
        <button type="button" aria-label="Attach files" title="Attach files" disabled={running} onClick={() => fileInput.current?.click()}>
          📎
        </button>
        <textarea
          aria-label={`Message ${name}`}
          rows={2}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        {running ? (
          <button type="button" onClick={() => abort.current?.abort()}>
            Stop
          </button>
        ) : (
          <button type="button" disabled={!input.trim() && !attachments.length} onClick={() => void send()}>
            Send
          </button>
        )}
      </div>
      {tracking.changes.length > 0 && (
        <div data-cli-review>
          <div className="zem-panel-section">Changed files</div>
          <ul className="zem-panel-list">
            {tracking.changes.map((c) => (
              <li key={c.path} data-cli-change={c.path} data-review-state={c.reviewState}>
                <div className="zem-panel-file">
                  <span>{c.status}</span>
                  <span className="zem-path">{c.path}</span>
                  <button type="button" onClick={() => tracking.toggleDiff(c.path)}>
                    Diff
                  </button>
                  {c.reviewState !== "kept" && (
                    <button type="button" onClick={() => tracking.keep(c.path)}>
                      Keep
                    </button>
                  )}
                  {c.reviewState !== "undone" ? (
                    <button type="button" onClick={() => tracking.undo(c.path)}>
                      Undo
                    </button>
                  ) : (
                    <button type="button" onClick={() => tracking.redo(c.path)}>
                      Redo
                    </button>
                  )}
                </div>
                {c.error && <div className="zem-panel-error">{c.error}</div>}
                {tracking.diffs[c.path] !== undefined && <SideBySideDiff diff={tracking.diffs[c.path]} />}
              </li>
            ))}
          </ul>
          <button type="button" onClick={tracking.dismissAll}>
            Dismiss all
          </button>
        </div>
      )}
      {showHistory && (
        <ul className="zem-panel-list" data-cli-history>
          {recentSessions.map((s) => (
            <li key={s.id}>
              <button type="button" onClick={() => restoreSession(s.id)}>
                {s.name}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="zem-panel-row">
        <button type="button" onClick={() => setShowHistory((v) => !v)}>
          History
        </button>
        <button type="button" onClick={startNewSession}>
          New session
        </button>
      </div>
    </div>
  );
}

export const ClaudeCodeCliTab = (p: CliTabProps) => <CliTab tool="claude-code" {...p} />;
export const CodexCliTab = (p: CliTabProps) => <CliTab tool="codex" {...p} />;
export const GeminiCliTab = (p: CliTabProps) => <CliTab tool="gemini" {...p} />;
