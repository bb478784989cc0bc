// What the companion offers on its overview: take one (its words go to the
// chat), edit it first, or dismiss it for good.
import { useState } from "react";
import { keepDismissed, readDismissed } from "../../services/companion/layout";
import { coucouSound } from "../../services/companion/sounds";
import { openSuggestions, type Suggestion } from "../../services/companion/suggestions";

export function SuggestionsCard({ onAccept, onEdit }: { onAccept: (s: Suggestion) => void; onEdit: (s: Suggestion) => void }) {
  const [dismissed, setDismissed] = useState(() => readDismissed());
  const [note, setNote] = useState("");
  const shown = openSuggestions(dismissed);
  const dismiss = (s: Suggestion) => {
    const r = keepDismissed(s.id);
    setDismissed(r.dismissed);
    setNote(r.result.ok ? "" : `Dismissed for now; it may come back after a restart: ${r.result.error}`);
    coucouSound.play("close");
  };
  // Taking one sends it, editing puts it in the chat's box first.
  const actions: ReadonlyArray<[label: string, name: string, sound: string, act: (s: Suggestion) => void]> = [
    ["Do it", "Do it", "send", onAccept],
    ["Edit", "Edit first", "blip", onEdit],
  ];
  if (!shown.length && !note) return null;
  return (
    <section className="elvy-tile" data-suggestions aria-label="Suggestions" style={{ marginBottom: 10 }}>
      <h4>Suggestions</h4>
      {shown.map((s) => (
        <div key={s.id} className="elvy-row" data-suggestion={s.id} style={{ marginBottom: 4 }}>
          <span style={{ flex: 1 }}>{s.title}</span>
          {actions.map(([label, name, sound, act]) => (
            <button
              key={label}
              type="button"
              className="elvy-btn"
              aria-label={`${name}: ${s.title}`}
              onClick={() => {
                coucouSound.play(sound);
                act(s);
              }}
            >
              {label}
            </button>
          ))}
          <button type="button" className="elvy-btn" aria-label={`Dismiss: ${s.title}`} onClick={() => dismiss(s)}>
            ×
          </button>
        </div>
      ))}
      {note && <p role="status">{note}</p>}
    </section>
  );
}
