// The shell's in-page question: a modal that keeps the focus until it is
// answered, so no key reaches the editor behind it.
import { useEffect, useRef } from "react";
import { cancelChoice, usePrompt } from "../../store/promptStore";

export function PromptDialog() {
  const current = usePrompt((s) => s.current);
  const answer = usePrompt((s) => s.answer);
  const box = useRef<HTMLDivElement>(null);
  const before = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!current) {
      // Answered: the focus goes back where it was (the editor, usually).
      const el = before.current;
      before.current = null;
      if (el && document.contains(el)) el.focus();
      return;
    }
    if (!before.current && !box.current?.contains(document.activeElement)) before.current = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLButtonElement>("button[data-primary='true']") ?? box.current?.querySelector("button");
    first?.focus();
  }, [current]);
  if (!current) return null;
  const cancel = cancelChoice(current);
  return (
    <div
      className="zem-overlay-backdrop zem-prompt-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && answer(cancel)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") {
          e.preventDefault();
          answer(cancel);
          return;
        }
        if (e.key === "Tab") {
          // The focus stays among the dialog's buttons.
          const buttons = [...(box.current?.querySelectorAll("button") ?? [])];
          const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
          const next = buttons[(i + (e.shiftKey ? -1 : 1) + buttons.length) % buttons.length];
          e.preventDefault();
          next?.focus();
        }
      }}
    >
      <div ref={box} className="zem-prompt" role="alertdialog" aria-modal="true" aria-label={current.title}>
        <h2>{current.title}</h2>
        <p>{current.message}</p>
        <div className="zem-prompt-buttons">
          {current.choices.map((c) => (
            <button
              key={c.id}
              type="button"
              data-primary={c.primary ? "true" : undefined}
              className={c.primary ? "zem-primary-btn" : "zem-secondary-btn"}
              onClick={() => answer(c.id)}
            >
              {c.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
