// "Continue with Zemora" from a companion application: the page is opened
// with ?open=<app> (and the mobile app's PKCE-style challenge in "cc"), and
// the signed-in session mints a short-lived link token for that app.
import { tradedeskUrl } from "../../lib/config";

export type OpenAppRequest = { app: "tradedesk" } | { app: "elvy-mobile"; challenge: string };

const CHALLENGE = /^[A-Za-z0-9_-]{43}$/;

export interface AddressBar {
  href: string;
  replace(href: string): void;
}

// Reads "open" and "cc" once; a request it recognises is removed from the
// address (the other parameters and the fragment stay) without a history
// entry. Anything else leaves the address as it was.
export function takeOpenAppRequest(bar: AddressBar): OpenAppRequest | null {
  const url = new URL(bar.href);
  const open = url.searchParams.get("open");
  let request: OpenAppRequest | null = null;
  if (open === "tradedesk") request = { app: "tradedesk" };
  else if (open === "elvy-mobile") {
    const challenge = url.searchParams.get("cc") ?? "";
    if (CHALLENGE.test(challenge)) request = { app: "elvy-mobile", challenge };
  }
  if (!request) return null;
  url.searchParams.delete("open");
  url.searchParams.delete("cc");
  bar.replace(url.href);
  return request;
}

export interface LinkSession {
  signedIn: boolean;
  _request<T>(path: string, options: { body: unknown }): Promise<T>;
}

async function linkToken(auth: LinkSession, body: Record<string, string>, noToken: string): Promise<string> {
  const reply = await auth._request<{ token?: unknown }>("/api/core/link-token", { body });
  if (typeof reply?.token !== "string" || !reply.token) throw new Error(noToken);
  return reply.token;
}

export const ELVY_RETURN = "rerudedi://auth";

// The address that hands the link back to the mobile app.
export async function elvyMobileLink(auth: LinkSession, challenge: string): Promise<string> {
  if (!auth.signedIn) throw new Error("Sign in to Zemora first.");
  const token = await linkToken(auth, { audience: "elvy-mobile", challenge }, "Could not finish the ELVY sign-in. Try again from the app.");
  return `${ELVY_RETURN}#zem_link=${encodeURIComponent(token)}`;
}

// The trading desk's address with the link, for the system browser.
export async function tradedeskLink(auth: LinkSession, base = tradedeskUrl()): Promise<string> {
  if (!auth.signedIn) throw new Error("Sign in to Zemora first, then open the trading desk.");
  if (!base) throw new Error("The trading desk's address is not set (setting tradedeskUrl).");
  const token = await linkToken(auth, { audience: "tradedesk" }, "Could not create a sign-in link. Try again.");
  return `${base}/#zem_link=${encodeURIComponent(token)}`;
}
