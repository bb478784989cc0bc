// The generation history. Its media and prompts come from providers: a
// source loads only from a blob:, an image data address, our own origin
// or a local engine; a link opens only http(s); prompts are plain text.
// Video and audio play from blob: addresses, revoked when the entry goes.
import { useEffect, useState } from "react";
import {
  CREATIVE_HISTORY_EVENT,
  CREATIVE_HISTORY_KEY,
  deleteHistoryEntry,
  filterHistory,
  historyLink,
  historyMediaSrc,
  listHistory,
  type HistoryEntry,
  type HistoryType,
} from "../../services/creative/creativeHistory";
import { LoadedMedia } from "./studioParts";

const FILTERS: ReadonlyArray<"all" | HistoryType> = ["all", "image", "video", "audio", "lipsync"];

function PlayableMedia({ entry, src }: { entry: HistoryEntry; src: string }) {
  return <LoadedMedia src={src} kind={entry.type === "audio" ? "audio" : "video"} label={entry.prompt || entry.type} />;
}

function Media({ entry }: { entry: HistoryEntry }) {
  const src = historyMediaSrc(entry);
  const link = historyLink(entry);
  if (src && entry.type === "image") return <img src={src} alt="" loading="lazy" />;
  if (src) return <PlayableMedia entry={entry} src={src} />;
  if (link)
    return (
      <a href={link} target="_blank" rel="noopener noreferrer">
        Open media
      </a>
    );
  return <p className="zem-cc-detail">No media to show.</p>;
}

export function HistoryTab() {
  const [entries, setEntries] = useState<HistoryEntry[]>(listHistory);
  const [filter, setFilter] = useState<"all" | HistoryType>("all");
  const [message, setMessage] = useState("");
  useEffect(() => {
    const reread = () => setEntries(listHistory());
    const onStorage = (e: StorageEvent) => (e.key === CREATIVE_HISTORY_KEY || e.key === null) && reread();
    window.addEventListener(CREATIVE_HISTORY_EVENT, reread);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(CREATIVE_HISTORY_EVENT, reread);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
  const shown = filterHistory(entries, filter);
  return (
    <div>
      <div className="zem-cc-row" role="group" aria-label="History filter">
        {FILTERS.map((f) => (
          <button key={f} type="button" aria-pressed={f === filter} onClick={() => setFilter(f)}>
            {f}
          </button>
        ))}
        <span>{entries.length} Generations Saved</span>
      </div>
      {message && <p role="status">{message}</p>}
      <div className="zem-cc-cards">
        {shown.map((e) => (
          <article key={e.id} className="zem-cc-card" data-history-id={e.id}>
            <Media entry={e} />
            <p data-history-prompt>{e.prompt}</p>
            <small>{e.model}</small>
            <div className="zem-cc-row">
              <button
                type="button"
                onClick={() =>
                  void navigator.clipboard
                    ?.writeText(e.prompt)
                    .then(() => setMessage("Prompt copied."))
                    .catch(() => setMessage("The prompt could not be copied."))
                }
              >
                Copy prompt
              </button>
              <button
                type="button"
                onClick={() => {
                  const r = deleteHistoryEntry(e.id);
                  if (!r.ok) setMessage(r.error);
                  else setEntries(listHistory());
                }}
              >
                Delete entry
              </button>
            </div>
          </article>
        ))}
      </div>
      {shown.length === 0 && <p className="zem-cc-note">No generations saved yet.</p>}
    </div>
  );
}
