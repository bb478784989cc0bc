// Instagram from the accounts panel, the creator studio and the bridge
// workers: connect the user's own Meta app, publish now, schedule.
import { DESKTOP_ONLY, instagram as nativeInstagram } from "../../lib/nativeCommands";
import { API_BASE_SETTING } from "../../lib/productApi";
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
  openBrowser: (url: string) => void;
  sleep: (ms: number) => Promise<void>;
  randomState: () => string;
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
  openBrowser: () => {},
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  randomState,
  ...over,
});

export const NO_ACCOUNT_SERVER = `Publishing through the Zemora account service needs the account server address (setting ${API_BASE_SETTING}).`;

// Where the connect goes, as the desktop's settings give it.
export interface InstagramConnectSettings {
  appId: string;
  appSecretSet: boolean;
  dialogUrl: string;
  graphBase: string;
}

export interface ConnectedInstagram {
  accessToken: string;
  igUserId: string;
  igUsername: string;
  pageName: string;
}

export const CONNECT_TIMED_OUT = "Instagram connect timed out. Please try again.";
export const CONNECT_STATE_MISMATCH = "Instagram connect was answered for a different request. Please try again.";
export const CONNECT_NEEDS_APP =
  "App ID and App Secret are required. Type your Meta app's ID and secret here, or set instagram_app_id and instagram_app_secret in Zemora's settings.json.";
export const INSTAGRAM_SCOPES = "instagram_basic,instagram_content_publish,pages_show_list,pages_read_engagement,business_management";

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

  connectSettings(): Promise<InstagramConnectSettings> {
    this.desktopOnly();
    return this.deps.native.connectSettings<InstagramConnectSettings>();
  }

  // The user's browser asks on Meta's site; the native listener takes the
  // code back with this request's state; the desktop trades it with Meta
  // using the user's own app (typed here, else from settings) and answers
  // the Instagram account linked to one of their Pages.
  async connectInstagram({ appId, appSecret }: { appId: string; appSecret: string }): Promise<ConnectedInstagram> {
    this.desktopOnly();
    const where = await this.connectSettings();
    const id = String(appId ?? "").trim() || where.appId;
    const secret = String(appSecret ?? "").trim();
    if (!id || (!secret && !where.appSecretSet)) throw new Error(CONNECT_NEEDS_APP);
    const state = this.deps.randomState();
    const port = Number(await this.deps.native.startOAuthServer({ state }));
    const redirectUri = `http://localhost:${port}/callback`;
    let dialog: URL;
    try {
      dialog = new URL(where.dialogUrl);
    } catch {
      throw new Error("The setting instagram_oauth_dialog_url is not an address.");
    }
    for (const [k, v] of Object.entries({ client_id: id, redirect_uri: redirectUri, response_type: "code", scope: INSTAGRAM_SCOPES, state })) dialog.searchParams.set(k, v);
    this.deps.openBrowser(dialog.href);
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
    const account = (await this.deps.native.exchangeCode({ code, redirectUri, appId: id, appSecret: secret })) as Partial<ConnectedInstagram>;
    if (!account?.accessToken || !account.igUserId) throw new Error("Instagram connection failed: Meta gave no account.");
    return { accessToken: String(account.accessToken), igUserId: String(account.igUserId), igUsername: String(account.igUsername ?? ""), pageName: String(account.pageName ?? "") };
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
