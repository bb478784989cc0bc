// A note shown in a browser: local files, agents and the companion need the
// desktop app. Dismissing it keeps it hidden.
import { useState } from "react";
import { isDesktop } from "../../lib/runMode";
import { readText, writeText } from "../../lib/storage";

const KEY = "zem-web-notice-dismissed";

export function WebNotice() {
  const [hidden, setHidden] = useState(() => isDesktop || readText(KEY) === "1");
  if (hidden) return null;
  return (
    <div className="zem-webnotice" role="note">
      <strong>You are using Zemora in a browser.</strong>
      <p style={{ margin: "4px 0 8px", color: "#9a9ca3" }}>
        Local folders, coding agents, local models and the companion run in the Zemora desktop app.
      </p>
      <button
        type="button"
        className="zem-primary-btn"
        onClick={() => {
          writeText(KEY, "1");
          setHidden(true);
        }}
      >
        Dismiss
      </button>
    </div>
  );
}
