// The suite gate "Pick your workspace": which suite's tabs the title bar
// shows. The shell stores the choice and opens the suite's default mode.
import { useEffect, useRef, useState } from "react";
import type { Suite } from "../../services/shell/modes";

const SUITE_CARDS: ReadonlyArray<{ suite: Suite; title: string; items: Array<[string, string]> }> = [
  {
    suite: "developer",
    title: "Developer Suite",
    items: [
      ["Code", "Monaco Editor & Git"],
      ["Engineer", "Autonomous AI Builder"],
      ["Rudo", "Visual Node Automation"],
      ["Agent", "Terminal Background Agent"],
    ],
  },
  {
    suite: "core",
    title: "Core & Creative Suite",
    items: [
      ["Core", "Multi-Project Command Center"],
      ["ZEZ IVOZERI", "AI Storyboard, Reels & Visual Studio"],
      ["Phonara", "Local Voice Engine & Companion"],
    ],
  },
];

// Shown until a suite was chosen. "Launch Workspace", a double click on a
// card, or Escape (which keeps the suite the shell is in) chooses.
export function SuiteGate({ current, onChoose }: { current: Suite; onChoose: (suite: Suite) => void }) {
  const [selected, setSelected] = useState<Suite>(current);
  const box = useRef<HTMLDivElement>(null);
  const chosen = useRef(false);
  const choose = (suite: Suite) => {
    if (chosen.current) return;
    chosen.current = true;
    onChoose(suite);
  };
  useEffect(() => {
    box.current?.querySelector<HTMLButtonElement>(`[data-suite='${current}']`)?.focus();
    // Escape anywhere closes the gate, whatever has the focus.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      choose(current);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="zem-overlay-backdrop zem-gate-backdrop">
      <div ref={box} className="zem-gate" role="dialog" aria-modal="true" aria-label="Pick your workspace">
        <h2>Pick your workspace</h2>
        <div className="zem-gate-choices" role="radiogroup" aria-label="Suites">
          {SUITE_CARDS.map((card) => (
            <button
              key={card.suite}
              type="button"
              role="radio"
              aria-checked={selected === card.suite}
              data-suite={card.suite}
              className="zem-gate-card"
              onClick={() => setSelected(card.suite)}
              onDoubleClick={() => choose(card.suite)}
            >
              <strong>{card.title}</strong>
              <ul>
                {card.items.map(([name, what]) => (
                  <li key={name}>
                    <span>{name}</span> <small>{what}</small>
                  </li>
                ))}
              </ul>
            </button>
          ))}
        </div>
        <p className="zem-gate-note">
          The top bar shows one suite&apos;s workspace tabs at a time to stay focused and clutter-free. You can effortlessly switch
          suites at any moment using the ⇆ toggle in the titlebar.
        </p>
        <p className="zem-gate-note" lang="te">
          దృష్టి చెదరకుండా ఉండేందుకు పై పట్టీ ఒకసారి ఒక సూట్ వర్క్‌స్పేస్ ట్యాబ్‌లను మాత్రమే చూపిస్తుంది. టైటిల్‌బార్‌లోని ⇆ టోగుల్‌తో ఎప్పుడైనా
          సూట్‌ను సులభంగా మార్చుకోవచ్చు.
        </p>
        <div className="zem-gate-foot">
          <small>Switchable via ⇆ titlebar toggle</small>
          <button type="button" className="zem-primary-btn" onClick={() => choose(selected)}>
            Launch Workspace
          </button>
        </div>
      </div>
    </div>
  );
}
