// The chat panel's conversations, one per session or workspace key, kept in
// memory so a run goes on while the panel is closed, mirrored to session
// storage, and saved as a stored conversation (the one store the command-
// line tabs use too) whenever the messages change.
import { readText, writeText } from "../../lib/storage";
import { ZemSession, type Conversation } from "../session/conversations";
import type { Attachment } from "./attachments";
import type { ContextSnapshot } from "../agents/loop/runContext";

export const PANEL_SESSIONS_KEY = "zemra_agent_sessions_v2";
export const MAX_LOGS = 201;
export const MAX_STORED_PREVIEW = 200_000;
const DEBOUNCE_MS = 400;
const DEBOUNCE_MAX_MS = 1_500;

export interface StoredAttachment {
  id: string;
  name: string;
  size: number;
  sizeStr: string;
  type: string;
  icon: string;
  subtype: string;
  preview?: string;
}

export interface PanelMessage {
  id: string;
  role: "user" | "assistant" | "error";
  content: string;
  mode: "chat" | "agent";
  attachments?: StoredAttachment[];
  isCompactSummary?: boolean;
  // A question waiting for the user's go-ahead: the plan of the session's
  // first actionable task, or a plan of plan mode. The attachments stay in
  // memory only, until the answer.
  proceed?: { prompt: string; state: "waiting" | "approved" | "cancelled"; kind: "first-task" | "plan" | "external"; source?: string; attachments?: Attachment[]; agent?: string };
  // The files retrieval put in front of the request.
  sources?: string[];
  // A turn of the workflow template builder, with the answers it offers;
  // answered once the user has replied to it.
  rudoTemplateBuilder?: boolean;
  builderChoices?: string[];
  builderAnswered?: boolean;
  // A model reply still arriving, under the runner's stream id.
  streamId?: string;
  streaming?: boolean;
  // The agent's question (AskUser) with the answers it offers; answered
  // only from the panel.
  question?: { options: string[]; default: string; state: "waiting" | "answered" | "expired"; answer?: string };
  // A plan the agent presented; only the user's Approve leaves plan mode.
  agentPlan?: { plan: string; state: "waiting" | "approved" | "declined" | "replaced" };
}

export interface LogEntry {
  level: "info" | "warn" | "error" | "success" | "debug";
  message: string;
  timestamp: number;
}

export interface PanelFileChange {
  id: string;
  turnId: string;
  path: string;
  snapshotId?: string;
  redoSnapshotId?: string;
  state: "applied" | "reverted" | "kept";
  // What the write changed, shown with the row.
  diff?: string;
}

export interface PanelToolUse {
  id: string;
  turnId: string;
  tool: string;
  status: string;
  summary: string;
  // The message the step came after, so steps and replies read in order.
  afterId?: string;
}

export interface PanelSession {
  messages: PanelMessage[];
  logs: LogEntry[];
  toolUses: PanelToolUse[];
  fileChanges: PanelFileChange[];
  input: string;
  isRunning: boolean;
  todos: unknown[];
  tokenInfo: { percent: number; used: number; input: number; output: number };
  selectedModel: string;
  outsideWorkspace: boolean;
  showLogs: boolean;
  showTokens: boolean;
  approved: boolean;
  planMode: boolean;
  runStartedAt?: number;
  // "/create-agent" waiting in its wizard, with the description typed after it.
  agentWizard?: { description: string } | null;
  // The workspace a new session was started in, so History lists it there.
  projectPath?: string;
  // What the agent's last system prompt cost, for the context gauge.
  contextSnapshot?: ContextSnapshot | null;
}

// The model last picked in any chat panel: a new conversation starts with it.
export const CHAT_MODEL_KEY = "zemra_chat_model_v1";

export function pickChatModel(key: string, model: string): void {
  panelSessions.update(key, (s) => ({ ...s, selectedModel: model }));
  writeText(CHAT_MODEL_KEY, model);
}

export function emptySession(): PanelSession {
  return {
    messages: [],
    logs: [],
    toolUses: [],
    fileChanges: [],
    input: "",
    isRunning: false,
    todos: [],
    tokenInfo: { percent: 0, used: 0, input: 0, output: 0 },
    selectedModel: readText(CHAT_MODEL_KEY) || "auto",
    outsideWorkspace: false,
    showLogs: true,
    showTokens: false,
    approved: false,
    planMode: false,
  };
}

// "session:<id>" for a session id ("<id>:<suffix>" uses the part before the
// colon), else "workspace:<path>" ("default" without one).
export function sessionKey(sessionId: string | undefined, workspacePath: string | undefined): string {
  const id = String(sessionId ?? "").trim();
  if (id) return `session:${id.split(":")[0]}`;
  const path = String(workspacePath ?? "").trim().replace(/\/+$/, "");
  return `workspace:${path || "default"}`;
}

// The id under which a key's conversation is stored.
export function conversationId(key: string, sessionId?: string): string {
  if (sessionId) return sessionId.split(":")[0];
  if (key.startsWith("session:")) return key.slice("session:".length);
  return `session_ws_${key.slice("workspace:".length).replace(/[^A-Za-z0-9_-]/g, "_")}`;
}

function projectOf(key: string): string {
  return key.startsWith("workspace:") ? key.slice("workspace:".length).replace(/^default$/, "") : "";
}

// What goes to session storage: no runner, no long previews.
export function storable(s: PanelSession): PanelSession {
  return {
    ...s,
    isRunning: false,
    runStartedAt: undefined,
    messages: s.messages.map((m) => (m.proceed?.attachments ? { ...m, proceed: { ...m.proceed, attachments: undefined } } : m)).map((m) =>
      m.attachments
        ? {
            ...m,
            attachments: m.attachments.map(({ id, name, size, sizeStr, type, icon, subtype, preview }) => ({
              id, name, size, sizeStr, type, icon, subtype,
              ...(preview !== undefined && preview.length < MAX_STORED_PREVIEW ? { preview } : {}),
            })),
          }
        : m,
    ),
  };
}

function readMirror(): Record<string, Partial<PanelSession>> {
  try {
    const parsed = JSON.parse(sessionStorage.getItem(PANEL_SESSIONS_KEY) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function writeMirror(key: string, s: PanelSession): void {
  try {
    const all = readMirror();
    all[key] = storable(s);
    sessionStorage.setItem(PANEL_SESSIONS_KEY, JSON.stringify(all));
  } catch {
    // A full or blocked session storage loses only the mirror.
  }
}

type Listener = (s: PanelSession) => void;

interface Slot {
  session: PanelSession;
  listeners: Set<Listener>;
  timer: ReturnType<typeof setTimeout> | null;
  firstPending: number;
  sessionId?: string;
}

export class PanelSessionStore {
  private readonly slots = new Map<string, Slot>();
  now: () => number = () => Date.now();

  constructor(private readonly conversations: Pick<typeof ZemSession, "load" | "save" | "listForProject"> & Partial<Pick<typeof ZemSession, "moveToNewId">> = ZemSession) {}

  // The first use of a key reads the mirror; with no messages there, the
  // stored conversation of that session (or the newest of the project).
  get(key: string, sessionId?: string): PanelSession {
    const slot = this.slots.get(key);
    if (slot) return slot.session;
    const mirrored = readMirror()[key];
    let session: PanelSession = { ...emptySession(), ...(mirrored ?? {}), isRunning: false };
    if (!session.messages?.length) {
      let stored: Conversation | null = null;
      if (key.startsWith("session:")) stored = this.conversations.load(conversationId(key, sessionId));
      else {
        const project = projectOf(key);
        stored = this.conversations.load(conversationId(key)) ?? (project ? this.conversations.listForProject(project).filter((c) => !c.provider)[0] ?? null : null);
      }
      if (stored) {
        session = {
          ...session,
          messages: (stored.messages ?? []).map((m, i) => ({
            id: String(m.id ?? `restored-${i}`),
            role: m.role === "assistant" || m.role === "error" ? m.role : "user",
            content: String(m.content ?? ""),
            mode: (m.mode === "agent" ? "agent" : "chat") as PanelMessage["mode"],
          })),
          todos: Array.isArray(stored.todos) ? stored.todos : [],
          selectedModel: stored.model || session.selectedModel,
        };
      }
    }
    this.slots.set(key, { session, listeners: new Set(), timer: null, firstPending: 0, sessionId });
    return session;
  }

  subscribe(key: string, listener: Listener): () => void {
    this.get(key);
    const slot = this.slots.get(key)!;
    slot.listeners.add(listener);
    return () => slot.listeners.delete(listener);
  }

  update(key: string, change: (s: PanelSession) => PanelSession): PanelSession {
    const before = this.get(key);
    const slot = this.slots.get(key)!;
    const after = change(before);
    if (after === before) return before;
    slot.session = after;
    for (const l of slot.listeners) l(after);
    // The conversation remembers its model too, so a pick made after the
    // last message is the pick it reopens with.
    // A cleared conversation stays in History under an id of its own; an
    // empty one is not saved over anything.
    if (after.messages !== before.messages && !after.messages.length && before.messages.length) this.keepInHistory(key);
    else if (after.messages.length && (after.messages !== before.messages || after.selectedModel !== before.selectedModel)) this.saveConversation(key, after);
    this.schedule(key, slot);
    return after;
  }

  private keepInHistory(key: string): void {
    this.conversations.moveToNewId?.(conversationId(key, this.slots.get(key)?.sessionId));
  }

  private saveConversation(key: string, s: PanelSession): void {
    const slot = this.slots.get(key);
    const id = conversationId(key, slot?.sessionId);
    this.conversations.save(id, {
      messages: s.messages.filter((m) => !m.proceed).map(({ id, role, content, mode }) => ({ id, role, content, mode })),
      // A restored session keeps the project it was made in; a new one the
      // workspace it was started in.
      projectPath: projectOf(key) || this.conversations.load(id)?.projectPath || s.projectPath || "",
      model: s.selectedModel,
      todos: s.todos,
    });
  }

  // At once when idle; while a run is going, 400 ms after the last change
  // and at the latest 1,500 ms after the first one still waiting.
  private schedule(key: string, slot: Slot): void {
    if (!slot.session.isRunning) {
      if (slot.timer) clearTimeout(slot.timer);
      slot.timer = null;
      slot.firstPending = 0;
      writeMirror(key, slot.session);
      return;
    }
    const now = this.now();
    if (!slot.firstPending) slot.firstPending = now;
    if (slot.timer) clearTimeout(slot.timer);
    const wait = Math.max(0, Math.min(DEBOUNCE_MS, slot.firstPending + DEBOUNCE_MAX_MS - now));
    slot.timer = setTimeout(() => this.flushKey(key), wait);
  }

  private flushKey(key: string): void {
    const slot = this.slots.get(key);
    if (!slot) return;
    if (slot.timer) clearTimeout(slot.timer);
    slot.timer = null;
    slot.firstPending = 0;
    writeMirror(key, slot.session);
  }

  flush(): void {
    for (const key of this.slots.keys()) this.flushKey(key);
  }

  // Tests only: forget what is in memory.
  reset(): void {
    for (const slot of this.slots.values()) if (slot.timer) clearTimeout(slot.timer);
    this.slots.clear();
  }
}

export function appendLog(logs: readonly LogEntry[], entry: LogEntry): LogEntry[] {
  return [...logs.slice(-(MAX_LOGS - 1)), entry];
}

export const panelSessions = new PanelSessionStore();

try {
  window.addEventListener("pagehide", () => panelSessions.flush());
  window.addEventListener("beforeunload", () => panelSessions.flush());
} catch {
  // No window.
}
