// The one account service of the page, installed as the shell's session.
import { googleAuthEndpoint, googleWebClientId } from "../../lib/config";
import { googleSignIn } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { openExternal } from "../../lib/windowControls";
import { installAccountSessionService, type AccountSessionService, type SessionState } from "../session";
import { googleDesktopIdToken } from "./googleDesktop";
import { googleWebSignIn } from "./googleWeb";
import { accountServiceBases, defaultRequestDeps } from "./request";
import { borrowedTokenStore, isMainWindow, sealedTokenStore, serveTokenToWindows } from "./tokenStore";
import { ZemAuth, type AuthProfile } from "./zemAuth";

declare global {
  interface Window {
    __elvyOAuthCancel?: () => void;
    __ZEM_AUTH_PROFILE__?: AuthProfile | null;
  }
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function desktopGoogle(): Promise<string> {
  return googleDesktopIdToken({
    clientId: async () => String((await googleSignIn.clientId<string>()) ?? ""),
    startServer: async (state) => Number(await googleSignIn.startServer<number>({ state })),
    pollToken: async () => (await googleSignIn.pollToken<string | null>()) || null,
    pollError: async () => (await googleSignIn.pollError<string | null>()) || null,
    exchangeCode: async (code, redirectUri, codeVerifier) => String(await googleSignIn.exchangeCode<string>({ code, redirectUri, codeVerifier })),
    openBrowser: openExternal,
    authEndpoint: googleAuthEndpoint,
    sleep,
    cancelSlot: window,
  });
}

export const zemAuth = new ZemAuth({
  request: (() => {
    const { token: _t, ...rest } = defaultRequestDeps(() => null);
    return rest;
  })(),
  tokens: isMainWindow() ? sealedTokenStore() : borrowedTokenStore(),
  googleIdToken: () => (isDesktop ? desktopGoogle() : googleWebSignIn.idToken()),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  win: typeof window !== "undefined" ? window : null,
});

export function accountServiceConfigured(): boolean {
  return accountServiceBases().length > 0;
}

// Google on the desktop needs the native client id and the address of
// Google's page; in a browser, the web client id.
export async function googleAvailability(): Promise<boolean> {
  if (!accountServiceConfigured()) return false;
  if (!isDesktop) return !!googleWebClientId().trim();
  if (!googleAuthEndpoint()) return false;
  try {
    return !!String((await googleSignIn.clientId<string>()) ?? "").trim();
  } catch {
    return false;
  }
}

function toState(auth: ZemAuth): SessionState {
  if (!auth.restored) return { status: "restoring" };
  const p = auth.profile;
  if (!p) return { status: "signed-out" };
  return { status: "signed-in", profile: { id: String(p.id), name: String(p.name || p.email || ""), role: typeof p.role === "string" ? p.role : undefined, isGuest: !!p.guest } };
}

export function sessionAdapter(auth: ZemAuth, restored: Promise<unknown>): AccountSessionService {
  const listeners = new Set<(s: SessionState) => void>();
  const emit = () => listeners.forEach((l) => l(toState(auth)));
  auth.on(emit);
  void restored.finally(emit);
  return {
    current: () => toState(auth),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The single sign-on hand-off's view of the session.
export const ssoAccountService = {
  current: () => ({ token: zemAuth.token, isGuest: zemAuth.guest }),
  subscribe: (listener: () => void) => zemAuth.on(() => listener()),
};

let started = false;

// The main window restores the session and serves its token to the
// companion windows; they only borrow the token.
export function startAccountSession(): void {
  if (started) return;
  started = true;
  if (!isMainWindow()) {
    void zemAuth.restoreTokenOnly();
    return;
  }
  serveTokenToWindows();
  const restored = zemAuth.restoreSession().catch((e: unknown) => {
    console.warn("Restoring the session failed:", e instanceof Error ? e.message : String(e));
    return false;
  });
  installAccountSessionService(sessionAdapter(zemAuth, restored));
}
