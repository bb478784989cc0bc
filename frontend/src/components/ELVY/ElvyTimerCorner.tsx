// The focus timer's own small window; it shares its state with every other
// window and sounds the alarm once per completion.
import { useEffect, useRef, useState } from "react";
import { focusTimer } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { timerLabel } from "../../services/companion/pomodoro";
import { usePomodoro } from "./usePomodoro";
import "./companion.css";

export default function ElvyTimerCorner() {
  const { state, now, toggle, reset, store } = usePomodoro(true);
  const [note, setNote] = useState("");
  const alarmed = useRef(false);
  useEffect(() => {
    if (store.tick() && !alarmed.current) {
      alarmed.current = true;
      if (isDesktop) void focusTimer.alarm().catch(() => setNote("Timer finished — sound unavailable"));
    }
    if (state.running) alarmed.current = false;
  }, [now, state.running, store]);
  const dismiss = () => {
    reset();
    if (isDesktop) void focusTimer.close().catch(() => {});
  };
  return (
    <div className="elvy-root" data-root-view="elvy-timer" style={{ alignItems: "flex-start" }}>
      <div className="elvy-card elvy-timer" role="timer" aria-label="Focus Timer">
        <div>
          <div className="elvy-muted" style={{ fontSize: 10 }}>Focus Timer</div>
          <div className="clock" data-timer-label>{timerLabel(state, now)}</div>
        </div>
        <button type="button" className="elvy-btn" onClick={() => void toggle()}>
          {state.running ? "Pause" : "Start"}
        </button>
        <button type="button" className="elvy-btn" onClick={reset}>
          Reset
        </button>
        <button type="button" className="elvy-btn" aria-label="Close timer" onClick={dismiss}>
          ×
        </button>
        {note && <span className="elvy-muted">{note}</span>}
      </div>
    </div>
  );
}
