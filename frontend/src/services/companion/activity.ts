// The notch's notices: desktop notifications, companion replies and finished
// agent tasks, at most twenty, oldest dropped first. Bodies are shown as text;
// desktop notification bodies may carry markup, which is taken out here.
export interface Notice {
  id: string;
  app: string;
  title: string;
  body: string;
}

export const MAX_NOTICES = 20;
export const NOTICE_SHOW_MS = 5000;
export const ACTIVITY_POLL_MS = 2500;

// Notification markup is a small subset of HTML: drop the tags, decode the
// few entities it uses, never render it.
export function stripMarkup(text: unknown): string {
  if (typeof text !== "string") return "";
  return text
    .replace(/<[^>]*>/g, "")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;|&apos;/g, "'")
    .replace(/&amp;/g, "&")
    .trim();
}

const ACK = /^(?:listening|ready|i'?m listening|i am listening|ok(?:ay)?|vintunnanu|ready ga unnanu)[.!…\s]*$/i;
export function isBareAck(text: string): boolean {
  return ACK.test(text.trim());
}

export class NoticeQueue {
  private items: Notice[] = [];
  private seenIds = new Set<string>();
  private firstPoll = true;
  private counter = 0;

  list(): Notice[] {
    return [...this.items];
  }

  private push(n: Omit<Notice, "id"> & { id?: string }): boolean {
    const notice: Notice = { id: n.id ?? `n${Date.now().toString(36)}-${++this.counter}`, app: n.app, title: n.title, body: n.body };
    this.items = [...this.items, notice].slice(-MAX_NOTICES);
    return true;
  }

  // One poll of the desktop notifications: the first only learns which ids
  // exist, so old notifications do not flood the notch at start.
  addNotifications(raw: unknown): number {
    const list = Array.isArray(raw) ? raw : [];
    let added = 0;
    for (const r of list) {
      if (!r || typeof r !== "object") continue;
      const rec = r as Record<string, unknown>;
      const id = String(rec.id ?? "");
      if (!id || this.seenIds.has(id)) continue;
      this.seenIds.add(id);
      if (this.firstPoll) continue;
      this.push({ id: `os-${id}`, app: stripMarkup(rec.app ?? rec.appName ?? "Desktop"), title: stripMarkup(rec.title ?? rec.summary ?? ""), body: stripMarkup(rec.body ?? "") });
      added += 1;
    }
    this.firstPoll = false;
    return added;
  }

  addReply(text: unknown): boolean {
    const body = typeof text === "string" ? text.trim() : "";
    if (!body || isBareAck(body)) return false;
    if (this.items.some((n) => n.body === body)) return false;
    return this.push({ app: "Zemora", title: "Response received", body });
  }

  addAgentCompleted(detail: unknown): boolean {
    const d = (detail ?? {}) as { success?: boolean; summary?: unknown };
    return this.push({ app: "Zemora", title: d.success === false ? "Task failed" : "Task complete", body: typeof d.summary === "string" ? d.summary : "" });
  }

  remove(id: string): void {
    this.items = this.items.filter((n) => n.id !== id);
  }

  clear(): void {
    this.items = [];
  }
}
