// The asset library on the creator service: characters, places, props and
// products with the locked look every scene prompt keeps them to.
import { useEffect, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { creatorService } from "../../../services/creator/service";
import { objectOf } from "../../../services/creator/workflows";
import { creatorServiceGap, ServiceNotice } from "./serviceGate";

type Row = Record<string, unknown>;
const KINDS = [
  ["character", "Character"],
  ["scene", "Location"],
  ["prop", "Prop"],
  ["product", "Product"],
] as const;

const definitionOf = (a: Row) => objectOf(a.definition_json) as { description?: string; lockedLook?: string };

export function AssetLibrary() {
  const gap = creatorServiceGap();
  const [assets, setAssets] = useState<Row[] | null>(null);
  const [kind, setKind] = useState<string>("character");
  const [name, setName] = useState("");
  const [look, setLook] = useState("");
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = () =>
    creatorService
      .listAssets({ limit: 60 })
      .then((l) => setAssets(Array.isArray(l) ? l : []))
      .catch((e) => setError(errorText(e)));
  useEffect(() => {
    if (!gap) void load();
  }, [gap]);
  if (gap) return <section data-room="assets"><ServiceNotice gap={gap} /></section>;

  const act = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      await load();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const add = () =>
    act(async () => {
      if (!name.trim()) throw new Error("An asset needs a name.");
      await creatorService.createAsset({ assetType: kind, name: name.trim(), definition_json: { description: look.trim(), lockedLook: look.trim() }, source: "uploaded" });
      setName("");
      setLook("");
    });

  return (
    <section className="zem-room" data-room="assets">
      <h3>Asset library</h3>
      <fieldset className="zem-studio-row">
        <legend>Add an asset</legend>
        <select aria-label="Asset kind" value={kind} onChange={(e) => setKind(e.target.value)}>
          {KINDS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
        <input aria-label="Asset name" value={name} onChange={(e) => setName(e.target.value)} placeholder="Name" />
        <input aria-label="Locked look" value={look} onChange={(e) => setLook(e.target.value)} placeholder="How it always looks" />
        <button type="button" disabled={busy} onClick={() => void add()}>
          Add asset
        </button>
      </fieldset>
      {error && <p className="zem-studio-error" role="alert">{error}</p>}
      {!assets ? (
        <p className="zem-room-muted">Loading…</p>
      ) : !assets.length ? (
        <p className="zem-room-muted">No assets yet. Add the characters, places and products your scenes keep.</p>
      ) : (
        <ul className="zem-room-assets" aria-label="Assets">
          {assets.map((a) => {
            const id = String(a.id);
            const d = definitionOf(a);
            const current = d.lockedLook || d.description || "";
            return (
              <li key={id} data-asset={String(a.name ?? "")}>
                <b>{KINDS.find(([k]) => k === a.assetType)?.[1] ?? String(a.assetType ?? "")}</b> {String(a.name ?? "")}
                <input aria-label={`Locked look of ${String(a.name ?? "")}`} value={drafts[id] ?? current} onChange={(e) => setDrafts((x) => ({ ...x, [id]: e.target.value }))} />
                <button type="button" disabled={busy || (drafts[id] ?? current) === current} onClick={() => void act(() => creatorService.updateAsset(id, { definition_json: { ...d, lockedLook: (drafts[id] ?? "").trim() } }))}>
                  Save look
                </button>
                <button type="button" disabled={busy} onClick={() => void act(() => creatorService.deleteAsset(id))}>
                  Delete
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
