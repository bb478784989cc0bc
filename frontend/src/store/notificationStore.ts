// In-app notifications (the bell) and the transient toasts that raise them.
// Texts pass through the secret filter first: a key or token pasted into a
// message never reaches the list.
import { create } from "zustand";
import { redactSecrets } from "../lib/redact";
import { playBeep } from "../lib/beep";
import { writeText } from "../lib/storage";

export type NoticeType = "info" | "success" | "warn" | "error";

export interface NoticeMeta {
  actionLabel?: string;
  actionUrl?: string;
  dedupeKey?: string;
  dismissStorageKey?: string;
}

export interface Notice {
  id: number;
  title: string;
  body: string;
  type: NoticeType;
  actionLabel: string;
  actionUrl: string;
  dedupeKey: string;
  dismissStorageKey: string;
  timestamp: string;
  date: string;
  read: boolean;
}

export interface Toast {
  id: number;
  title: string;
  message: string;
  type: NoticeType;
  until: number;
}

interface NotificationState {
  items: Notice[];
  unread: number;
  toasts: Toast[];
  add(title: string, body?: string, type?: NoticeType, sound?: boolean, meta?: NoticeMeta): Notice;
  notify(title: string, body?: string, type?: NoticeType, dedupeKey?: string): void;
  toast(message: string, type?: NoticeType | "ok", title?: string, ms?: number): void;
  dismissToast(id: number): void;
  markAllRead(): void;
  clearAll(): void;
  remove(id: number): void;
}

export const MAX_NOTIFICATIONS = 200;
let nextId = 1;

const TYPES: readonly NoticeType[] = ["info", "success", "warn", "error"];

function dismiss(items: Notice[]): void {
  for (const n of items) if (n.dismissStorageKey) writeText(n.dismissStorageKey, "1");
}

export const useNotifications = create<NotificationState>((set, get) => ({
  items: [],
  unread: 0,
  toasts: [],
  add(title, body = "", type = "info", sound = true, meta = {}) {
    const { items, unread } = get();
    const dedupeKey = meta.dedupeKey ?? "";
    const duplicateUnread = !!dedupeKey && items.some((n) => n.dedupeKey === dedupeKey && !n.read);
    const rest = dedupeKey ? items.filter((n) => n.dedupeKey !== dedupeKey) : items;
    const now = new Date();
    const item: Notice = {
      id: nextId++,
      title: redactSecrets(String(title ?? "")),
      body: redactSecrets(String(body ?? "")),
      type: TYPES.includes(type) ? type : "info",
      actionLabel: meta.actionLabel ?? "",
      actionUrl: meta.actionUrl ?? "",
      dedupeKey,
      dismissStorageKey: meta.dismissStorageKey ?? "",
      timestamp: now.toISOString(),
      date: now.toLocaleDateString("en-IN", { day: "numeric", month: "short", year: "numeric" }),
      read: false,
    };
    set({
      items: [item, ...rest].slice(0, MAX_NOTIFICATIONS),
      unread: Math.min(MAX_NOTIFICATIONS, unread + (duplicateUnread ? 0 : 1)),
    });
    if (sound) playBeep();
    return item;
  },
  notify(title, body = "", type = "info", dedupeKey = "") {
    get().add(title, body, type, false, { dedupeKey });
  },
  toast(message, type = "info", title, ms = 4500) {
    const kind: NoticeType = type === "ok" ? "success" : type;
    const heading = redactSecrets(title || (kind === "error" ? "Action failed" : "Zemora Code"));
    const text = redactSecrets(message);
    get().notify(heading, text, kind, `${heading}|${text}`);
    const toast: Toast = { id: nextId++, title: heading, message: text, type: kind, until: Date.now() + ms };
    set((s) => ({ toasts: [...s.toasts.filter((t) => !(t.title === heading && t.message === text)), toast].slice(-4) }));
    setTimeout(() => get().dismissToast(toast.id), ms);
  },
  dismissToast(id) {
    set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  },
  markAllRead() {
    set((s) => ({ items: s.items.map((n) => ({ ...n, read: true })), unread: 0 }));
  },
  clearAll() {
    dismiss(get().items);
    set({ items: [], unread: 0 });
  },
  remove(id) {
    const gone = get().items.find((n) => n.id === id);
    if (gone) dismiss([gone]);
    set((s) => ({
      items: s.items.filter((n) => n.id !== id),
      unread: gone && !gone.read ? Math.max(0, s.unread - 1) : s.unread,
    }));
  },
}));

// Adds a notification to the bell (with a beep unless `sound` is false).
export function zemNotify(title: string, body = "", type: NoticeType = "info", sound = true, meta: NoticeMeta = {}): Notice {
  return useNotifications.getState().add(title, body, type, sound, meta);
}

export function toast(message: string, type: NoticeType | "ok" = "info", title?: string, ms?: number): void {
  useNotifications.getState().toast(message, type, title, ms);
}
