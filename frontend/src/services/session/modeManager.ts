// The chat / agent / engineer switch of the AI panel, and the guess of
// which one a message wants.
import { readText, writeText } from "../../lib/storage";

export type ChatMode = "chat" | "agent" | "engineer";
export const CHAT_MODE_KEY = "zem_ai_mode";
export const CHAT_MODE_EVENT = "zem:mode_changed";
const LABELS: Record<ChatMode, string> = { chat: "Chat", agent: "Agent", engineer: "Engineer" };
const isMode = (m: unknown): m is ChatMode => m === "chat" || m === "agent" || m === "engineer";

// "engineer mode", "build me" and "scaffold" say it on their own; "create
// a full", "build a complete" and "generate the full" need the app,
// project or system they are about.
const ENGINEER_ALONE = /^(?:engineer mode|build me|scaffold)\b/;
const ENGINEER_WHOLE = /^(?:create\s+(?:(?:a|an|the)\s+)?full|build\s+(?:(?:a|an|the)\s+)?complete|generate\s+(?:(?:a|the)\s+)?full)\b.*\b(?:app|project|system)\b/;
const EDIT_OBJECT =
  /\b(?:edit|modify|update|fix|refactor|add to|change|delete|rename|move|create|make|generate|add)\b.*\b(?:files?|folders?|director(?:y|ies)|function|class|component|code)\b/;
const READ_OBJECT = /\b(?:read|open|show me|display)\s+(?:the\s+)?(?:file|code|content of)\b/;
const ACTION = /\b(?:run|execute|test|install|npm|pip)\b/;

export function modeLabel(mode: ChatMode): string {
  return LABELS[mode];
}

export function detectFromMessage(text: string, current: ChatMode = modeManager.current()): ChatMode {
  const t = String(text ?? "").trim().toLowerCase();
  if (ENGINEER_ALONE.test(t) || ENGINEER_WHOLE.test(t)) return "engineer";
  if (EDIT_OBJECT.test(t) || READ_OBJECT.test(t) || ACTION.test(t)) return "agent";
  return current;
}

export const modeManager = {
  current(): ChatMode {
    const stored = readText(CHAT_MODE_KEY);
    return isMode(stored) ? stored : "chat";
  },
  // An unknown mode is ignored; a failed store is reported.
  set(mode: string): { ok: boolean; error?: string } {
    if (!isMode(mode)) return { ok: true };
    const stored = writeText(CHAT_MODE_KEY, mode);
    if (!stored.ok) return { ok: false, error: stored.error };
    try {
      window.dispatchEvent(new CustomEvent(CHAT_MODE_EVENT, { detail: { mode } }));
    } catch {
      // No window.
    }
    return { ok: true };
  },
  detectFromMessage: (text: string) => detectFromMessage(text),
  getLabel(): string {
    return modeLabel(modeManager.current());
  },
};
