// Google calls with the saved logins: each login is tried in turn, an
// expired access token is renewed once with its refresh token, and the
// login that worked becomes the run's active one.
import type { ConnectorContext, CredentialValue } from "../connectors/types";
import { redactText } from "../connectors/redact";
import type { ConnectorSettings } from "../connectors/settings";
import { googleSignIn } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { openExternal } from "../../lib/windowControls";
import { googleErrorText, makePkce, randomState, type Pkce } from "../auth/googleDesktop";
import { CONNECTED_SERVICES_PLACE } from "../vault/place";

export interface GoogleLogin {
  accessToken: string;
  refreshToken: string;
  clientId: string;
  clientSecret: string;
  channelId: string;
  source: string;
}

export const GOOGLE_EXPIRED =
  `Your Google login has expired. Reconnect Google in ${CONNECTED_SERVICES_PLACE} — or save the OAuth client ID and secret with it so it renews itself every hour.`;
export const GOOGLE_NOT_CONNECTED = `Google is not connected. Connect it in ${CONNECTED_SERVICES_PLACE}.`;
export const GOOGLE_NO_LOGINS = `Google is not connected. Connect it in ${CONNECTED_SERVICES_PLACE}.`;

export const PREFERRED = {
  drive: ["gdrive", "google_drive", "google"],
  sheets: ["sheets", "google_sheets", "google"],
  youtube: ["youtube", "google"],
};
const ALL = ["gdrive", "google_drive", "sheets", "google_sheets", "youtube", "google"];

const s = (v: unknown) => (typeof v === "string" ? v.trim() : "");

function loginOf(value: CredentialValue, source: string): GoogleLogin {
  if (typeof value === "string") return { accessToken: value.trim(), refreshToken: "", clientId: "", clientSecret: "", channelId: "", source };
  const v = value ?? {};
  return { accessToken: s(v.accessToken) || s(v.token), refreshToken: s(v.refreshToken), clientId: s(v.clientId), clientSecret: s(v.clientSecret), channelId: s(v.channelId), source };
}

export async function collectGoogleLogins(context: ConnectorContext, credentialId: string, preferred: string[]): Promise<GoogleLogin[]> {
  const ids = [...new Set([credentialId, ...preferred, ...ALL].map((x) => x.trim()).filter(Boolean))];
  const out: GoogleLogin[] = [];
  for (const id of ids) {
    const value = await context.resolveCredential?.({ credentialId: id, service: id });
    const login = loginOf(value ?? null, id);
    if (!login.accessToken && !login.refreshToken) continue;
    if (out.some((o) => o.accessToken === login.accessToken && o.refreshToken === login.refreshToken)) continue;
    out.push(login);
  }
  // A login with a refresh token but no OAuth client borrows the first full one.
  const client = out.find((l) => l.clientId && l.clientSecret);
  if (client) for (const l of out) if (l.refreshToken && !(l.clientId && l.clientSecret)) {
    l.clientId = client.clientId;
    l.clientSecret = client.clientSecret;
  }
  return out;
}

export class GoogleHttpError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.status = status;
  }
}

function detail(body: unknown): string {
  const b = body && typeof body === "object" ? (body as Record<string, unknown>) : null;
  const e = b?.error;
  if (e && typeof e === "object") return s((e as Record<string, unknown>).message) || "no detail";
  return s(b?.error_description) || s(e) || s(b?.message) || (typeof body === "string" && body.trim() ? body.trim().slice(0, 300) : "no detail");
}

async function readBody(res: Response): Promise<unknown> {
  const text = await res.text();
  try {
    return text ? JSON.parse(text) : {};
  } catch {
    return text;
  }
}

export interface GoogleRequest {
  method?: string;
  body?: unknown;
  form?: Record<string, string>;
}

export class GoogleSession {
  active: GoogleLogin | null = null;
  constructor(
    readonly logins: GoogleLogin[],
    private readonly context: ConnectorContext,
    private readonly settings: ConnectorSettings,
  ) {}

  private fetch(url: string, init: RequestInit): Promise<Response> {
    return (this.context.fetchImpl ?? fetch)(url, { ...init, signal: this.context.signal, redirect: "error" });
  }

  private async renew(login: GoogleLogin): Promise<void> {
    if (!login.refreshToken || !login.clientId || !login.clientSecret) throw new Error(login.accessToken || login.refreshToken ? GOOGLE_EXPIRED : GOOGLE_NOT_CONNECTED);
    const res = await this.fetch(this.settings.roots.oauth, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ grant_type: "refresh_token", refresh_token: login.refreshToken, client_id: login.clientId, client_secret: login.clientSecret }).toString(),
    });
    const body = (await readBody(res)) as Record<string, unknown>;
    const token = s(body?.access_token);
    if (!token) {
      const why = (s(body?.error_description) || s(body?.error) || `HTTP ${res.status}`).replace(/\.+$/, "");
      throw new Error(`Google login could not be renewed: ${why}. Reconnect Google in ${CONNECTED_SERVICES_PLACE}.`);
    }
    // Only in memory: the saved credential keeps its old token.
    login.accessToken = token;
  }

  private send(login: GoogleLogin, url: string, req: GoogleRequest): Promise<Response> {
    const headers: Record<string, string> = { Authorization: `Bearer ${login.accessToken}` };
    let body: string | undefined;
    if (req.form) {
      headers["Content-Type"] = "application/x-www-form-urlencoded";
      body = new URLSearchParams(req.form).toString();
    } else if (req.body !== undefined) {
      headers["Content-Type"] = "application/json";
      body = JSON.stringify(req.body);
    }
    return this.fetch(url, { method: req.method ?? (body ? "POST" : "GET"), headers, body });
  }

  // One call with the logins in turn; the first that succeeds becomes active.
  async call<T = Record<string, unknown>>(what: string, url: string, req: GoogleRequest = {}): Promise<T> {
    if (!this.logins.length) throw new Error(GOOGLE_NO_LOGINS);
    const order = this.active ? [this.active, ...this.logins.filter((l) => l !== this.active)] : this.logins;
    let remembered: Error | null = null;
    for (const login of order) {
      try {
        let res: Response | null = login.accessToken ? await this.send(login, url, req) : null;
        if (!res || res.status === 401) {
          await this.renew(login);
          res = await this.send(login, url, req);
        }
        const body = await readBody(res);
        if (!res.ok) {
          const err = new GoogleHttpError(redactText(`${what} failed (HTTP ${res.status}): ${detail(body)}`), res.status);
          if (res.status === 401 || res.status === 403) {
            remembered = err;
            continue;
          }
          throw err;
        }
        this.active = login;
        return body as T;
      } catch (e) {
        if (e instanceof GoogleHttpError) throw e;
        const message = e instanceof Error ? e.message : String(e);
        if (/expired|could not be renewed|not connected/.test(message)) {
          remembered = e as Error;
          continue;
        }
        throw e;
      }
    }
    throw remembered ?? new Error(GOOGLE_NO_LOGINS);
  }
}

// ---- Drive ---------------------------------------------------------------------

export interface DriveFile {
  id: string;
  name: string;
  mimeType: string;
  createdTime: string;
}

const q = (v: string) => v.replace(/\\/g, "\\\\").replace(/'/g, "\\'");

export const DRIVE_QUERIES = {
  folders: (id: string) => `'${q(id)}' in parents and mimeType = 'application/vnd.google-apps.folder'`,
  videos: (id: string) => `'${q(id)}' in parents and mimeType contains 'video/'`,
  audio: (id: string) => `'${q(id)}' in parents and mimeType contains 'audio/'`,
  images: (id: string) => `'${q(id)}' in parents and (mimeType contains 'image/')`,
};

// Every page of the listing, following the page token.
export async function driveList(session: GoogleSession, settings: ConnectorSettings, query: string, what = "Drive listing"): Promise<DriveFile[]> {
  const out: DriveFile[] = [];
  let pageToken = "";
  for (let page = 0; page < 100; page++) {
    const p = new URLSearchParams({
      q: `${query} and trashed = false`,
      fields: "nextPageToken,files(id,name,mimeType,createdTime)",
      orderBy: "createdTime",
      pageSize: "200",
      supportsAllDrives: "true",
      includeItemsFromAllDrives: "true",
    });
    if (pageToken) p.set("pageToken", pageToken);
    const body = await session.call<{ files?: DriveFile[]; nextPageToken?: string }>(what, `${settings.roots.drive.replace(/\/+$/, "")}/files?${p}`);
    out.push(...(Array.isArray(body.files) ? body.files : []));
    pageToken = s(body.nextPageToken);
    if (!pageToken) break;
  }
  return out;
}

export function driveFolderId(raw: string): string {
  let t = String(raw ?? "").trim();
  const i = t.indexOf("folders/");
  if (i >= 0) t = t.slice(i + "folders/".length);
  return t.split(/[?#]/)[0].replace(/\/+$/, "");
}

// The publish log tab: an absent tab reads as an empty log.
export async function readSheetRange(session: GoogleSession, settings: ConnectorSettings, spreadsheetId: string, range: string): Promise<unknown[][]> {
  try {
    const body = await session.call<{ values?: unknown[][] }>("Reading the publish log", `${settings.roots.sheets.replace(/\/+$/, "")}/spreadsheets/${encodeURIComponent(spreadsheetId)}/values/${encodeURIComponent(range)}`);
    return Array.isArray(body.values) ? body.values : [];
  } catch (e) {
    if (/Unable to parse range/i.test(e instanceof Error ? e.message : "")) return [];
    throw e;
  }
}

export async function appendSheetRows(session: GoogleSession, settings: ConnectorSettings, spreadsheetId: string, range: string, values: unknown[][]) {
  const url = `${settings.roots.sheets.replace(/\/+$/, "")}/spreadsheets/${encodeURIComponent(spreadsheetId)}/values/${encodeURIComponent(range)}:append?valueInputOption=USER_ENTERED&insertDataOption=INSERT_ROWS`;
  const body = await session.call<{ updates?: { updatedRange?: string; updatedRows?: number } }>("Appending to the sheet", url, { method: "POST", body: { values } });
  return { updatedRange: body.updates?.updatedRange ?? "", updatedRows: body.updates?.updatedRows ?? 0 };
}

// ---- connecting Google for YouTube and Drive ------------------------------------------

export type GoogleConnectService = "youtube" | "gdrive";

// What each connect asks Google for: YouTube uploads and reading the
// channel; reading Drive (the publishing steps list and download clips).
export const GOOGLE_CONNECT_SCOPES: Record<GoogleConnectService, string> = {
  youtube: "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.readonly",
  gdrive: "https://www.googleapis.com/auth/drive.readonly",
};

export interface GoogleConnectSettings {
  clientId: string;
  clientSecretSet: boolean;
  authorizeUrl: string;
  apiBase: string;
  tokenUrl: string;
}

export interface ConnectedGoogle {
  accessToken: string;
  refreshToken: string;
  scope: string;
  accountId: string;
  accountName: string;
  clientId: string;
  clientSecret: string;
}

export interface GoogleConnectDeps {
  desktop: boolean;
  settings(): Promise<GoogleConnectSettings>;
  startServer(state: string): Promise<number>;
  pollCode(): Promise<string | null>;
  pollError(): Promise<string | null>;
  exchange(args: { service: GoogleConnectService; code: string; redirectUri: string; codeVerifier?: string }): Promise<ConnectedGoogle>;
  openBrowser(url: string): void;
  sleep(ms: number): Promise<void>;
  state(): string;
  pkce(): Promise<Pkce | null>;
}

export const GOOGLE_CONNECT_DESKTOP_ONLY = "Connecting Google needs the Zemora desktop app.";
export const GOOGLE_CONNECT_NO_CLIENT =
  "Connecting Google needs your own OAuth client: set google_desktop_client_id and google_desktop_client_secret in Zemora's settings.json.";
export const GOOGLE_CONNECT_TIMED_OUT = "Google did not answer in time. Please try again.";

export const defaultGoogleConnectDeps = (over: Partial<GoogleConnectDeps> = {}): GoogleConnectDeps => ({
  desktop: isDesktop,
  settings: () => googleSignIn.connectSettings<GoogleConnectSettings>(),
  startServer: async (state) => Number(await googleSignIn.startServer<number>({ state })),
  pollCode: async () => (await googleSignIn.pollToken<string | null>()) || null,
  pollError: async () => (await googleSignIn.pollError<string | null>()) || null,
  exchange: (args) => googleSignIn.exchangeServiceCode<ConnectedGoogle>(args),
  openBrowser: (url) => openExternal(url),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  state: () => randomState(),
  pkce: () => makePkce(),
  ...over,
});

// The user's browser shows Google's consent page; the native listener takes
// the code back with this request's state; the desktop trades it with the
// user's OAuth client and reads whose channel or Drive it is.
export async function connectGoogleService(service: GoogleConnectService, deps: GoogleConnectDeps = defaultGoogleConnectDeps()): Promise<ConnectedGoogle> {
  if (!deps.desktop) throw new Error(GOOGLE_CONNECT_DESKTOP_ONLY);
  const where = await deps.settings();
  if (!String(where.clientId ?? "").trim()) throw new Error(GOOGLE_CONNECT_NO_CLIENT);
  let auth: URL;
  try {
    auth = new URL(where.authorizeUrl);
  } catch {
    throw new Error("The setting google_oauth_authorize_url is not an address.");
  }
  const state = deps.state();
  const pkce = await deps.pkce();
  const port = await deps.startServer(state);
  const redirectUri = `http://localhost:${port}/callback`;
  const params: Record<string, string> = {
    client_id: where.clientId,
    redirect_uri: redirectUri,
    response_type: "code",
    scope: GOOGLE_CONNECT_SCOPES[service],
    access_type: "offline",
    // A refresh token comes only with a consent given now.
    prompt: "consent select_account",
    include_granted_scopes: "true",
    state,
  };
  if (pkce) {
    params.code_challenge = pkce.challenge;
    params.code_challenge_method = "S256";
  }
  for (const [k, v] of Object.entries(params)) auth.searchParams.set(k, v);
  deps.openBrowser(auth.href);
  let code: string | null = null;
  for (let i = 0; i < 240 && !code; i++) {
    await deps.sleep(500);
    code = await deps.pollCode();
    if (code) break;
    const error = await deps.pollError();
    if (error) throw new Error(googleErrorText(error));
  }
  if (!code) throw new Error(GOOGLE_CONNECT_TIMED_OUT);
  return deps.exchange({ service, code, redirectUri, codeVerifier: pkce?.verifier });
}
