// "Corvanta Ads Studio": an ad plan from a brief, its rooms, its gates, the
// hand-over to the canvas and approved publishing.
import { useState } from "react";
import { storedAuthToken } from "../../lib/authToken";
import { pairedAppUrl } from "../../lib/config";
import { useSession } from "../layout/useSession";
import {
  adsRoomExports, approveAdsGate, createAdsProject, getActiveAdsProject, OBJECTIVES, CURRENCIES, platformOptions, publishAdsCampaign, rebuildAdsProject, saveAdsProject, sendAdsToRudo, summarizeAdsProject, type AdsProject,
} from "../../services/studios/ads";
import { ProductHooksPanel, ProductShotsRoom } from "./ProductShots";
import { downloadText, GateList } from "./shared";
import "./studios.css";

const ROOMS = ["Readiness Audit", "Budget Allocation", "Creative Copy", "Monitoring", "Product Shots"] as const;

export default function AdsStudio() {
  const [project, setProject] = useState<AdsProject | null>(() => getActiveAdsProject());
  const [brief, setBrief] = useState(project?.brief ?? "");
  const [room, setRoom] = useState<(typeof ROOMS)[number]>("Readiness Audit");
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const session = useSession();
  // A guest has no account token to publish with.
  const signedIn = session.status === "signed-in" && !session.profile.isGuest;

  const keep = (p: AdsProject) => {
    const { result } = saveAdsProject(p);
    setProject(p);
    setError(result.ok ? null : `Couldn't save the campaign: ${result.error}`);
  };
  const publish = async () => {
    if (!project) return;
    setBusy(true);
    setNote(null);
    setError(null);
    try {
      await publishAdsCampaign(project, { baseUrl: pairedAppUrl(), token: signedIn ? storedAuthToken() : null });
      setNote("Campaign published to the Zemora Business ad network.");
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  const exports = project ? adsRoomExports(project) : [];
  return (
    <div className="zem-fullbleed" data-mode-screen="ads">
      <div className="zem-studio" data-studio="ads">
        <h2>Corvanta Ads Studio</h2>
        <textarea aria-label="Campaign brief" value={brief} onChange={(e) => setBrief(e.target.value)} placeholder="₹2 lakh for leads on Google and Meta, pixel tracking live, 20% launch offer, landing page …" />
        <div className="zem-studio-row">
          <button type="button" className="zem-primary-btn" onClick={() => keep(project ? rebuildAdsProject(project, { brief }) : createAdsProject(brief))}>
            {project ? "Rebuild plan" : "Create plan"}
          </button>
          {project && (
            <button type="button" onClick={() => keep(createAdsProject(brief))}>
              New campaign
            </button>
          )}
          {project && (
            <>
              <label>
                Objective{" "}
                <select value={project.objective} onChange={(e) => keep(rebuildAdsProject(project, { objective: e.target.value }))}>
                  {Object.entries(OBJECTIVES).map(([id, label]) => (
                    <option key={id} value={id}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                Currency{" "}
                <select value={project.currency} onChange={(e) => keep(rebuildAdsProject(project, { currency: e.target.value }))}>
                  {CURRENCIES.map((c) => (
                    <option key={c}>{c}</option>
                  ))}
                </select>
              </label>
              <label>
                Monthly budget <input type="number" min={1} value={project.monthlyBudget} onChange={(e) => keep(rebuildAdsProject(project, { monthlyBudget: Number(e.target.value) }))} />
              </label>
            </>
          )}
        </div>
        <p className="zem-studio-summary" data-ads-summary>
          {summarizeAdsProject(project)}
        </p>
        {project && (
          <>
            <div className="zem-studio-row">
              {platformOptions().map((pl) => (
                <label key={pl.id}>
                  <input
                    type="checkbox"
                    checked={project.platformIds.includes(pl.id)}
                    onChange={(e) => {
                      const ids = e.target.checked ? [...project.platformIds, pl.id] : project.platformIds.filter((x) => x !== pl.id);
                      if (ids.length) keep(rebuildAdsProject(project, { platforms: ids }));
                    }}
                  />{" "}
                  {pl.label}
                </label>
              ))}
            </div>
            <div className="zem-studio-tabs" role="tablist">
              {ROOMS.map((r) => (
                <button key={r} type="button" role="tab" aria-selected={room === r} onClick={() => setRoom(r)}>
                  {r}
                </button>
              ))}
            </div>
            {room === "Product Shots" ? (
              <ProductShotsRoom />
            ) : (
              <pre>{exports[ROOMS.indexOf(room)]?.text}</pre>
            )}
            {room === "Creative Copy" && <ProductHooksPanel key={project.id} />}
            {room !== "Product Shots" && (
              <button type="button" onClick={() => downloadText(exports[ROOMS.indexOf(room)].file, exports[ROOMS.indexOf(room)].text)}>
                Download {exports[ROOMS.indexOf(room)].file}
              </button>
            )}
            <h3>Approvals</h3>
            <GateList gates={project.approvals} onApprove={(id) => keep(approveAdsGate(project, id))} />
            <div className="zem-studio-row">
              <button type="button" onClick={() => downloadText(exports[4].file, exports[4].text, "application/json")}>
                Export manifest
              </button>
              <button type="button" onClick={() => (sendAdsToRudo(project), setNote("Sent the ads approval workflow to Rudo."))}>
                Open Ads approval workflow
              </button>
              <button type="button" disabled={busy} onClick={() => void publish()}>
                Publish to Zemora Business
              </button>
            </div>
          </>
        )}
        {note && <p className="zem-studio-note">{note}</p>}
        {error && <p className="zem-studio-error">{error}</p>}
      </div>
    </div>
  );
}
