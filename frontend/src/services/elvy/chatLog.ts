// The popup chat's messages, shared by the typed chat and the hold-to-talk
// replies, with the last 30 kept across restarts.
import { readJson, readText, writeJson, writeText } from "../../lib/storage";
import { ZemSession, createId } from "../session/conversations";

export const CHAT_RECENT_KEY = "zem.notch.chat_recent";
export const CHAT_SESSION_KEY = "zem.notch.current_session_id";
export const CHAT_SYNCED_EVENT = "zemra:chat-synced";
export const WELCOME_ID = "m_welcome";
export const WELCOME_TEXT = "Zemora Studio active. Ask anything, attach a doc, or launch Tradedesk high-speed execution.";
const KEEP = 30;

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  text: string;
  time: string;
  taskId?: string;
}

const hhmm = () => new Date().toTimeString().slice(0, 5);
const isMessage = (m: unknown): m is ChatMessage =>
  !!m && typeof (m as ChatMessage).id === "string" && ((m as ChatMessage).role === "user" || (m as ChatMessage).role === "assistant") && typeof (m as ChatMessage).text === "string";

function load(): ChatMessage[] {
  const stored = readJson<unknown>(CHAT_RECENT_KEY, []);
  const list = (Array.isArray(stored) ? stored.filter(isMessage) : []).filter((m) => m.id !== WELCOME_ID);
  // Consecutive identical assistant texts collapse.
  const out: ChatMessage[] = [];
  for (const m of list) {
    const prev = out[out.length - 1];
    if (prev && prev.role === "assistant" && m.role === "assistant" && prev.text === m.text) continue;
    out.push(m);
  }
  return out;
}

let messages: ChatMessage[] | null = null;
const listeners = new Set<(m: ChatMessage[]) => void>();
let seq = 0;

export function chatMessages(): ChatMessage[] {
  messages ??= load();
  return [{ id: WELCOME_ID, role: "assistant" as const, text: WELCOME_TEXT, time: "" }, ...messages];
}

function sessionId(): string {
  const stored = readText(CHAT_SESSION_KEY);
  if (stored) return stored;
  const id = createId();
  writeText(CHAT_SESSION_KEY, id);
  return id;
}

// The conversation also lives in the chat history of the other panels.
function syncSession(list: ChatMessage[]): void {
  const id = sessionId();
  const saved = list.map((m) => ({ id: m.id, role: m.role, content: m.text, time: m.time, ...(m.taskId ? { taskId: m.taskId } : {}) }));
  const r = ZemSession.save(id, { messages: saved, provider: "zem-studio", name: "Companion chat" });
  if (!r.ok) {
    console.warn("[Companion] The chat could not be saved to the history:", r.error);
    return;
  }
  try {
    window.dispatchEvent(new CustomEvent(CHAT_SYNCED_EVENT, { detail: { sessionId: id, messages: saved } }));
  } catch {
    // No window.
  }
}

function changed(): void {
  writeJson(CHAT_RECENT_KEY, (messages ?? []).slice(-KEEP));
  syncSession(messages ?? []);
  const all = chatMessages();
  listeners.forEach((l) => l(all));
}

export function subscribeChat(listener: (m: ChatMessage[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function addUserMessage(text: string, id = `u-${Date.now()}-${++seq}`): void {
  messages ??= load();
  messages = [...messages, { id, role: "user" as const, text, time: hhmm() }].slice(-KEEP * 2);
  changed();
}

// A reply is skipped when its task was answered or the same text is among
// the last four replies.
export function addAssistantMessage(text: string, taskId?: string, allowRepeat = false): boolean {
  messages ??= load();
  const replies = messages.filter((m) => m.role === "assistant");
  if (!allowRepeat && taskId && replies.some((m) => m.taskId === taskId)) return false;
  if (!allowRepeat && replies.slice(-4).some((m) => m.text === text)) return false;
  messages = [...messages, { id: `a-${Date.now()}-${++seq}`, role: "assistant" as const, text, time: hhmm(), ...(taskId ? { taskId } : {}) }].slice(-KEEP * 2);
  changed();
  return true;
}

export function recentHistory(): Array<{ role: "user" | "assistant"; text: string }> {
  return chatMessages()
    .filter((m) => m.id !== WELCOME_ID)
    .slice(-8)
    .map((m) => ({ role: m.role, text: m.text }));
}

export function resetChatForTests(): void {
  messages = null;
  listeners.clear();
}

// The prompt being written; the browser's hold gesture fills it as the
// user speaks.
let prompt = "";
const promptListeners = new Set<(text: string) => void>();

export function chatPrompt(): string {
  return prompt;
}

export function setChatPrompt(text: string): void {
  prompt = text;
  promptListeners.forEach((l) => l(text));
}

export function subscribeChatPrompt(listener: (text: string) => void): () => void {
  promptListeners.add(listener);
  return () => promptListeners.delete(listener);
}
