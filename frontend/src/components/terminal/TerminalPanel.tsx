// The terminal panel: tabs of terminals, each bound to a shell profile.
// Other surfaces drive it with the window events "zem-ai:terminal-action"
// {type: "new" | "kill" | "killAll" | "clear" | "maximize" | "close",
// profile?} and "zem-ai:terminal-command" {command, source?} (typed into the
// active terminal; Enter only once the user approves).
import { useCallback, useEffect, useRef, useState } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import "@xterm/xterm/css/xterm.css";
import { Maximize2, Minimize2, Plus, Skull, Trash2, X, Eraser } from "lucide-react";
import { isDesktop } from "../../lib/runMode";
import { loginShellRecord } from "../../lib/shellChildren";
import { openExternal } from "../../lib/windowControls";
import { DESKTOP_PROFILES, defaultProfile, type ShellProfile } from "../../lib/terminalText";
import { getActiveWorkspace } from "../../services/workspace/workspaceState";
import { useShell } from "../../store/shellStore";
import { TerminalSession } from "./terminalSession";

interface Tab {
  id: number;
  profile: ShellProfile;
  lineMode: boolean;
}

const sessions = new Map<number, TerminalSession>();

const TERMINAL_FOCUS_EVENT = "zem:terminal-focus";

function TerminalView({ tab, visible, onChange }: { tab: Tab; visible: boolean; onChange: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const fit = useRef<FitAddon | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const term = new Terminal({
      scrollback: 5000,
      fontSize: 13,
      lineHeight: 1.5,
      cursorStyle: "block",
      cursorBlink: true,
      convertEol: tab.lineMode,
      fontFamily: '"JetBrains Mono", "Cascadia Code", "Fira Code", "DejaVu Sans Mono", monospace',
      theme: { background: "#0d1117", foreground: "#e6edf3" },
    });
    const fitter = new FitAddon();
    fit.current = fitter;
    term.loadAddon(fitter);
    term.loadAddon(new WebLinksAddon((_event, uri) => openExternal(uri)));
    term.open(el);
    try {
      fitter.fit();
    } catch {
      // A hidden box has no size yet; the next resize fits it.
    }
    const session = new TerminalSession(term, tab.profile, getActiveWorkspace(), onChange);
    sessions.set(tab.id, session);
    // Keys go to the terminal the user just opened or brought up, not to
    // the editor behind it. Only the shown tab has a size.
    const takeFocus = () => {
      if (el.offsetWidth > 0) term.focus();
    };
    requestAnimationFrame(takeFocus);
    window.addEventListener(TERMINAL_FOCUS_EVENT, takeFocus);
    term.attachCustomKeyEventHandler((e) => {
      if (e.type !== "keydown") return true;
      const key = e.key.toLowerCase();
      if (e.ctrlKey && !e.altKey && key === "l" && !e.shiftKey) {
        session.clear();
        return false;
      }
      if (e.ctrlKey && key === "c" && (e.shiftKey || term.hasSelection())) {
        const text = term.getSelection();
        if (text) void navigator.clipboard?.writeText(text).catch(() => {});
        return false;
      }
      if (e.ctrlKey && key === "v") {
        void navigator.clipboard?.readText().then((t) => t && session.paste(t)).catch(() => {});
        return false;
      }
      return true;
    });
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      const text = term.getSelection();
      if (text) void navigator.clipboard?.writeText(text).catch(() => {});
      else void navigator.clipboard?.readText().then((t) => t && session.paste(t)).catch(() => {});
    };
    el.addEventListener("contextmenu", onContext);
    const observer = new ResizeObserver(() => {
      try {
        if (el.offsetWidth > 0) fitter.fit();
      } catch {
        // Not laid out.
      }
    });
    observer.observe(el);
    void session.start(tab.lineMode);
    return () => {
      observer.disconnect();
      window.removeEventListener(TERMINAL_FOCUS_EVENT, takeFocus);
      el.removeEventListener("contextmenu", onContext);
      sessions.delete(tab.id);
      session.dispose();
      term.dispose();
    };
    // One emulator per tab for the tab's whole life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (visible) requestAnimationFrame(() => {
      try {
        fit.current?.fit();
      } catch {
        // Not laid out.
      }
    });
  }, [visible]);
  return <div ref={box} className="zem-terminal-view" data-terminal-tab={tab.id} style={{ display: visible ? "block" : "none", height: "100%" }} />;
}

let nextId = 1;

export default function TerminalPanel() {
  const [profiles] = useState<readonly ShellProfile[]>(DESKTOP_PROFILES);
  const [preferred, setPreferred] = useState<ShellProfile>(DESKTOP_PROFILES[0]);
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [active, setActive] = useState(0);
  const [, setTick] = useState(0);
  const [maximised, setMaximised] = useState<number | null>(null);
  const started = useRef(false);
  const changed = useCallback(() => setTick((t) => t + 1), []);

  const add = useCallback((profile: ShellProfile, lineMode = false) => {
    const id = nextId++;
    setTabs((t) => [...t, { id, profile, lineMode }]);
    setActive(id);
  }, []);
  const close = useCallback((id: number) => {
    setTabs((t) => {
      const rest = t.filter((x) => x.id !== id);
      setActive((a) => (a === id ? rest[rest.length - 1]?.id ?? 0 : a));
      return rest;
    });
  }, []);
  const toggleMax = useCallback(() => {
    const { panelHeight, setSize } = useShell.getState();
    if (maximised !== null) {
      setSize("panelHeight", maximised);
      setMaximised(null);
    } else {
      setMaximised(panelHeight);
      setSize("panelHeight", Math.max(panelHeight, window.innerHeight - 140));
    }
  }, [maximised]);

  // The first terminal opens with the login shell when the terminal lists it.
  useEffect(() => {
    if (started.current || !isDesktop) return;
    started.current = true;
    void loginShellRecord()
      .catch(() => null)
      .then((record) => {
        const profile = defaultProfile(profiles, record);
        setPreferred(profile);
        add(profile);
      });
  }, [add, profiles]);

  useEffect(() => {
    const onAction = (e: Event) => {
      const detail = (e as CustomEvent).detail ?? {};
      const session = sessions.get(active);
      switch (detail.type) {
        case "new":
          return add(profiles.find((p) => p.id === detail.profile) ?? preferred);
        case "kill":
          return void session?.kill();
        case "killAll":
          for (const s of sessions.values()) void s.kill();
          return;
        case "clear":
          return session?.clear();
        case "maximize":
          return toggleMax();
        case "close":
          return active ? close(active) : undefined;
      }
    };
    const onCommand = (e: Event) => {
      const detail = (e as CustomEvent).detail ?? {};
      if (typeof detail.command !== "string") return;
      const session = sessions.get(active);
      if (session) void session.typeCommand(detail.command, typeof detail.source === "string" ? detail.source : "agent");
    };
    const onLeave = () => {
      for (const s of sessions.values()) void s.kill();
    };
    window.addEventListener("zem-ai:terminal-action", onAction);
    window.addEventListener("zem-ai:terminal-command", onCommand);
    window.addEventListener("pagehide", onLeave);
    return () => {
      window.removeEventListener("zem-ai:terminal-action", onAction);
      window.removeEventListener("zem-ai:terminal-command", onCommand);
      window.removeEventListener("pagehide", onLeave);
    };
  }, [active, add, close, preferred, profiles, toggleMax]);

  if (!isDesktop) {
    return (
      <div className="zem-empty" data-terminal="unavailable">
        The terminal runs shells in the desktop app; the browser terminal is not available yet.
      </div>
    );
  }
  const current = sessions.get(active);
  return (
    <div className="zem-terminal" data-terminal="panel" style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div className="zem-terminal-bar" role="toolbar" aria-label="Terminal" style={{ display: "flex", gap: 4, alignItems: "center" }}>
        <div role="tablist" style={{ display: "flex", gap: 2, flex: 1, overflow: "auto" }}>
          {tabs.map((t, i) => (
            <span key={t.id} className="zem-terminal-tab" role="tab" aria-selected={t.id === active} data-terminal-transport={sessions.get(t.id)?.transport}>
              <button type="button" onClick={() => setActive(t.id)}>
                {i + 1}: {t.profile.label}
                {t.lineMode || sessions.get(t.id)?.transport === "line" ? " (line)" : ""}
                {sessions.get(t.id)?.exited ? " (exited)" : ""}
              </button>
              <button type="button" aria-label={`Close terminal ${i + 1}`} title="Close" onClick={() => close(t.id)}>
                <X size={12} />
              </button>
            </span>
          ))}
        </div>
        <select aria-label="Shell profile" value={preferred.id} onChange={(e) => setPreferred(profiles.find((p) => p.id === e.target.value) ?? preferred)}>
          {profiles.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
        </select>
        <button type="button" className="zem-icon-btn" title="New terminal" aria-label="New terminal" onClick={() => add(preferred)}>
          <Plus size={14} />
        </button>
        <button type="button" className="zem-icon-btn" title="New line-mode terminal" aria-label="New line-mode terminal" onClick={() => add(preferred, true)}>
          ↵
        </button>
        <button type="button" className="zem-icon-btn" title="Clear (Ctrl+L)" aria-label="Clear terminal" onClick={() => current?.clear()}>
          <Eraser size={14} />
        </button>
        <button type="button" className="zem-icon-btn" title="Kill" aria-label="Kill terminal" onClick={() => void current?.kill()}>
          <Skull size={14} />
        </button>
        <button type="button" className="zem-icon-btn" title="Kill all" aria-label="Kill all terminals" onClick={() => sessions.forEach((s) => void s.kill())}>
          <Trash2 size={14} />
        </button>
        <button type="button" className="zem-icon-btn" title={maximised !== null ? "Restore" : "Maximise"} aria-label="Maximise terminal" onClick={toggleMax}>
          {maximised !== null ? <Minimize2 size={14} /> : <Maximize2 size={14} />}
        </button>
      </div>
      <div style={{ flex: 1, minHeight: 0, padding: "4px 8px" }}>
        {tabs.length === 0 && <div className="zem-empty">No terminal is open. Press + to start one.</div>}
        {tabs.map((t) => (
          <TerminalView key={t.id} tab={t} visible={t.id === active} onChange={changed} />
        ))}
      </div>
    </div>
  );
}

