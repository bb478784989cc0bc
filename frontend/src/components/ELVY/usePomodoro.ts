// The focus timer as a component sees it, refreshed four times a second.
import { useEffect, useState } from "react";
import { getPomodoro, togglePomodoro, type PomodoroState } from "../../services/companion/pomodoro";

export function usePomodoro(tick = true) {
  const store = getPomodoro();
  const [state, setState] = useState<PomodoroState>(() => store.get());
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => store.subscribe(setState), [store]);
  useEffect(() => {
    void store.loadFallback();
    const t = setInterval(() => setNow(Date.now()), tick ? 250 : 1000);
    return () => clearInterval(t);
  }, [store, tick]);
  return { state, now, toggle: togglePomodoro, reset: () => store.reset(), store };
}
