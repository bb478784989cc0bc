// Publishing one finished render: where to (Instagram reel or post,
// Facebook Page, YouTube), the words and the cover, the stages as the
// service goes through them, and the post's link once the service named it.
// An Instagram post can be scheduled from here too.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../lib/invoke";
import { openExternal } from "../../lib/windowControls";
import {
  CONNECTIONS_TAB,
  defaultPublishText,
  localInputValue,
  NotConnectedError,
  openableLink,
  parseLocalInput,
  publishFinishedRender,
  PUBLISH_TARGETS,
  scheduleInstagramReel,
  serviceOf,
  stageText,
  type PublishedPost,
  type PublishTarget,
} from "../../services/publishing";
import { useShell } from "../../store/shellStore";

const PLATFORM_NAMES: Record<string, string> = { instagram: "Instagram", facebook: "Facebook", youtube: "YouTube" };

export function PublishDialog({ videoPath, topic, onClose, onOpenSchedule }: { videoPath: string; topic: string; onClose: () => void; onOpenSchedule?: () => void }) {
  const start = useMemo(() => defaultPublishText(topic), [topic]);
  const [target, setTarget] = useState<PublishTarget>("instagram-reel");
  const [caption, setCaption] = useState(start.caption);
  const [title, setTitle] = useState(start.title);
  const [description, setDescription] = useState(start.description);
  const [coverMs, setCoverMs] = useState(1500);
  const [privacy, setPrivacy] = useState<"public" | "unlisted" | "private">("public");
  const [busy, setBusy] = useState(false);
  const [stages, setStages] = useState<string[]>([]);
  const [post, setPost] = useState<PublishedPost | null>(null);
  const [error, setError] = useState<{ text: string; connect: boolean } | null>(null);
  const [when, setWhen] = useState(() => localInputValue(Date.now() + 60 * 60_000));
  const [scheduled, setScheduled] = useState<string | null>(null);
  const openProfile = useShell((s) => s.openProfile);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const service = serviceOf(target);

  function failed(e: unknown) {
    if (!alive.current) return;
    setError({ text: errorText(e), connect: e instanceof NotConnectedError });
  }

  async function publish() {
    if (busy) return;
    setBusy(true);
    setStages([]);
    setPost(null);
    setError(null);
    setScheduled(null);
    try {
      const done = await publishFinishedRender(
        { target, videoPath, caption, title, description, tags: start.tags, coverMs, privacy },
        (stage) => alive.current && setStages((list) => (list[list.length - 1] === stage ? list : [...list, stage])),
      );
      if (alive.current) setPost(done);
    } catch (e) {
      failed(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  }

  async function schedule() {
    if (busy) return;
    const at = parseLocalInput(when);
    if (!Number.isFinite(at)) {
      setError({ text: "Pick a date and time for the post.", connect: false });
      return;
    }
    setBusy(true);
    setError(null);
    setPost(null);
    setScheduled(null);
    try {
      await scheduleInstagramReel({ videoPath, caption, at });
      if (alive.current) setScheduled(new Date(at).toLocaleString());
    } catch (e) {
      failed(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  }

  const link = post ? openableLink(post.url) : "";
  return (
    <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <section className="zem-palette zem-publish" role="dialog" aria-label="Publish reel" style={{ padding: 12, display: "grid", gap: 8, width: 560, maxWidth: "95vw" }}>
        <h2 style={{ margin: 0 }}>Publish this reel</h2>
        <p className="zem-creator-note">{videoPath}</p>
        <label className="zem-creator-field">
          <span>Publish to</span>
          <select aria-label="Publish to" value={target} onChange={(e) => setTarget(e.target.value as PublishTarget)} disabled={busy}>
            {PUBLISH_TARGETS.map((t) => (
              <option key={t.id} value={t.id}>
                {t.label}
              </option>
            ))}
          </select>
        </label>
        {service === "instagram" ? (
          <>
            <label className="zem-creator-field">
              <span>Caption</span>
              <textarea aria-label="Caption" rows={4} value={caption} onChange={(e) => setCaption(e.target.value)} disabled={busy} />
            </label>
            <label className="zem-creator-field">
              <span>Cover frame (milliseconds into the video)</span>
              <input aria-label="Cover frame" type="number" min={0} step={100} value={coverMs} onChange={(e) => setCoverMs(Math.max(0, Number(e.target.value) || 0))} disabled={busy} />
            </label>
          </>
        ) : (
          <>
            <label className="zem-creator-field">
              <span>Title</span>
              <input aria-label="Title" value={title} onChange={(e) => setTitle(e.target.value)} disabled={busy} />
            </label>
            <label className="zem-creator-field">
              <span>Description</span>
              <textarea aria-label="Description" rows={4} value={description} onChange={(e) => setDescription(e.target.value)} disabled={busy} />
            </label>
            {service === "youtube" && (
              <label className="zem-creator-field">
                <span>Privacy</span>
                <select aria-label="Privacy" value={privacy} onChange={(e) => setPrivacy(e.target.value as typeof privacy)} disabled={busy}>
                  <option value="public">Public</option>
                  <option value="unlisted">Unlisted</option>
                  <option value="private">Private</option>
                </select>
              </label>
            )}
          </>
        )}
        <div className="zem-creator-row">
          <button type="button" onClick={() => void publish()} disabled={busy}>
            Publish now
          </button>
          <button type="button" onClick={onClose} disabled={busy}>
            Close
          </button>
        </div>
        {service === "instagram" && (
          <div className="zem-creator-row">
            <label>
              Or schedule for{" "}
              <input aria-label="Schedule time" type="datetime-local" value={when} onChange={(e) => setWhen(e.target.value)} disabled={busy} />
            </label>
            <button type="button" onClick={() => void schedule()} disabled={busy}>
              Schedule post
            </button>
          </div>
        )}
        <ol aria-label="Publish progress" aria-live="polite">
          {stages.map((s, i) => (
            <li key={`${i}-${s}`} data-stage={s} aria-current={busy && i === stages.length - 1 ? "step" : undefined}>
              {stageText(s, service)}
              {!busy || i < stages.length - 1 ? " ✓" : ""}
            </li>
          ))}
        </ol>
        {post && (
          <p data-testid="publish-result">
            Published to {PLATFORM_NAMES[post.platform] ?? post.platform}.{" "}
            {link ? (
              <>
                <a
                  href={link}
                  onClick={(e) => {
                    e.preventDefault();
                    openExternal(link);
                  }}
                >
                  {link}
                </a>
              </>
            ) : (
              <span>Media id {post.id}</span>
            )}
          </p>
        )}
        {scheduled && (
          <p data-testid="schedule-result">
            Scheduled for {scheduled}. The app publishes it then, also from the tray.{" "}
            {onOpenSchedule && (
              <button type="button" onClick={onOpenSchedule}>
                See scheduled posts
              </button>
            )}
          </p>
        )}
        {error && (
          <p className="zem-creator-error" role="alert">
            {error.text}{" "}
            {error.connect && (
              <button
                type="button"
                onClick={() => {
                  onClose();
                  openProfile(CONNECTIONS_TAB);
                }}
              >
                Open Connected Services
              </button>
            )}
          </p>
        )}
      </section>
    </div>
  );
}
