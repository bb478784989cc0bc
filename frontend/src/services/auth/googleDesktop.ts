// Google sign-in on the desktop: the system browser shows Google's page, the
// native loopback listener receives the code, the native side trades it for
// Google's identity token.
import { encodeBase64 } from "../../lib/base64";

export const GOOGLE_UNAVAILABLE = "Google sign-in is unavailable in this desktop build. Use email sign-in or update Zemora Code.";
export const GOOGLE_NOT_CONFIGURED =
  "Google sign-in is not set up: the address of Google's sign-in page (setting googleAuthEndpoint) is empty.";
export const GOOGLE_TIMEOUT = "Google login timed out. Please try again or use email/password.";
export const POLL_INTERVAL_MS = 500;
export const MAX_POLLS = 60;

// The user-facing sentence for an error the listener's page reported.
export function googleErrorText(code: string | null | undefined): string {
  switch (code) {
    case "redirect_uri_mismatch":
      return "Google rejected the sign-in redirect (redirect_uri_mismatch). The desktop app's OAuth client must allow loopback redirects — check the client ID in Google Cloud Console.";
    case "invalid_client":
    case "unauthorized_client":
      return "Google rejected this app's OAuth client (invalid_client). The desktop client ID or secret is wrong or disabled.";
    case "access_denied":
      return "Sign-in was cancelled on the Google consent screen.";
    case "handoff_failed":
      return "Sign-in completed in the browser but the app had already stopped listening. Try again.";
    default:
      return `Google sign-in failed (${code || "unknown error"}).`;
  }
}

// 128 random bits as base-36 digits: the only thing tying the code the
// listener receives to the sign-in this window started.
export function randomState(random: (bytes: Uint8Array<ArrayBuffer>) => void = (b) => void crypto.getRandomValues(b)): string {
  const bytes = new Uint8Array(16);
  random(bytes);
  let n = 0n;
  for (const b of bytes) n = (n << 8n) | BigInt(b);
  return n.toString(36).padStart(25, "0");
}

function base64Url(bytes: Uint8Array): string {
  return encodeBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export interface Pkce {
  verifier: string;
  challenge: string;
}

// A proof key for the code exchange (S256); null where Web Crypto's digest
// is missing, and the sign-in goes on without one.
export async function makePkce(): Promise<Pkce | null> {
  try {
    if (!crypto?.subtle) return null;
    const raw = crypto.getRandomValues(new Uint8Array(32));
    const verifier = base64Url(raw);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
    return { verifier, challenge: base64Url(digest) };
  } catch {
    return null;
  }
}

// Google's page must be reached over https (http only on this machine, for
// tests): the address carries the state.
export function authorizationUrl(endpoint: string, params: Record<string, string>): string {
  let url: URL;
  try {
    url = new URL(endpoint);
  } catch {
    throw new Error(GOOGLE_NOT_CONFIGURED);
  }
  const loopback = url.hostname === "127.0.0.1" || url.hostname === "localhost";
  if (url.protocol !== "https:" && !(url.protocol === "http:" && loopback)) {
    throw new Error("Google sign-in is not set up: the address of Google's sign-in page must be an https address.");
  }
  for (const [k, v] of Object.entries(params)) url.searchParams.set(k, v);
  return url.href;
}

export interface GoogleDesktopDeps {
  clientId(): Promise<string>;
  startServer(state: string): Promise<number>;
  pollToken(): Promise<string | null>;
  pollError(): Promise<string | null>;
  exchangeCode(code: string, redirectUri: string, codeVerifier?: string): Promise<string>;
  openBrowser(url: string): void;
  authEndpoint(): string;
  sleep(ms: number): Promise<void>;
  // Where the cancel function is kept while the wait runs.
  cancelSlot: { __elvyOAuthCancel?: (() => void) | undefined };
}

// The identity token of the user who signed in with Google.
export async function googleDesktopIdToken(deps: GoogleDesktopDeps): Promise<string> {
  const clientId = (await deps.clientId())?.trim?.() ?? "";
  if (!clientId) throw new Error(GOOGLE_UNAVAILABLE);
  const endpoint = deps.authEndpoint();
  if (!endpoint) throw new Error(GOOGLE_NOT_CONFIGURED);
  const state = randomState();
  const pkce = await makePkce();
  const port = await deps.startServer(state);
  const redirectUri = `http://localhost:${port}/callback`;
  const params: Record<string, string> = {
    client_id: clientId,
    redirect_uri: redirectUri,
    response_type: "code",
    scope: "openid email profile",
    access_type: "offline",
    prompt: "select_account",
    state,
  };
  if (pkce) {
    params.code_challenge = pkce.challenge;
    params.code_challenge_method = "S256";
  }
  deps.openBrowser(authorizationUrl(endpoint, params));

  let cancelled = false;
  deps.cancelSlot.__elvyOAuthCancel = () => {
    cancelled = true;
  };
  let code: string | null = null;
  try {
    for (let poll = 0; poll < MAX_POLLS && !code; poll++) {
      await deps.sleep(POLL_INTERVAL_MS);
      if (cancelled) throw new Error("Cancelled");
      code = await deps.pollToken();
      if (code) break;
      const error = await deps.pollError();
      if (error) throw new Error(googleErrorText(error));
    }
  } finally {
    deps.cancelSlot.__elvyOAuthCancel = undefined;
  }
  if (!code) throw new Error(GOOGLE_TIMEOUT);
  return deps.exchangeCode(code, redirectUri, pkce?.verifier);
}
