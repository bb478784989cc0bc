// The connection checks of the publishing steps ("Test Setup"): each asks
// its service who the saved login is, and says what the service answered.
// Without a saved login it says which one is missing and where to connect
// it; nothing is said to work that no service confirmed.
import { instagram as nativeInstagram, googleSignIn } from "../../lib/nativeCommands";
import { redactText } from "../connectors/redact";
import { defaultConnectorSettings, type ConnectorSettings } from "../connectors/settings";
import type { Connector, ConnectorConfig, ConnectorContext, CredentialValue } from "../connectors/types";
import { CONNECTED_SERVICES_PLACE } from "../vault/place";
import { GoogleSession, PREFERRED, collectGoogleLogins } from "./google";

// Where the checks go: the desktop's settings, with the providers' public
// defaults.
export interface CheckHosts {
  graphBase: string; // with its version path
  googleApi: string;
  googleToken: string;
}

export async function nativeCheckHosts(): Promise<CheckHosts> {
  const [ig, google] = await Promise.all([
    nativeInstagram.connectSettings<{ graphBase: string }>(),
    googleSignIn.connectSettings<{ apiBase: string; tokenUrl: string }>(),
  ]);
  return { graphBase: trimSlash(ig.graphBase), googleApi: trimSlash(google.apiBase), googleToken: google.tokenUrl };
}

const trimSlash = (u: string) => String(u ?? "").replace(/\/+$/, "");
const s = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");
const digits = (v: string) => v.replace(/\D+/g, "");

async function saved(context: ConnectorContext, config: ConnectorConfig, service: string): Promise<Record<string, string>> {
  const v: CredentialValue = (await context.resolveCredential?.({ credentialId: s(config.credentialId) || service, service })) ?? null;
  if (typeof v === "string") return v ? { accessToken: v } : {};
  return v ? { ...v } : {};
}

async function graphGet(context: ConnectorContext, what: string, url: string, token: string): Promise<Record<string, unknown>> {
  const res = await (context.fetchImpl ?? fetch)(url, { headers: { Authorization: `Bearer ${token}` }, signal: context.signal, redirect: "error", credentials: "omit" });
  const text = await res.text();
  let body: Record<string, unknown> = {};
  try {
    body = text ? (JSON.parse(text) as Record<string, unknown>) : {};
  } catch {
    body = { message: text.slice(0, 300) };
  }
  if (!res.ok) {
    const err = body.error && typeof body.error === "object" ? s((body.error as Record<string, unknown>).message) : s(body.error);
    throw new Error(redactText(`${what} answered HTTP ${res.status}: ${err || s(body.message) || "no detail"}`));
  }
  return body;
}

const notConnected = (label: string, what: string) => `${label} is not connected: no ${what} is saved. Connect it in ${CONNECTED_SERVICES_PLACE}.`;

type Check = (config: ConnectorConfig, context: ConnectorContext, hosts: CheckHosts) => Promise<string>;

const instagramCheck: Check = async (config, context, hosts) => {
  const c = await saved(context, config, "instagram");
  const token = c.accessToken || c.token || c.pageAccessToken || "";
  if (!token) throw new Error(notConnected("Instagram", "Instagram access token"));
  const id = digits(s(config.accountId) || c.accountId || c.businessAccountId || "");
  if (!id) throw new Error(`No Instagram account ID is saved. Connect Instagram in ${CONNECTED_SERVICES_PLACE}, or enter the account ID in this step.`);
  const body = await graphGet(context, "Instagram", `${hosts.graphBase}/${id}?fields=id,username`, token);
  return `Instagram answered: @${s(body.username) || "?"} (account ID ${s(body.id) || id})`;
};

const facebookCheck: Check = async (config, context, hosts) => {
  const c = await saved(context, config, "facebook");
  const token = c.pageAccessToken || c.accessToken || "";
  if (!token) throw new Error(notConnected("Facebook Page", "Page access token"));
  const id = digits(s(config.pageId) || c.pageId || "");
  if (!id) throw new Error("Facebook Page ID is missing. Save it with the Facebook credential.");
  const body = await graphGet(context, "Facebook", `${hosts.graphBase}/${id}?fields=id,name`, token);
  return `Facebook answered: the Page ${s(body.name) || "?"} (${s(body.id) || id})`;
};

function google(kind: keyof typeof PREFERRED, label: string, ask: (session: GoogleSession, settings: ConnectorSettings, config: ConnectorConfig) => Promise<string>): Check {
  return async (config, context, hosts) => {
    const logins = await collectGoogleLogins(context, s(config.credentialId), PREFERRED[kind]);
    if (!logins.length) throw new Error(notConnected(label, "Google login"));
    const base = defaultConnectorSettings();
    const settings: ConnectorSettings = {
      ...base,
      roots: { ...base.roots, oauth: hosts.googleToken, youtube: `${hosts.googleApi}/youtube/v3`, drive: `${hosts.googleApi}/drive/v3` },
    };
    return ask(new GoogleSession(logins, context, settings), settings, config);
  };
}

const youtubeCheck = google("youtube", "YouTube", async (session, settings) => {
  const body = await session.call<{ items?: { id?: string; snippet?: { title?: string } }[] }>("YouTube", `${settings.roots.youtube}/channels?part=snippet&mine=true`);
  const item = body.items?.[0];
  if (!item?.id) throw new Error("YouTube answered, but this Google login has no YouTube channel.");
  return `YouTube answered: the channel ${item.snippet?.title || "?"} (channel ID ${item.id})`;
});

const driveCheck = google("drive", "Google Drive", async (session, settings) => {
  const body = await session.call<{ user?: { displayName?: string; emailAddress?: string } }>("Google Drive", `${settings.roots.drive}/about?fields=user`);
  return `Google Drive answered: ${body.user?.displayName || "?"} (${body.user?.emailAddress || "no e-mail given"})`;
});

// Step type → its check.
const CHECKS: Record<string, Check> = {
  "social-instagram-reel": instagramCheck,
  "social-instagram-photo": instagramCheck,
  "social-facebook-video": facebookCheck,
  "social-facebook-photo": facebookCheck,
  "social-youtube-upload": youtubeCheck,
  "file-gdrive-next-video": driveCheck,
  "file-gdrive-next-image": driveCheck,
  "media-ffmpeg-edit": driveCheck,
  "media-photo-post-edit": driveCheck,
};

// The publishing connectors, each with its check where the connector has
// none of its own.
export function withServiceChecks(connectors: Connector[], hosts: () => Promise<CheckHosts> = nativeCheckHosts): Connector[] {
  return connectors.map((c) => {
    const check = CHECKS[c.manifest.id];
    if (c.test || !check) return c;
    return { ...c, test: async (config: ConnectorConfig, context: ConnectorContext) => ({ ok: true, message: await check(config, context, await hosts()) }) };
  });
}
