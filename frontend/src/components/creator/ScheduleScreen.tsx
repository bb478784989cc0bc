// The scheduled Instagram posts: add a finished reel at a time, see each
// post's state as the app's scheduler publishes it (it runs in the native
// core, also while the window is in the tray), cancel one, or send a
// failed one again.
import { useCallback, useEffect, useMemo, useState } from "react";
import { listen } from "../../lib/events";
import { errorText } from "../../lib/invoke";
import { isDesktop } from "../../lib/runMode";
import { openExternal } from "../../lib/windowControls";
import { CREATIVE_HISTORY_EVENT, listHistory } from "../../services/creative/creativeHistory";
import {
  cancelScheduledPost,
  CONNECTIONS_TAB,
  listScheduledPosts,
  localInputValue,
  NotConnectedError,
  parseLocalInput,
  renderedReels,
  retryScheduledPost,
  SCHEDULE_EVENTS,
  scheduledOutcome,
  scheduleInstagramReel,
  type ScheduledView,
} from "../../services/publishing";
import { useShell } from "../../store/shellStore";

const fileName = (path: string) => path.split("/").pop() || path;

export function ScheduleScreen({ initialPath }: { initialPath?: string }) {
  const [posts, setPosts] = useState<ScheduledView[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<{ text: string; connect: boolean } | null>(null);
  const [history, setHistory] = useState(listHistory);
  const reels = useMemo(() => renderedReels(history), [history]);
  const [path, setPath] = useState(initialPath ?? "");
  const [caption, setCaption] = useState("");
  const [when, setWhen] = useState(() => localInputValue(Date.now() + 60 * 60_000));
  const [busy, setBusy] = useState(false);
  const [live, setLive] = useState<string | null>(null);
  const openProfile = useShell((s) => s.openProfile);

  const reload = useCallback(async () => {
    try {
      setPosts(await listScheduledPosts());
      setLoadError(null);
    } catch (e) {
      setLoadError(errorText(e));
    }
  }, []);

  useEffect(() => {
    if (!path && reels[0]) setPath(reels[0].path);
  }, [path, reels]);

  useEffect(() => {
    const onHistory = () => setHistory(listHistory());
    window.addEventListener(CREATIVE_HISTORY_EVENT, onHistory);
    return () => window.removeEventListener(CREATIVE_HISTORY_EVENT, onHistory);
  }, []);

  // The list as stored when the screen opens (the scheduler may have
  // published while it was closed), then live from the scheduler's events.
  useEffect(() => {
    if (!isDesktop) return;
    void reload();
    const stops: Array<() => void> = [];
    let gone = false;
    const keep = (p: Promise<() => void>) =>
      void p.then(
        (stop) => (gone ? stop() : stops.push(stop)),
        (e) => setLoadError(errorText(e)),
      );
    keep(
      listen(SCHEDULE_EVENTS.fired, () => {
        setLive(null);
        void reload();
      }),
    );
    keep(
      listen<{ stage?: string }>(SCHEDULE_EVENTS.progress, (e) => {
        setLive(typeof e.payload?.stage === "string" ? e.payload.stage : null);
        void reload();
      }),
    );
    const onFocus = () => void reload();
    window.addEventListener("focus", onFocus);
    return () => {
      gone = true;
      stops.forEach((s) => s());
      window.removeEventListener("focus", onFocus);
    };
  }, [reload]);

  async function act(what: () => Promise<unknown>) {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await what();
      await reload();
    } catch (e) {
      setError({ text: errorText(e), connect: e instanceof NotConnectedError });
    } finally {
      setBusy(false);
    }
  }

  function add() {
    const at = parseLocalInput(when);
    if (!path.trim()) return setError({ text: "Pick a finished reel to schedule.", connect: false });
    if (!Number.isFinite(at)) return setError({ text: "Pick a date and time for the post.", connect: false });
    void act(() => scheduleInstagramReel({ videoPath: path.trim(), caption, at }));
  }

  if (!isDesktop)
    return (
      <section className="zem-creator" aria-label="Scheduled posts">
        <h2>Scheduled posts</h2>
        <p className="zem-creator-note">Scheduling posts needs the desktop app: its scheduler publishes them, also while the window is in the tray.</p>
      </section>
    );

  return (
    <section className="zem-creator" aria-label="Scheduled posts">
      <h2>Scheduled posts</h2>
      <p className="zem-creator-note">Instagram posts go out at their time while Zemora runs, also from the tray. Posts whose time passed while it was closed go out when it starts.</p>
      <form
        className="zem-creator-row"
        aria-label="Schedule a post"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <label>
          Reel{" "}
          <select aria-label="Reel to schedule" value={path} onChange={(e) => setPath(e.target.value)} disabled={busy}>
            {!reels.some((r) => r.path === path) && <option value={path}>{path ? fileName(path) : "No finished reel yet"}</option>}
            {reels.map((r) => (
              <option key={r.path} value={r.path}>
                {fileName(r.path)} — {r.topic}
              </option>
            ))}
          </select>
        </label>
        <label>
          Caption <input aria-label="Scheduled caption" value={caption} onChange={(e) => setCaption(e.target.value)} disabled={busy} />
        </label>
        <label>
          At <input aria-label="Post time" type="datetime-local" value={when} onChange={(e) => setWhen(e.target.value)} disabled={busy} />
        </label>
        <button type="submit" disabled={busy}>
          Add to schedule
        </button>
      </form>
      {error && (
        <p className="zem-creator-error" role="alert">
          {error.text}{" "}
          {error.connect && (
            <button type="button" onClick={() => openProfile(CONNECTIONS_TAB)}>
              Open Connected Services
            </button>
          )}
        </p>
      )}
      {loadError && (
        <p className="zem-creator-error" role="alert">
          The schedule could not be read: {loadError}
        </p>
      )}
      {live && <p className="zem-creator-note">The scheduler is publishing a post ({live})…</p>}
      {posts?.length === 0 && <p className="zem-creator-note">No posts are scheduled.</p>}
      <table aria-label="Scheduled posts list" style={{ width: "100%" }}>
        <tbody>
          {(posts ?? []).map((p) => {
            const outcome = scheduledOutcome(p);
            return (
              <tr key={p.id} data-post-id={p.id} data-status={p.status}>
                <td>{new Date(p.scheduledAtMs).toLocaleString()}</td>
                <td title={p.videoPath}>{fileName(p.videoPath)}</td>
                <td>{p.caption}</td>
                <td data-testid="post-outcome">
                  {outcome.text}
                  {outcome.link && (
                    <>
                      {" "}
                      <a
                        href={outcome.link}
                        onClick={(e) => {
                          e.preventDefault();
                          openExternal(outcome.link);
                        }}
                      >
                        {outcome.link}
                      </a>
                    </>
                  )}
                </td>
                <td>
                  {p.status === "error" && (
                    <button type="button" onClick={() => void act(() => retryScheduledPost(p))} disabled={busy}>
                      Retry
                    </button>
                  )}
                  <button type="button" onClick={() => void act(() => cancelScheduledPost(p.id))} disabled={busy} aria-label={`Cancel ${fileName(p.videoPath)} at ${new Date(p.scheduledAtMs).toLocaleString()}`}>
                    {p.status === "pending" ? "Cancel" : "Remove"}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}
