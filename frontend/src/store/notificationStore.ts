// In-app notifications (the bell) and the transient toasts that raise them.
import { create } from "zustand";

export type NoticeType = "info" | "success" | "warn" | "error";

export interface Notice {
  id: number;
  title: string;
  body: string;
  type: NoticeType;
  dedupeKey: string;
  timestamp: string;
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
  notify(title: string, body?: string, type?: NoticeType, dedupeKey?: string): void;
  toast(message: string, type?: NoticeType | "ok", title?: string, ms?: number): void;
  dismissToast(id: number): void;
  markAllRead(): void;
  clearAll(): void;
  remove(id: number): void;
}

const MAX = 200;
let nextId = 1;

export const useNotifications = create<NotificationState>((set, get) => ({
  items: [],
  unread: 0,
  toasts: [],
  notify(title, body = "", type = "info", dedupeKey = "") {
    const { items, unread } = get();
    const duplicateUnread = !!dedupeKey && items.some((n) => n.dedupeKey === dedupeKey && !n.read);
    const rest = dedupeKey ? items.filter((n) => n.dedupeKey !== dedupeKey) : items;
    const item: Notice = { id: nextId++, title, body, type, dedupeKey, timestamp: new Date().toISOString(), read: false };
    set({ items: [item, ...rest].slice(0, MAX), unread: Math.min(MAX, unread + (duplicateUnread ? 0 : 1)) });
  },
  toast(message, type = "info", title, ms = 4500) {
    const kind: NoticeType = type === "ok" ? "success" : type;
    const heading = title || (kind === "error" ? "Action failed" : "Zemora Code");
    get().notify(heading, message, kind, `${heading}|${message}`);
    const toast: Toast = { id: nextId++, title: heading, message, type: kind, until: Date.now() + ms };
    set((s) => ({ toasts: [...s.toasts.filter((t) => !(t.title === heading && t.message === message)), toast].slice(-4) }));
    setTimeout(() => get().dismissToast(toast.id), ms);
  },
  dismissToast(id) {
    set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  },
  markAllRead() {
    set((s) => ({ items: s.items.map((n) => ({ ...n, read: true })), unread: 0 }));
  },
  clearAll() {
    set({ items: [], unread: 0 });
  },
  remove(id) {
    set((s) => {
      const gone = s.items.find((n) => n.id === id);
      return { items: s.items.filter((n) => n.id !== id), unread: gone && !gone.read ? Math.max(0, s.unread - 1) : s.unread };
    });
  },
}));

export function toast(message: string, type: NoticeType | "ok" = "info", title?: string, ms?: number): void {
  useNotifications.getState().toast(message, type, title, ms);
}
