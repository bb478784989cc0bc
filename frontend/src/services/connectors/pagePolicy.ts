// The page's own policy lets it contact only the addresses it lists. A fetch
// it refuses fails with a bare network error; the browser also reports the
// refusal as an event, which is how a step can say what happened and what
// the user can do about it.
import { originOf } from "./settings";

const refused = new Set<string>();
let watching = false;

export function watchPagePolicy(): void {
  if (watching || typeof document === "undefined") return;
  watching = true;
  document.addEventListener("securitypolicyviolation", (e) => {
    if (!String(e.violatedDirective || e.effectiveDirective).startsWith("connect-src")) return;
    const origin = originOf(e.blockedURI);
    if (origin) refused.add(origin);
  });
}

// Whether the policy refused `origin`; the report may come a moment after
// the failed fetch.
export async function refusedByPagePolicy(origin: string, settleMs = 50): Promise<boolean> {
  if (refused.has(origin)) return true;
  await new Promise((r) => setTimeout(r, settleMs));
  return refused.has(origin);
}

export function pageRefusalMessage(origin: string): string {
  return `This step may not reach ${origin}: the app's page policy lets it contact only the addresses it lists. To allow this one, use "Allow ${origin}…" here (in the desktop app), or add "${origin}" to provider_custom_origins in settings.json and restart Zemora.`;
}

// The origin a step's error says the page policy refused, if it says so.
export function refusedOriginIn(error: string | undefined): string | null {
  const m = /^This step may not reach (https?:\/\/[^\s:]+(?::\d+)?): the app's page policy/.exec(String(error ?? ""));
  return m ? m[1] : null;
}
