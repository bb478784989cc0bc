// Instagram from the accounts panel, the creator studio and the bridge
// workers: connect the user's own Meta app, publish now, schedule.
import { DESKTOP_ONLY, instagram as nativeInstagram } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";

export interface InstagramAccount {
  igAccessToken: string;
  igUserId: string;
  igUsername?: string;
}

export interface InstagramDeps {
  native: typeof nativeInstagram;
  desktop: boolean;
  accountToken: () => string | null;
  accountBase: () => string;
  fetchImpl: typeof fetch;
  openBrowser: (url: string) => void;
  sleep: (ms: number) => Promise<void>;
  randomState: () => string;
  dialogRoot: string;
}

function randomState(): string {
  const b = crypto.getRandomValues(new Uint8Array(24));
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

export const defaultInstagramDeps = (over: Partial<InstagramDeps> = {}): InstagramDeps => ({
  native: nativeInstagram,
  desktop: isDesktop,
  accountToken: () => null,
  accountBase: () => "",
  fetchImpl: (...a) => fetch(...a),
  openBrowser: () => {},
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  randomState,
  dialogRoot: "https://www.facebook.com",
  ...over,
});

export const NO_ACCOUNT_SERVER = "Publishing through the Zemora account service needs the account server address (setting apiBase).";
export const CONNECT_TIMED_OUT = "Instagram connect timed out. Please try again.";
export const CONNECT_SIGNED_OUT = "Sign in to Zemora before connecting Instagram.";
export const CONNECT_STATE_MISMATCH = "Instagram connect was answered for a different request. Please try again.";

export class InstagramAdapter {
  constructor(private readonly deps: InstagramDeps) {}

  isInstagramAvailable(): boolean {
    return this.deps.desktop;
  }

  private desktopOnly(): void {
    if (!this.deps.desktop) throw new Error(DESKTOP_ONLY.instagram);
  }

  // The immediate publishes go through the account service's upload relay.
  private token(what: "publishing"): string {
    if (!this.deps.accountBase().trim()) throw new Error(NO_ACCOUNT_SERVER);
    const t = this.deps.accountToken();
    if (!t) throw new Error(`Sign in to Zemora before ${what}.`);
    return t;
  }

  async connectInstagram({ appId, appSecret }: { appId: string; appSecret: string }) {
    this.desktopOnly();
    const id = String(appId ?? "").trim();
    const secret = String(appSecret ?? "").trim();
    if (!id || !secret) throw new Error("App ID and App Secret are required.");
    // Asked before the browser opens: the exchange needs the session, and a
    // user should not approve Meta's dialog only to be told to sign in.
    if (!this.deps.accountToken()) throw new Error(CONNECT_SIGNED_OUT);
    // The listener keeps only a code that comes back with this state.
    const state = this.deps.randomState();
    const port = Number(await this.deps.native.startOAuthServer({ state }));
    const redirectUri = `http://localhost:${port}/callback`;
    const q = new URLSearchParams({ client_id: id, redirect_uri: redirectUri, response_type: "code", scope: "instagram_basic,instagram_content_publish,pages_show_list", state });
    this.deps.openBrowser(`${this.deps.dialogRoot.replace(/\/+$/, "")}/v23.0/dialog/oauth?${q}`);
    let code = "";
    for (let i = 0; i < 120 && !code; i++) {
      await this.deps.sleep(500);
      const answer = (await this.deps.native.pollOAuthCode()) as { code?: string; state?: string | null } | null;
      if (!answer?.code) continue;
      // A code for another request (or none at all) is refused: it would
      // tie someone else's login to this account.
      if (answer.state !== state) throw new Error(CONNECT_STATE_MISMATCH);
      code = answer.code;
    }
    if (!code) throw new Error(CONNECT_TIMED_OUT);
    const token = this.deps.accountToken();
    if (!token) throw new Error(CONNECT_SIGNED_OUT);
    const base = this.deps.accountBase().replace(/\/+$/, "");
    const res = await this.deps.fetchImpl(`${base}/api/proxy/instagram/oauth-exchange`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ code, redirectUri, appId: id, appSecret: secret }),
      credentials: "omit",
      redirect: "error",
    });
    let body: Record<string, unknown> = {};
    try {
      body = (await res.json()) as Record<string, unknown>;
    } catch {
      body = {};
    }
    if (!res.ok || !body.accessToken) throw new Error(typeof body.error === "string" && body.error ? body.error : "Instagram connection failed");
    return { accessToken: String(body.accessToken), igUserId: String(body.igUserId ?? ""), igUsername: String(body.igUsername ?? ""), pageName: String(body.pageName ?? "") };
  }

  publishNow({ videoPath, caption = "", account }: { videoPath: string; caption?: string; account: InstagramAccount }) {
    this.desktopOnly();
    return this.deps.native.publishNow({ zemToken: this.token("publishing"), videoPath, caption: caption ?? "", accessToken: account.igAccessToken, igUserId: account.igUserId });
  }

  publishImageNow({ imagePath, caption = "", account }: { imagePath: string; caption?: string; account: InstagramAccount }) {
    this.desktopOnly();
    return this.deps.native.publishImageNow({ zemToken: this.token("publishing"), imagePath, caption: caption ?? "", accessToken: account.igAccessToken, igUserId: account.igUserId });
  }

  schedulePost({ videoPath, caption = "", account, scheduledAt }: { videoPath: string; caption?: string; account: InstagramAccount; scheduledAt: Date | string | number }) {
    this.desktopOnly();
    const at = new Date(scheduledAt).getTime();
    if (!Number.isFinite(at)) return Promise.reject(new Error("A valid schedule time is required."));
    // Without a Zemora sign-in the scheduler publishes straight through the
    // Graph API with the post's own Instagram token.
    return this.deps.native.schedulePost({
      zemToken: this.deps.accountToken() ?? "",
      videoPath,
      caption: caption ?? "",
      accessToken: account.igAccessToken,
      igUserId: account.igUserId,
      igUsername: account.igUsername ?? "",
      scheduledAtMs: at,
    });
  }

  cancelScheduled(id: string) {
    this.desktopOnly();
    return this.deps.native.cancelScheduled({ id });
  }

  listScheduled() {
    this.desktopOnly();
    return this.deps.native.listScheduled();
  }
}
