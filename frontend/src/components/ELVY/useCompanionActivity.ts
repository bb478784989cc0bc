// The notch's live activity: the desktop's media session, its notifications
// and the companion's own replies and finished tasks, polled every 2.5 s.
import { useCallback, useEffect, useRef, useState } from "react";
import { listenElvyEvent } from "../../lib/bus";
import { systemWidgets } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { ACTIVITY_POLL_MS, NoticeQueue, stripMarkup, type Notice } from "../../services/companion/activity";
import { ACTIVITY_EVENT } from "../../services/companion/stop";

export interface MediaSession {
  available: boolean;
  sourceAppId?: string;
  title?: string;
  artist?: string;
  artwork?: string | null;
  playing?: boolean;
  playPause?: boolean;
  next?: boolean;
  previous?: boolean;
}

export interface CompanionActivity {
  media: MediaSession | null;
  notificationStatus: string;
  notices: Notice[];
  dismiss: (id: string) => void;
  clear: () => void;
  refreshMedia: () => Promise<void>;
}

export function useCompanionActivity(enabled = true): CompanionActivity {
  const queue = useRef(new NoticeQueue());
  const [notices, setNotices] = useState<Notice[]>([]);
  const [media, setMedia] = useState<MediaSession | null>(null);
  const [notificationStatus, setStatus] = useState(isDesktop ? "unknown" : "unavailable");
  const sync = useCallback(() => setNotices(queue.current.list()), []);

  const refreshMedia = useCallback(async () => {
    if (!isDesktop) return;
    try {
      const m = (await systemWidgets.mediaGet()) as MediaSession | null;
      setMedia(
        m && m.available
          ? { ...m, title: stripMarkup(m.title ?? ""), artist: stripMarkup(m.artist ?? ""), sourceAppId: stripMarkup(m.sourceAppId ?? "") }
          : null,
      );
    } catch {
      setMedia(null);
    }
  }, []);

  useEffect(() => {
    if (!enabled) return;
    let stopped = false;
    const poll = async () => {
      if (stopped || !isDesktop) return;
      await refreshMedia();
      try {
        const r = (await systemWidgets.notificationsGet()) as { status?: string; notifications?: unknown } | null;
        if (stopped) return;
        setStatus(String(r?.status ?? "unknown"));
        if (queue.current.addNotifications(r?.notifications ?? [])) sync();
      } catch {
        setStatus("unavailable");
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), ACTIVITY_POLL_MS);
    const offs = [
      listenElvyEvent<{ text?: unknown; reply?: unknown }>("elvy:reply", (d) => {
        if (queue.current.addReply(d?.text ?? d?.reply)) sync();
      }),
      listenElvyEvent("zemra:agent-completed", (d) => {
        queue.current.addAgentCompleted(d);
        sync();
      }),
      listenElvyEvent("zemra:clear-all-alerts", () => {
        queue.current.clear();
        sync();
      }),
    ];
    return () => {
      stopped = true;
      clearInterval(timer);
      offs.forEach((o) => o());
    };
  }, [enabled, refreshMedia, sync]);

  return {
    media,
    notificationStatus,
    notices,
    dismiss: (id) => {
      queue.current.remove(id);
      sync();
    },
    clear: () => {
      queue.current.clear();
      sync();
    },
    refreshMedia,
  };
}

// Whether the companion's voice is speaking right now, in any window: from
// the speech's own start and end, never from a state someone announced.
export function useSpeaking(): boolean {
  const [speaking, setSpeaking] = useState(false);
  useEffect(() => {
    const offs = [listenElvyEvent("elvy:tts:start", () => setSpeaking(true)), listenElvyEvent("elvy:tts:end", () => setSpeaking(false))];
    return () => offs.forEach((o) => o());
  }, []);
  return speaking;
}

// The status line: speech, else the companion's running actions, else
// nothing at all.
export function useCompanionStatus(): string {
  const speaking = useSpeaking();
  const [running, setRunning] = useState<string[]>([]);
  useEffect(
    () =>
      listenElvyEvent<{ running?: unknown }>(ACTIVITY_EVENT, (d) => setRunning(Array.isArray(d?.running) ? d.running.map(String) : [])),
    [],
  );
  if (speaking) return "Speaking…";
  return running.length ? `Working on: ${running.join(", ")}` : "";
}
