// Stored conversations, newest first. Every change is announced so the
// history views of every panel stay in step.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";

export const SESSIONS_KEY = "zem-sessions";
export const DELETED_KEY = "zemra_deleted_session_ids_v1";
export const SESSIONS_EVENT = "zemra:sessions-changed";
export const MAX_SESSIONS = 60;
const MAX_MESSAGES = 50;

export interface ChatMessage {
  id?: string;
  role: string;
  content: string;
  [key: string]: unknown;
}

export interface Conversation {
  id: string;
  ts: number;
  name: string;
  projectPath: string;
  model: string;
  provider?: string;
  messageCount: number;
  preview: string;
  messages: ChatMessage[];
  todos: unknown[];
  pinned: boolean;
  archived: boolean;
  unread: boolean;
}

function cleanProject(path: unknown): string {
  return String(path ?? "")
    .replace(/:agentws$/, "")
    .replace(/\\/g, "/")
    .replace(/\/+$/, "");
}

// Older records kept "<path>:agentws" and "workspace:<project>" ids.
function repair(c: Conversation): { c: Conversation; changed: boolean } {
  let changed = false;
  let next = c;
  const path = cleanProject(c.projectPath);
  if (path !== c.projectPath) {
    next = { ...next, projectPath: path };
    changed = true;
  }
  const legacy = /^workspace:(.*)$/.exec(c.id);
  if (legacy) {
    const project = legacy[1];
    next = { ...next, id: `session_ws_${project.replace(/[^A-Za-z0-9_-]/g, "_")}` };
    if (!next.projectPath && project !== "default") next = { ...next, projectPath: cleanProject(project) };
    changed = true;
  }
  return { c: next, changed };
}

function readAll(): Conversation[] {
  const stored = readJson<unknown>(SESSIONS_KEY, []);
  if (!Array.isArray(stored)) return [];
  let changed = false;
  const list = stored
    .filter((c): c is Conversation => !!c && typeof c === "object" && typeof (c as Conversation).id === "string")
    .map((c) => {
      const r = repair(c);
      changed ||= r.changed;
      return r.c;
    });
  if (changed) writeJson(SESSIONS_KEY, list);
  return list;
}

function announce(sessions: Conversation[], deletedId?: string) {
  try {
    window.dispatchEvent(new CustomEvent(SESSIONS_EVENT, { detail: { sessions, ...(deletedId ? { deletedId } : {}) } }));
  } catch {
    // No window.
  }
}

function writeAll(list: Conversation[], deletedId?: string): WriteResult {
  const kept = list.slice(0, MAX_SESSIONS);
  const result = writeJson(SESSIONS_KEY, kept);
  if (result.ok) announce(kept, deletedId);
  return result;
}

function previewOf(messages: ChatMessage[]): string {
  const firstUser = messages.find((m) => m.role === "user" && String(m.content ?? "").trim());
  const pick = firstUser ?? messages[messages.length - 1];
  return String(pick?.content ?? "").slice(0, 80);
}

export function createId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `session_${Date.now()}_${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

// Sessions as a history shows them: newest first, those whose name or
// preview holds the query (any, when it is blank).
export function sessionsMatching(list: readonly Conversation[], query = ""): Conversation[] {
  const q = query.trim().toLowerCase();
  return list.filter((c) => !q || `${c.name} ${c.preview}`.toLowerCase().includes(q)).sort((a, b) => b.ts - a.ts);
}

export const ZemSession = {
  createId,
  save(
    id: string,
    data: { messages?: ChatMessage[]; projectPath?: string; model?: string; todos?: unknown[]; provider?: string; name?: string },
  ): WriteResult {
    const list = readAll();
    const old = list.find((c) => c.id === id);
    const messages = Array.isArray(data.messages) ? data.messages : (old?.messages ?? []);
    const preview = previewOf(messages);
    const record: Conversation = {
      id,
      ts: Date.now(),
      name: data.name || old?.name || preview || "Conversation",
      projectPath: cleanProject(data.projectPath ?? old?.projectPath),
      model: data.model || old?.model || "auto",
      ...(data.provider ?? old?.provider ? { provider: data.provider ?? old?.provider } : {}),
      messageCount: messages.length,
      preview,
      messages: messages.slice(-MAX_MESSAGES),
      todos: Array.isArray(data.todos) ? data.todos : (old?.todos ?? []),
      pinned: old?.pinned ?? false,
      archived: old?.archived ?? false,
      unread: old?.unread ?? false,
    };
    return writeAll([record, ...list.filter((c) => c.id !== id)]);
  },
  list: readAll,
  listForProject(path: string): Conversation[] {
    const want = cleanProject(path).toLowerCase();
    const last = (p: string) => p.split("/").pop() ?? "";
    return readAll().filter((c) => {
      const have = cleanProject(c.projectPath).toLowerCase();
      if (!have || !want) return false;
      return have === want || have === last(want) || last(have) === last(want) || have.endsWith(`/${want}`) || want.endsWith(`/${have}`);
    });
  },
  load(id: string): Conversation | null {
    return readAll().find((c) => c.id === id) ?? null;
  },
  delete(id: string): WriteResult {
    const deleted = readJson<unknown>(DELETED_KEY, []);
    const ids = Array.isArray(deleted) ? deleted.map(String) : [];
    if (!ids.includes(id)) {
      const marked = writeJson(DELETED_KEY, [id, ...ids].slice(0, 500));
      if (!marked.ok) return marked;
    }
    return writeAll(readAll().filter((c) => c.id !== id), id);
  },
  pin: (id: string) => toggle(id, "pinned"),
  archive: (id: string) => toggle(id, "archived"),
  markUnread: (id: string) => toggle(id, "unread"),
  rename(id: string, name: string): WriteResult {
    return change(id, (c) => ({ ...c, name: String(name || c.name) }));
  },
  // The conversation goes on under a new id (it stays in History as it
  // was), freeing its id for the next conversation; the new id, or null.
  moveToNewId(id: string): string | null {
    const list = readAll();
    const c = list.find((s) => s.id === id);
    if (!c || !c.messageCount) return null;
    const next = createId();
    const saved = writeAll(list.map((s) => (s.id === id ? { ...s, id: next } : s)));
    return saved.ok ? next : null;
  },
  copy(id: string): string | null {
    const c = readAll().find((s) => s.id === id);
    if (!c) return null;
    const copyId = createId();
    const saved = writeAll([{ ...c, id: copyId, ts: Date.now(), name: `${c.name} (Copy)` }, ...readAll()]);
    return saved.ok ? copyId : null;
  },
};

function change(id: string, edit: (c: Conversation) => Conversation): WriteResult {
  const list = readAll();
  const index = list.findIndex((c) => c.id === id);
  if (index < 0) return { ok: true, dropped: [] };
  const next = [...list];
  next[index] = edit(list[index]);
  return writeAll(next);
}

function toggle(id: string, flag: "pinned" | "archived" | "unread"): WriteResult {
  return change(id, (c) => ({ ...c, [flag]: !c[flag] }));
}
