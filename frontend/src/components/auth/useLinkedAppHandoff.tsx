// Runs the companion application's "Continue with Zemora" once the user is
// signed in, and shows the way back to the mobile app.
import { useEffect, useState } from "react";
import { openExternal } from "../../lib/windowControls";
import { zemAuth } from "../../services/auth";
import { elvyMobileLink, takeOpenAppRequest, tradedeskLink, type OpenAppRequest } from "../../services/auth/linkedApp";
import type { SessionState } from "../../services/session";
import { toast } from "../../store/notificationStore";

let pending: OpenAppRequest | null | undefined;

function request(): OpenAppRequest | null {
  if (pending === undefined) {
    pending = takeOpenAppRequest({ href: window.location.href, replace: (href) => window.history.replaceState(window.history.state, "", href) });
  }
  return pending;
}

export function useLinkedAppHandoff(session: SessionState) {
  const [returnLink, setReturnLink] = useState<string | null>(null);
  const ready = session.status === "signed-in" && !session.profile.isGuest;
  useEffect(() => {
    const r = request();
    if (!ready || !r) return;
    pending = null;
    const run = async () => {
      if (r.app === "elvy-mobile") {
        const link = await elvyMobileLink(zemAuth, r.challenge);
        setReturnLink(link);
        window.location.href = link;
      } else {
        openExternal(await tradedeskLink(zemAuth));
      }
    };
    run().catch((e: unknown) => toast(e instanceof Error && e.message ? e.message : "Could not return to the app", "warn"));
  }, [ready]);
  if (!returnLink) return null;
  return (
    <div id="zem-app-return" className="zem-app zem-auth-modal" role="dialog" aria-label="Return to the ELVY app">
      <div className="zem-auth">
        <p>Signed in. Go back to ELVY to finish.</p>
        <a className="zem-auth-primary" href={returnLink} style={{ textAlign: "center", textDecoration: "none" }}>
          Return to ELVY app
        </a>
        <p className="zem-auth-note">This link works for the next 2 minutes.</p>
      </div>
    </div>
  );
}

// The title bar's Tradedesk tab.
export function openTradedesk(): void {
  tradedeskLink(zemAuth).then(openExternal, (e: unknown) =>
    toast(e instanceof Error && e.message ? e.message : "Could not open Tradedesk trading desk", "warn"),
  );
}
