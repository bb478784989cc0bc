// The website studio view: a brief becomes a studio plan with its design
// read, dials, sections, taste audit, bridge specification and starter
// files. Generated files are shown as text; nothing here writes or renders
// them.
import { useCallback, useEffect, useMemo, useState } from "react";
import { briefFromVoice, buildWebsiteStarterFiles, DEFAULT_BRIEF } from "../../services/website/studio";
import { useShell } from "../../store/shellStore";

export function WebsiteStudio() {
  const [brief, setBrief] = useState(DEFAULT_BRIEF);
  const [shown, setShown] = useState(DEFAULT_BRIEF);
  const activateMode = useShell((s) => s.activateMode);
  const starter = useMemo(() => buildWebsiteStarterFiles({ title: "ELVY Website Studio", prompt: shown || DEFAULT_BRIEF }), [shown]);
  const studio = starter.studio;
  const [file, setFile] = useState<keyof typeof starter.files>("appJsx");

  const rebuild = useCallback((text: string) => setShown(text.trim() || DEFAULT_BRIEF), []);

  useEffect(() => {
    const onVoice = (e: Event) => {
      const b = briefFromVoice(String((e as CustomEvent<{ text?: unknown }>).detail?.text ?? ""));
      if (b) {
        setBrief(b);
        rebuild(b);
      }
    };
    window.addEventListener("zemra:voice-command", onVoice);
    return () => window.removeEventListener("zemra:voice-command", onVoice);
  }, [rebuild]);

  const d = studio.website.dials;
  return (
    <section aria-label="Website studio" data-website-studio style={{ display: "grid", gap: 12 }}>
      <label>
        Brief{" "}
        <textarea
          rows={3}
          value={brief}
          onChange={(e) => setBrief(e.target.value)}
          onKeyDown={(e) => (e.ctrlKey || e.metaKey) && e.key === "Enter" && (e.preventDefault(), rebuild(brief))}
          style={{ width: "100%" }}
        />
      </label>
      <div style={{ display: "flex", gap: 8 }}>
        <button type="button" onClick={() => rebuild(brief)}>
          Build studio plan
        </button>
        <button type="button" onClick={() => activateMode("engineer")}>
          Open Engineer
        </button>
        <button type="button" onClick={() => activateMode("core")}>
          Open Core graph
        </button>
      </div>
      <dl data-studio-metrics style={{ display: "grid", gridTemplateColumns: "repeat(4, auto)", gap: 8 }}>
        <div>
          <dt>kind</dt>
          <dd>{studio.kind}</dd>
        </div>
        <div>
          <dt>taste score</dt>
          <dd data-taste-score={studio.audit.score}>{studio.audit.score}%</dd>
        </div>
        <div>
          <dt>sections</dt>
          <dd>{studio.sections.length}</dd>
        </div>
        <div>
          <dt>motion</dt>
          <dd>{studio.motionRuntime.engine}</dd>
        </div>
      </dl>
      <p>
        {studio.website.designRead.sentence} <span style={{ border: "1px solid currentColor", borderRadius: 999, padding: "0 6px" }}>approval gated</span>
      </p>
      <p>
        Dials: variance {d.variance} · motion {d.motion} · density {d.density}
      </p>
      <ol data-studio-sections style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(200px, 1fr))", gap: 8, padding: 0, listStyle: "none" }}>
        {studio.sections.map((s, i) => (
          <li key={s.id} style={{ border: "1px solid rgba(127,127,127,.3)", borderRadius: 10, padding: 8 }}>
            <small>
              {String(i + 1).padStart(2, "0")} · {s.role}
            </small>
            <h4 style={{ margin: "4px 0" }}>{s.label}</h4>
            <p style={{ margin: 0 }}>{s.slots.join(" · ")}</p>
            <small>{s.motion}</small>
          </li>
        ))}
      </ol>
      <div>
        <h4>Taste audit ({studio.audit.grade})</h4>
        {studio.audit.failures.length ? (
          <ul>
            {studio.audit.failures.map((f) => (
              <li key={f.name}>
                {f.name}: {f.suggestion}
              </li>
            ))}
          </ul>
        ) : (
          <p>All nine checks pass.</p>
        )}
      </div>
      <details>
        <summary>Bridge specification</summary>
        <pre style={{ whiteSpace: "pre-wrap" }}>{JSON.stringify(studio.magicBridge, null, 2)}</pre>
      </details>
      <div>
        <h4>Starter files</h4>
        <div role="tablist" style={{ display: "flex", gap: 4 }}>
          {(Object.keys(starter.files) as Array<keyof typeof starter.files>).map((k) => (
            <button key={k} role="tab" type="button" aria-selected={file === k} onClick={() => setFile(k)}>
              {k}
            </button>
          ))}
        </div>
        <pre data-starter-file={file} style={{ whiteSpace: "pre-wrap", maxHeight: 360, overflow: "auto" }}>
          {starter.files[file]}
        </pre>
      </div>
    </section>
  );
}
