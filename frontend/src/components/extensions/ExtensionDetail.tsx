// One extension as the registry has it: who publishes it, its numbers, a
// link to its registry page, and its README and CHANGELOG through the
// sanitised renderer. A registry that gives nothing says why; what the
// built-in list knows is shown meanwhile.
import { useEffect, useState } from "react";
import { fmtDownloads, fmtRating, getExtDetail, registryOrigin, renderReadme, type DetailOutcome, type Extension } from "../../services/extensions/extensionStore";
import { pageRefusalMessage, refusedByPagePolicy, watchPagePolicy } from "../../services/connectors/pagePolicy";
import { AllowOriginAction } from "../core/AllowOriginAction";

type State = { kind: "loading" } | { kind: "ready"; ext: Extension; problems: string[] } | { kind: "failed"; error: string; fallback: Extension | null; refusedOrigin: string | null };

export function ExtensionDetail({ entry, registry, onClose }: { entry: Extension; registry: string; onClose: () => void }) {
  const [tab, setTab] = useState<"readme" | "changelog">("readme");
  const [state, setState] = useState<State>({ kind: "loading" });

  useEffect(() => {
    let live = true;
    watchPagePolicy();
    setState({ kind: "loading" });
    let answer: DetailOutcome | null = null;
    void getExtDetail(entry.id, fetch, { base: registry, report: (o) => (answer = o) }).then(async () => {
      const r = answer;
      if (!live || !r) return;
      if (r.ok) return setState({ kind: "ready", ext: r.ext, problems: r.problems });
      const origin = registryOrigin(registry);
      const refused = origin && (await refusedByPagePolicy(origin)) ? origin : null;
      if (live) setState({ kind: "failed", error: refused ? pageRefusalMessage(origin) : r.error, fallback: r.fallback, refusedOrigin: refused });
    });
    return () => {
      live = false;
    };
  }, [entry.id, registry]);

  const shown = state.kind === "ready" ? state.ext : state.kind === "failed" ? (state.fallback ?? entry) : entry;
  const text = tab === "readme" ? shown.readme : shown.changelog;
  const missing = tab === "readme" ? "This extension has no README." : "This extension has no CHANGELOG.";
  return (
    <section aria-label={`${shown.name} details`} data-extension-detail={entry.id} data-detail-state={state.kind}>
      <header style={{ display: "flex", gap: 6, alignItems: "center" }}>
        <h3 style={{ margin: 0 }}>{shown.name}</h3>
        <span className="zem-muted">{shown.version}</span>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </header>
      <p>
        {shown.publisher} · {shown.id} · {shown.categories.join(", ")} · {shown.tags.join(", ")} · {fmtDownloads(shown.downloads)} downloads · {fmtRating(shown.rating)}
      </p>
      {/^https?:\/\//.test(shown.marketplaceUrl) && (
        <a href={shown.marketplaceUrl} target="_blank" rel="noopener noreferrer">
          Registry page
        </a>
      )}
      {state.kind === "loading" && <p role="status">Reading {entry.id} from the registry…</p>}
      {state.kind === "failed" && (
        <div role="alert">
          <p>{state.error}</p>
          {state.refusedOrigin && <AllowOriginAction origin={state.refusedOrigin} />}
        </div>
      )}
      {state.kind === "ready" && state.problems.map((p) => <p key={p} role="alert">{p}</p>)}
      <div role="tablist" aria-label="Extension documents">
        <button type="button" role="tab" aria-selected={tab === "readme"} onClick={() => setTab("readme")}>
          README
        </button>
        <button type="button" role="tab" aria-selected={tab === "changelog"} onClick={() => setTab("changelog")}>
          CHANGELOG
        </button>
      </div>
      {state.kind !== "loading" && (
        <div role="tabpanel" aria-label={tab === "readme" ? "README" : "CHANGELOG"}>
          {text ? (
            // The one sanitised renderer: raw HTML stays text, only http(s) links.
            <div className="zem-markdown" data-extension-doc={tab} dangerouslySetInnerHTML={{ __html: renderReadme(text) }} />
          ) : (
            <p className="zem-muted" data-extension-doc={tab}>
              {state.kind === "failed" ? shown.description : missing}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
