// The diagnostics drawer: what the app's runs recorded on this device (and,
// signed in, what the server kept for the account), by source and by run,
// each source with its status. Live while it is mounted; the server's
// records are read when the drawer opens and on Refresh, and a failed read
// is said, not hidden.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { pairedAppUrl } from "../../lib/config";
import { errorText } from "../../lib/invoke";
import { openExternal } from "../../lib/windowControls";
import {
  diagnosticsReport,
  firstFailure,
  groupDiagnostics,
  listDiagnostics,
  readSharedDiagnostics,
  subscribeDiagnostics,
  type DiagnosticSourceGroup,
  type SharedDiagnostic,
} from "../../services/session/diagnostics";

const runKey = (source: string, runId: string) => `${source}\n${runId}`;

function useOnline(): boolean {
  const [online, setOnline] = useState(() => typeof navigator === "undefined" || navigator.onLine !== false);
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  return online;
}

function SourceLink({ group }: { group: DiagnosticSourceGroup }) {
  if (!group.target) return null;
  if (group.target === "paired-app") {
    return (
      <button type="button" onClick={() => openExternal(pairedAppUrl())}>
        Open {group.label}
      </button>
    );
  }
  return <a href={group.target}>Open</a>;
}

export function DiagnosticsDrawer() {
  const [open, setOpen] = useState(false);
  const [records, setRecords] = useState(listDiagnostics);
  const [shared, setShared] = useState<SharedDiagnostic[]>([]);
  const [sharedError, setSharedError] = useState("");
  const [reading, setReading] = useState(false);
  const [note, setNote] = useState("");
  const [openSources, setOpenSources] = useState<Set<string>>(new Set());
  const [openRuns, setOpenRuns] = useState<Set<string>>(new Set());
  const [focus, setFocus] = useState<{ id: string; n: number } | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const reader = useRef<AbortController | null>(null);
  const online = useOnline();

  useEffect(() => subscribeDiagnostics(setRecords), []);
  useEffect(() => () => reader.current?.abort(), []);

  const readShared = useCallback(async () => {
    reader.current?.abort();
    const stop = new AbortController();
    reader.current = stop;
    setReading(true);
    try {
      const got = await readSharedDiagnostics(stop.signal);
      if (stop.signal.aborted) return;
      setShared(got);
      setSharedError("");
    } catch (error) {
      if (!stop.signal.aborted) setSharedError(errorText(error));
    } finally {
      if (!stop.signal.aborted) setReading(false);
    }
  }, []);

  const groups = useMemo(() => groupDiagnostics(records, shared, online ? undefined : "offline"), [records, shared, online]);
  const failure = useMemo(() => firstFailure(groups), [groups]);

  // The record to jump to is drawn only once its source and run are open.
  useEffect(() => {
    if (!focus) return;
    const el = list.current?.querySelector<HTMLElement>(`[data-diagnostic-record="${CSS.escape(focus.id)}"]`);
    if (!el) return;
    el.scrollIntoView({ block: "center" });
    el.focus();
  }, [focus, openSources, openRuns]);

  const toggleIn = (set: Set<string>, key: string, on: boolean) => {
    const next = new Set(set);
    if (on) next.add(key);
    else next.delete(key);
    return next;
  };

  const jump = () => {
    if (!failure) {
      setNote("No failure recorded.");
      return;
    }
    setNote("");
    setOpenSources((s) => toggleIn(s, failure.group.source, true));
    setOpenRuns((s) => toggleIn(s, runKey(failure.group.source, failure.run.runId), true));
    setFocus((f) => ({ id: failure.record.id, n: (f?.n ?? 0) + 1 }));
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(diagnosticsReport(groups));
      setNote("Report copied.");
    } catch (error) {
      setNote(`The report was not copied: ${errorText(error)}`);
    }
  };

  return (
    <details
      data-core-diagnostics
      open={open}
      onToggle={(e) => {
        const now = (e.currentTarget as HTMLDetailsElement).open;
        setOpen(now);
        if (now) void readShared();
      }}
    >
      <summary>Diagnostics</summary>
      <div ref={list} style={{ display: "grid", gap: 8, paddingTop: 8 }}>
        <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
          <button type="button" onClick={() => void copy()}>
            Copy report
          </button>
          <button type="button" onClick={jump}>
            Jump to first failure
          </button>
          <button type="button" disabled={reading} onClick={() => void readShared()}>
            {reading ? "Reading…" : "Refresh"}
          </button>
        </div>
        {sharedError && <p role="alert">The account's diagnostics could not be read: {sharedError}</p>}
        {note && <p role="status">{note}</p>}
        {groups.length === 0 && <p>No diagnostic events in the last seven days.</p>}
        {groups.map((g) => (
          <details
            key={g.source}
            data-diagnostic-source={g.source}
            open={openSources.has(g.source)}
            onToggle={(e) => {
              const now = (e.currentTarget as HTMLDetailsElement).open;
              setOpenSources((s) => (s.has(g.source) === now ? s : toggleIn(s, g.source, now)));
            }}
          >
            <summary>
              <strong>{g.label}</strong> · <span data-diagnostic-status>{g.status}</span> · {g.runs.length} {g.runs.length === 1 ? "run" : "runs"}
            </summary>
            <SourceLink group={g} />
            {g.runs.map((run) => {
              const key = runKey(g.source, run.runId);
              return (
                <details
                  key={key}
                  data-diagnostic-run={run.runId}
                  open={openRuns.has(key)}
                  onToggle={(e) => {
                    const now = (e.currentTarget as HTMLDetailsElement).open;
                    setOpenRuns((s) => (s.has(key) === now ? s : toggleIn(s, key, now)));
                  }}
                  style={{ marginLeft: 12 }}
                >
                  <summary>
                    Run {run.runId} · {run.records[run.records.length - 1].outcome} · {new Date(run.latestAt).toLocaleString()}
                  </summary>
                  <ol>
                    {run.records.map((r) => (
                      <li key={r.id || `${r.stage}-${r.at}`} tabIndex={-1} data-diagnostic-record={r.id} data-outcome={r.outcome}>
                        {new Date(r.at).toLocaleTimeString()} · {r.stage} · {r.outcome}
                        {r.code ? ` · ${r.code}` : ""}
                        {typeof r.exitCode === "number" ? ` · exit ${r.exitCode}` : ""}
                        {r.reported ? " · reported by the server" : ""}
                      </li>
                    ))}
                  </ol>
                </details>
              );
            })}
          </details>
        ))}
      </div>
    </details>
  );
}
