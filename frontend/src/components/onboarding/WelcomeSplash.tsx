// The short splash per version: the mark, the name and the version in
// stages; it closes by itself, or at once on a key or a click.
import { useEffect, useRef, useState } from "react";
import { isSkipKey, splashDuration, splashStage, SPLASH_STAGES_MS } from "../../services/onboarding/welcome";

export function prefersReducedMotion(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

export function WelcomeSplash({ version, onClose }: { version: string; onClose: () => void }) {
  const reduced = useRef(prefersReducedMotion()).current;
  const [stage, setStage] = useState(() => splashStage(0, reduced));
  const closed = useRef(false);
  const close = useRef(() => {});
  close.current = () => {
    if (closed.current) return;
    closed.current = true;
    onClose();
  };
  useEffect(() => {
    const timers = reduced ? [] : SPLASH_STAGES_MS.slice(1).map((t) => window.setTimeout(() => setStage(splashStage(t, false)), t));
    timers.push(window.setTimeout(() => close.current(), splashDuration(reduced)));
    const onKey = (e: KeyboardEvent) => {
      if (!isSkipKey(e.key)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      timers.forEach((t) => window.clearTimeout(t));
      window.removeEventListener("keydown", onKey, true);
    };
  }, [reduced]);
  return (
    <div
      className="zem-welcome-splash"
      role="dialog"
      aria-label="Welcome to Zemora Code"
      data-reduced-motion={reduced ? "1" : undefined}
      onClick={() => close.current()}
    >
      <span className="zem-titlebar-mark zem-welcome-mark" data-shown={stage >= 1 || undefined} />
      <strong data-shown={stage >= 2 || undefined}>Zemora Code</strong>
      <span className="zem-welcome-version" data-shown={stage >= 3 || undefined}>
        {version}
      </span>
      <small>Click anywhere to skip</small>
    </div>
  );
}
