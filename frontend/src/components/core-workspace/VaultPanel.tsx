// The vault panel: a save is previewed (note, transaction, summary), the
// owner approves that exact preview, and only then is it applied. Notes
// and sources are shown as text; a locator becomes a link only for http(s).
import { useMemo, useState } from "react";
import { safeHref } from "../../lib/safeUrls";
import type { CoreNode } from "../../services/core/graph";
import { findOwnerApproval, grantOwnerApproval } from "../../services/core/ownerApprovals";
import {
  applyApprovedVaultTransaction,
  buildVaultMaintenancePlan,
  captureCoreVaultSource,
  createCoreVaultCanvas,
  loadCoreVault,
  persistCoreVault,
  NOTE_TYPES,
  previewCoreVaultSave,
  repairDeadLink,
  repairMissingFrontmatter,
  repairOrphanNote,
  retrieveVaultContext,
  seedCoreVaultFromGraph,
  transactionSummary,
  vaultApprovalPreview,
  VAULT_MODES,
  type Authority,
  type CoreVault,
  type NoteType,
  type VaultCanvas,
  type VaultMode,
  type VaultTransaction,
} from "../../services/core/vault";

function httpLink(locator: string): string | null {
  const href = safeHref(locator);
  return href && /^https?:/i.test(href) ? href : null;
}

// A stored map drawn as it was laid out: boxes for sources and notes,
// lines for links and support. Labels are text nodes, never markup.
function CanvasMap({ canvas }: { canvas: VaultCanvas }) {
  const pad = 20;
  const minX = Math.min(0, ...canvas.nodes.map((n) => n.x)) - pad;
  const minY = Math.min(0, ...canvas.nodes.map((n) => n.y)) - pad;
  const maxX = Math.max(1, ...canvas.nodes.map((n) => n.x + n.width)) + pad;
  const maxY = Math.max(1, ...canvas.nodes.map((n) => n.y + n.height)) + pad;
  const at = new Map(canvas.nodes.map((n) => [n.id, n]));
  const centre = (id: string) => {
    const n = at.get(id);
    return n ? { x: n.x + n.width / 2, y: n.y + n.height / 2 } : null;
  };
  return (
    <svg role="img" aria-label={canvas.title} data-vault-canvas viewBox={`${minX} ${minY} ${maxX - minX} ${maxY - minY}`} style={{ width: "100%", maxHeight: 360, background: "#141516", borderRadius: 8 }}>
      {canvas.edges.map((e, i) => {
        const a = centre(e.from);
        const b = centre(e.to);
        if (!a || !b) return null;
        return (
          <g key={`${e.from}-${e.to}-${i}`} data-vault-canvas-edge={e.label}>
            <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke={e.label === "supports" ? "#22c55e" : "#9ca3af"} strokeWidth={2} />
            <text x={(a.x + b.x) / 2} y={(a.y + b.y) / 2 - 4} fill="#d1d5db" fontSize={14} textAnchor="middle">
              {e.label}
            </text>
          </g>
        );
      })}
      {canvas.nodes.map((n) => (
        <g key={n.id} data-vault-canvas-node={n.kind}>
          <rect x={n.x} y={n.y} width={n.width} height={n.height} rx={8} fill="#1f2022" stroke={n.color} strokeWidth={2} />
          <text x={n.x + 12} y={n.y + 28} fill={n.color} fontSize={16}>
            {n.label.length > 28 ? `${n.label.slice(0, 27)}…` : n.label}
          </text>
          <text x={n.x + 12} y={n.y + 52} fill="#9ca3af" fontSize={12}>
            {n.kind}
          </text>
        </g>
      ))}
    </svg>
  );
}

interface Pending {
  transaction: VaultTransaction;
  summary: string;
}

export function VaultPanel({ node }: { node: CoreNode }) {
  const [vault, setVault] = useState<CoreVault>(() => loadCoreVault());
  const [title, setTitle] = useState("");
  const [type, setType] = useState<NoteType>("concept");
  const [mode, setMode] = useState<VaultMode>(vault.mode);
  const [tags, setTags] = useState("");
  const [body, setBody] = useState("");
  const [pending, setPending] = useState<Pending | null>(null);
  const [message, setMessage] = useState("");
  const [query, setQuery] = useState("");
  const [src, setSrc] = useState({ title: "", locator: "", authority: "unknown" as Authority, content: "" });
  const [canvasTitle, setCanvasTitle] = useState("");
  const [shownCanvas, setShownCanvas] = useState(0);

  const noteTitle = title.trim() || `${node.label} operating note`;
  const plan = useMemo(() => buildVaultMaintenancePlan(vault), [vault]);
  const found = useMemo(() => (query.trim() ? retrieveVaultContext(vault, query, 5) : null), [vault, query]);

  const preview = () => {
    try {
      const p = previewCoreVaultSave({ title: noteTitle, type, mode, tags: tags.split(",").map((t) => t.trim()).filter(Boolean), body }, { ...vault, mode });
      setPending({ transaction: p.transaction, summary: p.summary });
      setMessage("");
    } catch (error) {
      setMessage((error as Error).message);
    }
  };

  const approveAndApply = () => {
    if (!pending) return;
    try {
      // The owner's click on "Approve and save" is the approval of this
      // exact preview.
      const approvalPreview = vaultApprovalPreview(pending.transaction);
      if (!findOwnerApproval(approvalPreview)) grantOwnerApproval(approvalPreview);
      const out = applyApprovedVaultTransaction(pending.transaction);
      setVault(out.vault);
      setMessage(out.message);
    } catch (error) {
      setMessage((error as Error).message);
      setVault(loadCoreVault());
    }
  };

  const makeCanvas = () => {
    const out = createCoreVaultCanvas(loadCoreVault(), canvasTitle.trim() || undefined);
    if (!persistCoreVault(out.vault)) {
      setMessage("Browser storage is full: the canvas map was not saved.");
      return;
    }
    setVault(out.vault);
    setShownCanvas(0);
    setMessage(`Canvas map "${out.canvas.title}" made: ${out.vault.notes.length} notes, ${out.vault.sources.length} sources.`);
  };

  const stage = (t: VaultTransaction | null, label: string) => {
    if (!t) setMessage(`Nothing to repair for ${label}.`);
    else setPending({ transaction: t, summary: transactionSummary(t) });
  };

  return (
    <section aria-label="Vault" data-core-panel="vault" style={{ display: "grid", gap: 10 }}>
      <label>
        Title <input value={title} placeholder={`${node.label} operating note`} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
        <label>
          Type{" "}
          <select value={type} onChange={(e) => setType(e.target.value as NoteType)}>
            {NOTE_TYPES.map((t) => (
              <option key={t}>{t}</option>
            ))}
          </select>
        </label>
        <label>
          Mode{" "}
          <select value={mode} onChange={(e) => setMode(e.target.value as VaultMode)}>
            {VAULT_MODES.map((m) => (
              <option key={m}>{m}</option>
            ))}
          </select>
        </label>
        <label>
          Tags <input value={tags} onChange={(e) => setTags(e.target.value)} placeholder="core, sales" />
        </label>
      </div>
      <label>
        Body <textarea value={body} rows={4} onChange={(e) => setBody(e.target.value)} />
      </label>
      <div style={{ display: "flex", gap: 8 }}>
        <button type="button" onClick={preview}>
          Preview save
        </button>
        <button type="button" onClick={() => stage(seedCoreVaultFromGraph({ ...vault, mode }, node).transaction, "seed")}>
          Seed
        </button>
      </div>
      {pending && (
        <div data-vault-preview style={{ border: "1px solid rgba(255,255,255,.14)", borderRadius: 8, padding: 8 }}>
          <p>{pending.summary}</p>
          <pre style={{ whiteSpace: "pre-wrap", maxHeight: 180, overflow: "auto" }}>{pending.transaction.note.markdown}</pre>
          <button type="button" onClick={approveAndApply}>
            Approve and save
          </button>
        </div>
      )}
      {message && (
        <p role="status" data-vault-message>
          {message}
        </p>
      )}
      <details>
        <summary>Capture a source</summary>
        <div style={{ display: "grid", gap: 6 }}>
          <input aria-label="Source title" value={src.title} onChange={(e) => setSrc({ ...src, title: e.target.value })} placeholder="Title" />
          <input aria-label="Source locator" value={src.locator} onChange={(e) => setSrc({ ...src, locator: e.target.value })} placeholder="https://… or local:…" />
          <select aria-label="Source authority" value={src.authority} onChange={(e) => setSrc({ ...src, authority: e.target.value as Authority })}>
            {["official", "primary", "secondary", "community", "synthetic", "unknown"].map((a) => (
              <option key={a}>{a}</option>
            ))}
          </select>
          <textarea aria-label="Source content" value={src.content} onChange={(e) => setSrc({ ...src, content: e.target.value })} rows={3} />
          <button type="button" onClick={() => stage(captureCoreVaultSource(src, vault).transaction, "source")}>
            Preview capture
          </button>
        </div>
      </details>
      <details>
        <summary>Maintenance ({plan.summary})</summary>
        <ul>
          {plan.actions.map((a) => (
            <li key={a.id}>
              {a.label}{" "}
              {"issue" in a && a.issue && (
                <button
                  type="button"
                  onClick={() => {
                    try {
                      const i = a.issue!;
                      stage(i.kind === "dead_link" ? repairDeadLink(vault, i.target ?? "") : i.kind === "orphan" ? repairOrphanNote(vault, i.path) : repairMissingFrontmatter(vault, i.path), i.label);
                    } catch (error) {
                      setMessage((error as Error).message);
                    }
                  }}
                >
                  Repair
                </button>
              )}
            </li>
          ))}
        </ul>
      </details>
      <details data-vault-canvases>
        <summary>Canvas maps ({vault.canvases.length})</summary>
        <div style={{ display: "grid", gap: 6 }}>
          <div style={{ display: "flex", gap: 8 }}>
            <input aria-label="Canvas title" value={canvasTitle} onChange={(e) => setCanvasTitle(e.target.value)} placeholder="ELVY Core Vault Map" />
            <button type="button" onClick={makeCanvas}>
              Make canvas map
            </button>
          </div>
          {vault.canvases.length > 0 && (
            <>
              <select aria-label="Canvas map" value={Math.min(shownCanvas, vault.canvases.length - 1)} onChange={(e) => setShownCanvas(Number(e.target.value))}>
                {vault.canvases.map((c, i) => (
                  <option key={`${c.createdAt}-${i}`} value={i}>
                    {c.title}
                    {c.createdAt ? ` · ${new Date(c.createdAt).toLocaleString()}` : ""}
                  </option>
                ))}
              </select>
              <CanvasMap canvas={vault.canvases[Math.min(shownCanvas, vault.canvases.length - 1)]} />
            </>
          )}
        </div>
      </details>
      <label>
        Search the vault <input value={query} onChange={(e) => setQuery(e.target.value)} />
      </label>
      {found && <pre style={{ whiteSpace: "pre-wrap" }}>{found.context || "No matches."}</pre>}
      <h4>Notes ({vault.notes.length})</h4>
      <ul data-vault-notes>
        {vault.notes.slice(0, 20).map((n) => (
          <li key={n.path}>
            {n.title} <small>{n.path}</small>
          </li>
        ))}
      </ul>
      {vault.sources.length > 0 && (
        <>
          <h4>Sources</h4>
          <ul>
            {vault.sources.slice(0, 20).map((s) => {
              const href = httpLink(s.locator);
              return (
                <li key={s.id}>
                  {s.title} ({s.authority}){" "}
                  {href ? (
                    <a href={href} target="_blank" rel="noreferrer noopener">
                      {s.locator}
                    </a>
                  ) : (
                    <span>{s.locator}</span>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {vault.hotContext && <pre style={{ whiteSpace: "pre-wrap" }}>{vault.hotContext}</pre>}
    </section>
  );
}
