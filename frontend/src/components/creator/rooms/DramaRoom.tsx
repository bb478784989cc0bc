// The story-source room: a story or screenplay becomes a drama project on
// the creator service, with its characters, places and props saved once and
// its beats split into episodes.
import { useState } from "react";
import { errorText } from "../../../lib/invoke";
import { accountManager } from "../../../services/providers/AccountManager";
import { runDramaPipeline, type Complete } from "../../../services/creator/workflows";
import { CostPanel } from "./CostPanel";
import { creatorServiceGap, ServiceNotice } from "./serviceGate";

type Row = Record<string, unknown>;

// The user's connected text model, as the workflow asks for it.
const connectedModel: Complete = async (prompt, { maxTokens, signal }) => (await accountManager().call(prompt, { maxTokens, signal })).result;

export function DramaRoom() {
  const gap = creatorServiceGap();
  const [title, setTitle] = useState("");
  const [text, setText] = useState("");
  const [count, setCount] = useState(2);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<{ project: Row; episodes: Row[]; assets: Row[] } | null>(null);
  if (gap) return <section data-room="story-source"><ServiceNotice gap={gap} /></section>;

  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      setResult(await runDramaPipeline({ title, sourceText: text, episodeCount: count, complete: connectedModel }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="zem-room" data-room="story-source">
      <h3>Story source</h3>
      <input aria-label="Story title" value={title} onChange={(e) => setTitle(e.target.value)} placeholder="Title" />
      <textarea aria-label="Story text" value={text} onChange={(e) => setText(e.target.value)} placeholder="Paste the story or screenplay." />
      <div className="zem-studio-row">
        <label>
          Episodes{" "}
          <input aria-label="Episode count" type="number" min={1} max={50} value={count} onChange={(e) => setCount(Number(e.target.value) || 1)} />
        </label>
        <button type="button" className="zem-primary-btn" disabled={busy} onClick={() => void run()}>
          {busy ? "Making the episodes…" : "Make episodes"}
        </button>
      </div>
      {error && <p className="zem-studio-error" role="alert">{error}</p>}
      {result && (
        <>
          <p className="zem-studio-summary">{String(result.project.name ?? "")}</p>
          <h4>Assets</h4>
          <ul aria-label="Story assets">
            {result.assets.map((a) => (
              <li key={String(a.id)} data-asset-type={String(a.assetType ?? "")}>
                {String(a.assetType ?? "")}: {String(a.name ?? "")}
              </li>
            ))}
          </ul>
          <h4>Episodes</h4>
          <ol aria-label="Episodes">
            {result.episodes.map((e) => {
              const scenes = ((e.script_json as { storyboard?: Row[] } | undefined)?.storyboard ?? []) as Row[];
              return (
                <li key={String(e.id)} data-episode={String(e.episode_number ?? "")} data-scenes={scenes.length}>
                  <b>{String(e.title ?? "")}</b> · {scenes.length} scenes
                  <ol>
                    {scenes.map((s) => (
                      <li key={String(s.order)}>{String(s.caption ?? s.narration ?? "")}</li>
                    ))}
                  </ol>
                </li>
              );
            })}
          </ol>
          <CostPanel projectId={String(result.project.id)} />
        </>
      )}
    </section>
  );
}
