import { useState } from "react";
import { screenGuide } from "../../lib/nativeCommands";
import { PanelFrame } from "./PanelFrame";

// The bar appears shortly after every start. Until the companion's own
// panels exist it says so, and the user can put it away (Ctrl+Shift+H or
// the tray bring it back).
export default function CompanionPopup() {
  const [error, setError] = useState("");
  const hide = () => {
    setError("");
    screenGuide.popupClose().catch((e: unknown) => setError(e instanceof Error ? e.message : String(e)));
  };
  return (
    <PanelFrame view="elvy-companion-popup" title="ELVY Companion">
      <span>Not available in this build yet. </span>
      <button type="button" onClick={hide} style={{ marginLeft: 6 }}>
        Hide
      </button>
      {error && <div role="alert">{error}</div>}
    </PanelFrame>
  );
}
