// Whether this PC has room for the local engines, and help to free memory:
// a trim that closes nothing, and closing the applications the user ticks,
// only after the user confirmed it.
import { useCallback, useEffect, useRef, useState } from "react";
import { pcMemory } from "../../lib/nativeCommands";
import { errorText } from "../../lib/invoke";
import { ask } from "../../store/promptStore";
import {
  APPS_NOTE,
  appLabel,
  closeButtonText,
  closedText,
  confirmCloseText,
  formatMemoryMb,
  headerText,
  needsMoreRam,
  readReport,
  trimText,
  type MemoryReport,
  type TrimResult,
} from "./memoryTexts";

type Busy = "trim" | "close" | "report" | null;

function HardwareNotes() {
  return (
    <section aria-label="Local AI Engines — System Hardware Requirements" className="zem-pcmem-notes">
      <h4>Local AI Engines — System Hardware Requirements</h4>
      <p>
        <strong>Minimum:</strong> 16 GB RAM with at least 3 GB free, a 4-core x86-64 processor (for example an Intel Core i5 of the 8th
        generation or an AMD Ryzen 5 2600), an NVIDIA GPU with 4 to 6 GB of video memory, 20 GB of free SSD space.
      </p>
      <p>
        <strong>Recommended:</strong> 32 GB RAM, an 8-core processor (an Intel Core i7 of the 12th generation or an AMD Ryzen 7 5800X),
        an NVIDIA GPU with 8 to 12 GB or more, a fast NVMe SSD.
      </p>
      <p>
        Local engines start on demand and shut down after 15 minutes idle. &quot;Clear Memory&quot; only flushes cached pages; it never
        closes an application. Without a dedicated GPU, generation goes to cloud services.
      </p>
    </section>
  );
}

export function PcMemoryPanel() {
  const [report, setReport] = useState<MemoryReport | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [message, setMessage] = useState("");
  const [ticked, setTicked] = useState<Set<string>>(() => new Set());
  const [notesOpen, setNotesOpen] = useState(false);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const next = readReport(await pcMemory.report());
      if (!live.current) return;
      setReport(next);
      // An application that is gone cannot stay ticked.
      setTicked((t) => new Set([...t].filter((n) => next.apps.some((a) => a.name === n))));
    } catch (error) {
      if (live.current) setMessage(errorText(error));
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void refresh();
    return () => {
      live.current = false;
    };
  }, [refresh]);

  const run = async (kind: Exclude<Busy, null>, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(kind);
    try {
      await work();
    } catch (error) {
      if (live.current) setMessage(errorText(error));
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const trim = () =>
    run("trim", async () => {
      const result = (await pcMemory.trim()) as TrimResult;
      if (!live.current) return;
      setMessage(trimText(result ?? { beforeGb: 0, afterGb: 0, appsTrimmed: 0 }));
      await refresh();
    });

  // Asked before the action starts: nothing is busy, and nothing is sent,
  // while the question is open or after it was cancelled.
  const closeSelected = async () => {
    const names = [...ticked];
    if (busy || !names.length) return;
    const choice = await ask({
      title: "Close applications?",
      message: confirmCloseText(names),
      choices: [
        { id: "close", label: "Close", primary: true },
        { id: "cancel", label: "Cancel", cancel: true },
      ],
    });
    if (choice !== "close" || !live.current) return;
    await run("close", async () => {
      const count = Number(await pcMemory.closeApps({ names })) || 0;
      if (!live.current) return;
      setTicked(new Set());
      setMessage(closedText(count));
      await refresh();
    });
  };

  const toggle = (name: string) =>
    setTicked((t) => {
      const next = new Set(t);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });

  const disabled = busy !== null;
  return (
    <section className="zem-pcmem" aria-label="PC Memory & Local AI Engines">
      <h3>PC Memory &amp; Local AI Engines</h3>
      <p data-pcmem-header data-warn={report && needsMoreRam(report) ? "1" : undefined}>
        {headerText(report)}
      </p>
      <div className="zem-pcmem-actions">
        <button type="button" disabled={disabled} onClick={() => void run("report", refresh)}>
          Refresh
        </button>
        <button type="button" disabled={disabled} title="Reclaims unused memory without terminating any app" onClick={() => void trim()}>
          {busy === "trim" ? "Clearing…" : "Clear Memory"}
        </button>
        <button type="button" aria-expanded={notesOpen} disabled={disabled} onClick={() => setNotesOpen((o) => !o)}>
          Hardware Specs
        </button>
      </div>
      {message && (
        <p role="status" data-pcmem-message>
          {message}
        </p>
      )}
      {report && report.apps.length > 0 && (
        <div className="zem-pcmem-apps">
          <p>{APPS_NOTE}</p>
          <ul>
            {report.apps.map((app) => (
              <li key={app.name}>
                <label>
                  <input type="checkbox" checked={ticked.has(app.name)} disabled={disabled} onChange={() => toggle(app.name)} /> {appLabel(app)}{" "}
                  <small>{formatMemoryMb(app.memoryMb)}</small>
                </label>
              </li>
            ))}
          </ul>
          <button type="button" disabled={disabled || ticked.size === 0} onClick={() => void closeSelected()}>
            {closeButtonText(ticked.size, busy === "close")}
          </button>
        </div>
      )}
      {notesOpen && <HardwareNotes />}
    </section>
  );
}
