// The panel's own earlier conversations (none of the command-line tools'),
// in the active project, filtered by what the user types.
import type { Conversation } from "../session/conversations";

export const MAX_HITS = 10;

export function searchSessions(list: readonly Conversation[], query: string, project: string): Conversation[] {
  const q = query.trim().toLowerCase();
  const root = project.replace(/\/+$/, "");
  return list
    .filter((c) => !c.provider && !c.archived && (!root || c.projectPath.replace(/\/+$/, "") === root))
    .filter((c) => !q || c.preview.toLowerCase().includes(q) || c.messages.some((m) => String(m.content ?? "").toLowerCase().includes(q)))
    .sort((a, b) => b.ts - a.ts)
    .slice(0, MAX_HITS);
}

export function sessionRow(c: Conversation): { tag: string; preview: string; date: string; count: string } {
  return { tag: `[${c.provider ?? "chat"}]`, preview: c.preview || c.name, date: new Date(c.ts).toLocaleDateString(), count: `${c.messageCount} messages` };
}
