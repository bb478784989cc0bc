import { pairedAppUrl } from "../../lib/config";
import { openExternal } from "../../lib/windowControls";
import { useShell } from "../../store/shellStore";

// Ads Studio moved to the paired marketing application.
export default function AdsNotice() {
  const activateMode = useShell((s) => s.activateMode);
  const url = pairedAppUrl();
  return (
    <div className="zem-fullbleed" data-mode-screen="ads">
      <div className="zem-na">
        <span className="zem-na-badge">CX</span>
        <h2>Moved to Corvanta Creative OS</h2>
        <p>Ads Studio is available in the standalone marketing application at {url}</p>
        <p>
          <a
            href={url}
            target="_blank"
            rel="noreferrer"
            onClick={(e) => {
              e.preventDefault();
              openExternal(url);
            }}
          >
            Launch Corvanta Studio →
          </a>
        </p>
        <button type="button" className="zem-primary-btn" onClick={() => activateMode("code")}>
          Return to Zemora
        </button>
      </div>
    </div>
  );
}
