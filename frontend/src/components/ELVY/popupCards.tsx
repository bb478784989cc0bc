// The cards of the companion popup: desktop controls, the terminal card,
// the media shelf, the workspace card, the dashboard and the permissions
// guide. Every native call is guarded; a failure shows its own text.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { companionPopup, permissions, systemWidgets } from "../../lib/nativeCommands";
import { gitStatus } from "../../lib/fileFunctions";
import { isDesktop } from "../../lib/runMode";
import { readText } from "../../lib/storage";
import { tradedeskUrl } from "../../lib/config";
import { openExternal } from "../../lib/windowControls";
import { zemAuth } from "../../services/auth";
import { tradedeskLink } from "../../services/auth/linkedApp";
import { broadcastElvyEvent } from "../../lib/bus";
import { LIBRARY_KEY, readLibrary, type WorkflowRecord } from "../../services/workflows/library";
import { runTerminalCardCommand } from "../../services/elvy/actions";
import { summarizeGit } from "../../services/workspace/gitSummary";
import { ROOT_KEY } from "../../services/workspace/workspaceState";
import { getScreenGuide } from "../../services/companion/screenGuide";
import { coucouSound } from "../../services/companion/sounds";
import { formatClock, secondsLeft, timerLabel } from "../../services/companion/pomodoro";
import { usePomodoro } from "./usePomodoro";

interface Controls {
  volume: number | null;
  muted: boolean | null;
  brightness: number | null;
  audioError?: string | null;
  brightnessError?: string | null;
}

export function ControlsCard() {
  const [c, setC] = useState<Controls | null>(null);
  const [error, setError] = useState("");
  const read = async () => {
    try {
      setC((await systemWidgets.controlsGet()) as Controls);
      setError("");
    } catch (e) {
      setError(errorText(e));
    }
  };
  useEffect(() => {
    if (!isDesktop) return;
    void read();
    const t = setInterval(() => void read(), 15_000);
    return () => clearInterval(t);
  }, []);
  const set = async (control: "volume" | "mute" | "brightness", value: number) => {
    try {
      await systemWidgets.controlSet({ control, value });
      await read();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const launch = async (id: string) => {
    try {
      await companionPopup.launchApplication({ appIdentifier: id, args: [] });
    } catch (e) {
      setError(errorText(e));
    }
  };
  if (!isDesktop) return <div className="elvy-tile" data-card="controls">Desktop controls are unavailable in the browser.</div>;
  return (
    <div className="elvy-tile" data-card="controls">
      <h4>Desktop Controls</h4>
      <label className="elvy-row">
        Volume
        {c?.volume == null ? (
          <span className="elvy-muted">Unavailable</span>
        ) : (
          <input type="range" min={0} max={100} value={Math.round(c.volume)} onChange={(e) => void set("volume", Number(e.target.value))} />
        )}
      </label>
      {c?.volume != null && (
        <button type="button" className="elvy-btn" aria-pressed={!!c.muted} onClick={() => void set("mute", c.muted ? 0 : 1)}>
          {c.muted ? "Unmute" : "Mute"}
        </button>
      )}
      <label className="elvy-row">
        Brightness
        {c?.brightness == null ? (
          <span className="elvy-muted">Unsupported display</span>
        ) : (
          <input type="range" min={0} max={100} value={Math.round(c.brightness)} onChange={(e) => void set("brightness", Number(e.target.value))} />
        )}
      </label>
      <div className="elvy-row">
        {["wifi", "bluetooth", "sound", "settings"].map((id) => (
          <button key={id} type="button" className="elvy-btn" onClick={() => void launch(id)}>
            {id === "wifi" ? "Wi-Fi" : id[0].toUpperCase() + id.slice(1)}
          </button>
        ))}
      </div>
      {error && <div className="elvy-error" role="alert">{error}</div>}
    </div>
  );
}

export function TerminalCard() {
  const [command, setCommand] = useState("");
  const [output, setOutput] = useState("");
  const [busy, setBusy] = useState(false);
  const run = async () => {
    const text = command.trim();
    if (!text || busy) return;
    setBusy(true);
    setOutput("");
    try {
      setOutput(await runTerminalCardCommand(text));
    } catch (e) {
      setOutput(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  if (!isDesktop) return <div className="elvy-tile">The terminal card needs the desktop app.</div>;
  return (
    <div className="elvy-tile" data-card="terminal">
      <h4>Terminal</h4>
      <form
        className="elvy-row"
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <input aria-label="Command" value={command} onChange={(e) => setCommand(e.target.value)} style={{ flex: 1 }} />
        <button type="submit" className="elvy-btn" disabled={busy}>
          Run
        </button>
      </form>
      {output && <pre style={{ whiteSpace: "pre-wrap", maxHeight: 200, overflow: "auto" }}>{output}</pre>}
    </div>
  );
}

const when = (iso: string | null) => (iso && !Number.isNaN(Date.parse(iso)) ? new Date(iso).toLocaleString() : "—");

// The saved workflows and their schedules, read from the library the Rudo
// canvas keeps; a change made in another window shows here at once. Names
// and errors are the user's text, shown as text.
export function FlowSchedulerCard() {
  const [flows, setFlows] = useState<WorkflowRecord[]>(() => readLibrary().workflows);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === LIBRARY_KEY) setFlows(readLibrary().workflows);
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);
  return (
    <div className="elvy-card" data-card="flow" style={{ padding: 12 }}>
      <strong>Rudo scheduler</strong>
      {flows.length === 0 ? (
        <p className="elvy-muted">No saved workflows yet. Build one on the Rudo canvas; scheduled ones run while Zemora is open.</p>
      ) : (
        <table className="elvy-muted" style={{ width: "100%", fontSize: 12 }}>
          <thead>
            <tr><th align="left">Workflow</th><th align="left">State</th><th align="left">Last run</th><th align="left">Next run</th></tr>
          </thead>
          <tbody>
            {flows.slice(0, 30).map((f) => (
              <tr key={f.workflowId} data-flow={f.workflowId}>
                <td>{f.name}</td>
                <td>{f.lifecycle}{f.lastError ? ` · ${f.lastError.slice(0, 120)}` : ""}</td>
                <td>{when(f.lastRunAt)}</td>
                <td>{f.lifecycle === "active" ? when(f.nextRunAt) : "—"}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" className="elvy-btn" onClick={() => broadcastElvyEvent("elvy:action", { action: "workspace:switch", data: { mode: "rudo" } })}>
        Open the Rudo canvas
      </button>
    </div>
  );
}

// The trading desk is its own application at the address the user set;
// the companion opens it signed in and shows no market figures of its own.
export function TradeDeskCard() {
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const address = tradedeskUrl();
  const open = () => {
    setBusy(true);
    setMessage("");
    tradedeskLink(zemAuth)
      .then((link) => {
        openExternal(link);
        setMessage("Opening the trading desk in your browser…");
      })
      .catch((e: unknown) => setMessage(errorText(e)))
      .finally(() => setBusy(false));
  };
  return (
    <div className="elvy-card" data-card="tradedesk" style={{ padding: 12 }}>
      <strong>Trading desk</strong>
      <p className="elvy-muted">
        The trading desk runs in your browser, signed in with your Zemora account. The companion places no trades and shows no market data itself; live automatic trading stays off.
      </p>
      <p className="elvy-muted" data-tradedesk-address>
        {address ? `Address: ${address}` : "No trading desk address is set yet: add it as tradedeskUrl in settings.json."}
      </p>
      <button type="button" className="elvy-btn" disabled={busy || !address} onClick={open}>
        Open the trading desk
      </button>
      {message && <div role="status">{message}</div>}
    </div>
  );
}

export function WorkspaceCard() {
  const root = readText(ROOT_KEY) ?? "";
  const [state, setState] = useState<{ branch: string; changes: number } | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    if (!root || !isDesktop) return;
    gitStatus(root)
      .then((s) => setState(summarizeGit(s)))
      .catch((e: unknown) => setError(errorText(e)));
  }, [root]);
  return (
    <div className="elvy-tile" data-card="workspace">
      <h4>Workspace &amp; Git</h4>
      {root ? <div>{root}</div> : <div className="elvy-muted">No folder is open. Open one in the main window.</div>}
      {state && (
        <div>
          Branch {state.branch || "(none)"} · {state.changes} changed
        </div>
      )}
      {error && <div className="elvy-error">{error}</div>}
    </div>
  );
}

export function StealthToggle() {
  const [state, setState] = useState<"off" | "on" | "unsupported">("off");
  const [busy, setBusy] = useState(false);
  const toggle = async () => {
    if (busy) return;
    setBusy(true);
    const want = state !== "on";
    let accepted = false;
    try {
      accepted = (await systemWidgets.setStealthMode({ stealth: want })) === true;
    } catch {
      accepted = false;
    }
    setState(want ? (accepted ? "on" : "unsupported") : "off");
    setBusy(false);
  };
  return (
    <div className="elvy-tile" data-card="privacy">
      <h4>Privacy mode</h4>
      <button type="button" className="elvy-btn" aria-pressed={state === "on"} onClick={() => void toggle()} disabled={busy || !isDesktop}>
        {state === "on" ? "Hidden from screen capture" : "Hide from screen capture"}
      </button>
      {state === "unsupported" && (
        <div className="elvy-error" role="status" data-privacy="unsupported">
          Privacy mode is not supported on this desktop: other programs can still capture this window.
        </div>
      )}
      {!isDesktop && <div className="elvy-muted">Needs the desktop app.</div>}
    </div>
  );
}

function Clock() {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(t);
  }, []);
  return (
    <div className="elvy-tile">
      <h4>Clock</h4>
      <div style={{ fontSize: 22, fontVariantNumeric: "tabular-nums" }}>{now.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}</div>
      <div className="elvy-muted">{now.toLocaleDateString([], { weekday: "long", day: "numeric", month: "long" })}</div>
    </div>
  );
}

export function PomodoroCard() {
  const { state, now, toggle, reset } = usePomodoro(false);
  return (
    <div className="elvy-tile" data-card="pomodoro">
      <h4>Focus timer</h4>
      <div data-pomodoro-label>{timerLabel(state, now)}</div>
      <div className="elvy-row">
        <button type="button" className="elvy-btn" onClick={() => void toggle()}>
          {state.running ? "Pause" : "Start"}
        </button>
        <button type="button" className="elvy-btn" onClick={reset}>
          Reset
        </button>
        <span className="elvy-muted">{formatClock(secondsLeft(state, now))}</span>
      </div>
    </div>
  );
}

export function Dashboard({ onStudio, onClose }: { onStudio: () => void; onClose: () => void }) {
  return (
    <div className="elvy-card elvy-surface" data-elvy-surface="dashboard" style={{ width: 840 }}>
      <div className="elvy-row" style={{ justifyContent: "space-between", marginBottom: 8 }}>
        <strong>Dashboard</strong>
        <div className="elvy-row">
          <button type="button" className="elvy-btn" onClick={onStudio}>
            Mascot studio
          </button>
          <button type="button" className="elvy-btn" onClick={onClose} aria-label="Close dashboard">
            ×
          </button>
        </div>
      </div>
      <div className="elvy-grid">
        <Clock />
        <PomodoroCard />
        <ControlsCard />
        <StealthToggle />
      </div>
    </div>
  );
}

// ---- the permissions guide -------------------------------------------------------

export function PermissionsGuide({ onClose }: { onClose: () => void }) {
  const [micReady, setMicReady] = useState(false);
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [message, setMessage] = useState("");
  useEffect(() => {
    permissions
      .getAutostart()
      .then((v) => setAutostart(v === true))
      .catch(() => setAutostart(null));
  }, []);
  const testMarking = async () => {
    const g = getScreenGuide();
    const ok = await g.openOverlay({ marking: true });
    if (!ok) {
      setMessage(g.getSnapshot().error ?? "Screen marking could not start.");
      return;
    }
    setMessage("Zoda Ri DO Lens ready. Circle an area, or it will safely close in 12 seconds.");
    setTimeout(() => void g.closeOverlay(), 12_000);
  };
  const testMic = async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((t) => t.stop());
      setMicReady(true);
      setMessage("Microphone ready.");
      coucouSound.play("approve");
    } catch (e) {
      setMessage(`Microphone permission required: ${errorText(e)}. Please enable in your desktop's sound settings.`);
    }
  };
  const toggleAutostart = async () => {
    const want = !autostart;
    try {
      await permissions.setAutostart({ enabled: want });
      setAutostart(want);
    } catch (e) {
      setMessage(`Could not change the start at log-in: ${errorText(e)}`);
    }
  };
  const rows: Array<{ id: string; title: string; ready: boolean; action: () => void; label: string; extra?: () => void }> = [
    { id: "marking", title: "Screen Marking & AI Vision Lens", ready: false, action: () => void testMarking(), label: "Test" },
    {
      id: "mic",
      title: "Microphone & ELVY Voice Assistant",
      ready: micReady,
      action: () => void testMic(),
      label: "Test",
      extra: () => void permissions.openSettings({ page: "privacy-microphone" }).catch((e: unknown) => setMessage(errorText(e))),
    },
    { id: "hotkeys", title: "Global Hotkeys & Instant Access", ready: true, action: () => setMessage("Press Ctrl twice to open the companion; hold Ctrl+Shift to talk."), label: "How" },
    { id: "autostart", title: "Run at log-in", ready: autostart === true, action: () => void toggleAutostart(), label: autostart ? "Turn off" : "Turn on" },
    { id: "shell", title: "Shell & Automation Developer Access", ready: false, action: () => setMessage("Commands and desktop actions always ask for your approval first."), label: "How" },
  ];
  return (
    <div className="elvy-card elvy-surface" data-elvy-surface="permissions" style={{ width: 840 }} role="dialog" aria-label="Permissions guide">
      <div className="elvy-row" style={{ justifyContent: "space-between" }}>
        <strong>Set up the companion</strong>
        <button type="button" className="elvy-btn" onClick={onClose}>
          Close
        </button>
      </div>
      {rows.map((r) => (
        <div key={r.id} className="elvy-row" data-permission-row={r.id} style={{ justifyContent: "space-between", padding: "6px 0" }}>
          <span>{r.title}</span>
          <span className="elvy-row">
            <span className={r.ready ? "" : "elvy-muted"}>{r.ready ? "Ready" : "Action"}</span>
            <button type="button" className="elvy-btn" onClick={r.action}>
              {r.label}
            </button>
            {r.extra && (
              <button type="button" className="elvy-btn" onClick={r.extra}>
                Settings
              </button>
            )}
          </span>
        </div>
      ))}
      {message && <div role="status">{message}</div>}
    </div>
  );
}
