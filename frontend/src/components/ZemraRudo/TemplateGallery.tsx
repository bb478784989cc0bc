import { useEffect, useMemo, useState } from "react";
import {
  categoryCounts,
  downloadLocalTemplateCloudPack,
  filterCatalogSummaries,
  loadOnlineTemplateCatalog,
  loadOnlineTemplateDetail,
  mergeCatalogSummaries,
  pageOf,
  type Catalog,
  type Template,
  type TemplateSummary,
} from "../../services/workflows/catalog";
import { localTemplates } from "../../services/templateBuilder/store";

export function catalogBaseUrl(): string {
  try {
    return new URL("template-catalog", document.baseURI).href;
  } catch {
    return "template-catalog";
  }
}

// The editor's "Templates" tab: local templates and the cloud catalogue.
export function TemplateGallery({ query, onImport }: { query: string; onImport: (t: Template) => void }) {
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [state, setState] = useState<"loading" | "loaded" | "failed">("loading");
  const [notice, setNotice] = useState("");
  const [category, setCategory] = useState("All");
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<TemplateSummary | null>(null);
  const [detail, setDetail] = useState<Template | null>(null);
  const [detailError, setDetailError] = useState("");
  const locals = useMemo(localTemplates, []);

  useEffect(() => {
    let live = true;
    loadOnlineTemplateCatalog({ baseUrl: catalogBaseUrl() })
      .then((c) => live && (setCatalog(c), setState("loaded")))
      .catch(() => live && setState("failed"));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => setPage(1), [query, category]);

  const all = mergeCatalogSummaries(locals, catalog?.templates ?? []);
  const filtered = filterCatalogSummaries(all, { query, category });
  const shown = pageOf(filtered, page);

  const openCard = (s: TemplateSummary) => {
    setOpen(s);
    setDetail(null);
    setDetailError("");
    loadOnlineTemplateDetail(s, { catalog })
      .then(setDetail)
      .catch(() => setDetailError("Template details could not be loaded"));
  };

  const exportPack = () => {
    try {
      const r = downloadLocalTemplateCloudPack(locals);
      setNotice(`${r.count} workflows exported as ${r.filename}`);
    } catch (e) {
      setNotice(e instanceof Error ? e.message : "Cloud pack export failed");
    }
  };

  return (
    <div className="rudo-gallery">
      <div aria-live="polite">
        {state === "loading" && "Connecting to cloud gallery…"}
        {state === "loaded" && `${catalog?.templates.length ?? 0} cloud workflows available`}
        {state === "failed" && (
          <>
            <span aria-hidden>☁̸</span> {locals.length} cloud-ready local workflows <span className="rudo-badge">Local cloud pack</span>
          </>
        )}
      </div>
      {(notice || state === "failed") && <p className="rudo-muted">{notice || "Cloud gallery could not be reached. Your built-in workflows are still cloud-pack downloadable here."}</p>}
      <button type="button" onClick={exportPack}>Download Cloud Pack</button>
      <div className="rudo-tabs">
        {categoryCounts(all).map((c) => (
          <button key={c.name} type="button" aria-pressed={category === c.name} onClick={() => setCategory(c.name)}>
            {c.name} {c.count}
          </button>
        ))}
      </div>
      <p className="rudo-muted">{filtered.length ? `${filtered.length} results · Page ${shown.page} of ${shown.pages}` : "No templates match this search."}</p>
      {shown.items.map((t) => (
        <button key={t.id} type="button" className="rudo-library-item" onClick={() => openCard(t)}>
          <span>{t.name}</span>
          <span className="rudo-badge">{t.nodeCount} nodes</span>
        </button>
      ))}
      {shown.pages > 1 && (
        <div>
          <button type="button" disabled={shown.page <= 1} onClick={() => setPage(shown.page - 1)}>Previous</button>
          <button type="button" disabled={shown.page >= shown.pages} onClick={() => setPage(shown.page + 1)}>Next</button>
        </div>
      )}
      {open && (
        <div className="rudo-modal-back" onClick={() => setOpen(null)}>
          <div className="rudo-modal" role="dialog" aria-modal="true" aria-label={open.name} onClick={(e) => e.stopPropagation()}>
            <h3>{open.name}</h3>
            <span className="rudo-badge">{open.local ? (open.cloudReady ? "Cloud-ready" : "Offline ready") : "Cloud gallery"}</span>
            <p>{open.desc}</p>
            <p>Setup estimate: {open.estimatedTime}</p>
            {!detail && !detailError && <p>Loading template details…</p>}
            {detailError && <p className="rudo-error">{detailError}</p>}
            {detail && (
              <>
                <h4>Workflow preview</h4>
                <ol>{detail.nodes.map((n) => <li key={n.id}>{n.label || n.typeId}</li>)}</ol>
                <ul>{detail.features?.map((f) => <li key={f}>{f}</li>)}</ul>
                <h4>Required connections</h4>
                {detail.requirements?.length ? <ul>{detail.requirements.map((r) => <li key={r}>{r}</li>)}</ul> : <p>No external account required.</p>}
                <ol>{detail.setupSteps?.map((s) => <li key={s}>{s}</li>)}</ol>
                <ul>{detail.bestFor?.map((b) => <li key={b}>{b}</li>)}</ul>
                <h4>Review before activation</h4>
                <p>{detail.validation?.state}</p>
                <ul>{detail.validation?.warnings.map((w) => <li key={w}>{w}</li>)}</ul>
                <p className="rudo-muted">Secret values are never included. Saved profile credentials attach automatically when the flow runs.</p>
                <button
                  type="button"
                  onClick={() => {
                    onImport(detail);
                    setOpen(null);
                  }}
                >
                  Import to Rudo
                </button>
              </>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
