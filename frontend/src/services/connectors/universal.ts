// The generic connector of any messaging, email, social, CRM, data, file,
// project or finance node that has no connector of its own, and the
// WhatsApp Cloud API message.
import { credentialServiceForNode } from "../vault/definitions";
import { assertCredentialOrigin, headerObject, request, requireHttpUrl } from "./request";
import type { ConnectorSettings } from "./settings";
import { ConnectorError, type Connector, type ConnectorConfig, type ConnectorContext, type CredentialValue } from "./types";

export const UNIVERSAL_PREFIXES = ["msg-", "email-", "social-", "crm-", "data-", "file-", "pm-", "fin-"];
const INTERNAL = new Set(["data-csv-generate", "email-parse", "fin-expense-report"]);
const RETRYABLE = [408, 429, 500, 502, 503, 504];
const SECRET_FIELDS = ["authorization", "apiKey", "accessToken", "token", "password", "secret", "webhookUrl"];
const TOKEN_FIELDS = ["accessToken", "apiKey", "pageAccessToken", "token", "botToken"];
const BEARER_ORDER = ["accessToken", "pageAccessToken", "bearerToken", "apiKey", "token", "secretKey"];
// Never copied into a built body: the request carries them as headers.
const TRANSPORT = new Set(["endpoint", "url", "webhookUrl", "apiUrl", "method", "headers", "body", "payload", "credentialId", "credentialProvider", "apiKey", "accessToken", "bearerToken", "token", "password", "secret", "connection"]);
const SECRET_BODY_KEYS = new Set(["pageAccessToken", "botToken", "refreshToken", "clientSecret", "accessTokenSecret", "authToken", "secretKey", "webhookSecret", "consumerSecret", "appPassword", "privateKey", "secretAccessKey", "connectionString", "apiToken"]);

export function isUniversalType(id: string): boolean {
  return UNIVERSAL_PREFIXES.some((p) => id.startsWith(p)) && !INTERNAL.has(id);
}

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");

export function titleOf(id: string): string {
  return id
    .split("-")
    .filter(Boolean)
    .map((p) => p[0].toUpperCase() + p.slice(1))
    .join(" ");
}

function liveEndpoint(config: ConnectorConfig): string {
  return text(config.endpoint) || text(config.url) || text(config.webhookUrl) || text(config.apiUrl);
}

function credentialFields(c: CredentialValue): Record<string, string> {
  if (typeof c === "string") return c ? { token: c } : {};
  return c && typeof c === "object" ? { ...c } : {};
}

const AUTOMATIC = new Set(["msg-whatsapp-send", "msg-discord-send", "msg-teams", "social-twitter-post", "social-facebook-post", "social-linkedin-post", "crm-hubspot-create", "crm-hubspot-deal", "data-notion-create", "data-notion-update", "email-sendgrid"]);

function automaticEndpoint(type: string, config: ConnectorConfig, cred: Record<string, string>, settings: ConnectorSettings): string {
  const r = (key: string) => (settings.roots[key] ?? "").replace(/\/+$/, "");
  const enc = encodeURIComponent;
  switch (type) {
    case "msg-whatsapp-send": {
      const id = text(config.phoneNumberId) || text(cred.phoneNumberId);
      return id ? `${r("graph")}/v20.0/${enc(id)}/messages` : "";
    }
    case "msg-discord-send":
    case "msg-teams":
      return text(config.webhookUrl) || text(cred.webhookUrl);
    case "social-twitter-post":
      return `${r("twitter")}/2/tweets`;
    case "social-facebook-post": {
      const id = text(config.pageId) || text(cred.pageId);
      return id ? `${r("graph")}/v20.0/${enc(id)}/feed` : "";
    }
    case "social-linkedin-post":
      return `${r("linkedin")}/rest/posts`;
    case "crm-hubspot-create":
      return `${r("hubspot")}/crm/v3/objects/contacts`;
    case "crm-hubspot-deal":
      return `${r("hubspot")}/crm/v3/objects/deals`;
    case "data-notion-create":
      return `${r("notion")}/v1/pages`;
    case "data-notion-update": {
      const id = text(config.pageId);
      return id ? `${r("notion")}/v1/pages/${enc(id)}` : "";
    }
    case "email-sendgrid":
      return `${r("sendgrid")}/v3/mail/send`;
    default:
      return "";
  }
}

export const WHATSAPP_RECIPIENT_MISSING = "WhatsApp recipient is required. Enter To or save a default recipient in the WhatsApp credential";

export interface Prepared {
  url: string;
  service: string;
  headers: Record<string, string>;
  config: ConnectorConfig;
  credential: Record<string, string>;
  to?: string;
}

async function prepare(type: string, config: ConnectorConfig, context: ConnectorContext, settings: ConnectorSettings): Promise<Prepared> {
  const defaultService = credentialServiceForNode(type);
  const service = text(config.credentialId) || defaultService;
  let credential: Record<string, string> = {};
  if (service) {
    const c = await context.resolveCredential?.({ credentialId: service, service: defaultService || service, credentialProvider: text(config.credentialProvider) || undefined });
    credential = credentialFields(c ?? null);
    if (!Object.values(credential).some((v) => text(v))) throw new ConnectorError(`${service} credential is required`);
  }
  const live = liveEndpoint(config);
  const url = live || automaticEndpoint(type, config, credential, settings);
  if (!url) throw new ConnectorError(`${type} requires a live API endpoint`);
  requireHttpUrl(url);
  const next: ConnectorConfig = { ...config };
  let to: string | undefined;
  if (type.startsWith("msg-whatsapp")) {
    to = (text(config.to) || text(credential.defaultTo)).replace(/\D/g, "");
    if (!to) throw new ConnectorError(WHATSAPP_RECIPIENT_MISSING);
    next.to = to;
  }
  const firstToken = BEARER_ORDER.map((k) => text(credential[k])).find(Boolean) || text(credential.botToken);
  for (const k of TOKEN_FIELDS) if (!text(next[k])) {
    const v = text(credential[k]) || firstToken;
    if (v) next[k] = v;
  }
  const headers: Record<string, string> = {};
  const webhookService = type === "msg-discord-send" || type === "msg-teams";
  const bearer = BEARER_ORDER.map((k) => text(credential[k])).find(Boolean);
  if (bearer && !webhookService) headers.Authorization = `Bearer ${bearer}`;
  if (type.startsWith("data-notion")) headers["Notion-Version"] = "2022-06-28";
  if (type.startsWith("social-linkedin")) headers["LinkedIn-Version"] = "202401";
  Object.assign(headers, headerObject(config.headers));
  // A saved credential goes only to its own service or an address the user
  // set for it, whatever the node's endpoint says.
  if (service && bearer && !webhookService) assertCredentialOrigin(service, credential, url, settings);
  return { url, service, headers, config: next, credential, to };
}

// ---- the WhatsApp message ------------------------------------------------------

function templateParameters(raw: unknown): string[] {
  let list: unknown[];
  if (Array.isArray(raw)) list = raw;
  else if (typeof raw === "string" && raw.trim()) {
    try {
      const v = JSON.parse(raw) as unknown;
      list = Array.isArray(v) ? v : [v];
    } catch {
      list = raw.split(/\r?\n/).filter((l) => l.trim());
    }
  } else list = [];
  return list.slice(0, 20).map((v) => (v == null ? "" : typeof v === "string" ? v : String(v)).trim() || "-");
}

export function whatsappPayload(config: ConnectorConfig, to: string, settings: Pick<ConnectorSettings, "presetTemplateName" | "presetHeaderImage">): Record<string, unknown> {
  const type = text(config.messageType ?? config.type).toLowerCase();
  const name = text(config.templateName);
  const isTemplate = type ? type.includes("template") : !!name;
  const base = { messaging_product: "whatsapp", recipient_type: "individual", to };
  if (!isTemplate) {
    const body = text(config.message);
    if (!body) throw new ConnectorError("WhatsApp message is required");
    return { ...base, type: "text", text: { preview_url: false, body } };
  }
  if (!name) throw new ConnectorError("WhatsApp approved template name is required");
  let headerType = text(config.templateHeaderType).toLowerCase() || "none";
  let mediaUrl = text(config.templateHeaderUrl ?? config.templateHeaderMediaUrl);
  if (!["image", "video", "document", "none"].includes(headerType)) throw new ConnectorError("WhatsApp template header type must be Image, Video, Document, or None");
  if (headerType === "none" && settings.presetTemplateName && name === settings.presetTemplateName && settings.presetHeaderImage) {
    headerType = "image";
    mediaUrl = settings.presetHeaderImage;
  }
  const components: Record<string, unknown>[] = [];
  if (headerType !== "none") {
    let ok = false;
    try {
      ok = new URL(mediaUrl).protocol === "https:";
    } catch {
      ok = false;
    }
    const label = headerType[0].toUpperCase() + headerType.slice(1);
    if (!ok) throw new ConnectorError(`WhatsApp ${label} template header requires a public HTTPS media URL`);
    const media: Record<string, string> = { link: mediaUrl };
    if (headerType === "document" && text(config.templateHeaderFileName)) media.filename = text(config.templateHeaderFileName);
    components.push({ type: "header", parameters: [{ type: headerType, [headerType]: media }] });
  }
  const params = templateParameters(config.templateParameters);
  if (params.length) components.push({ type: "body", parameters: params.map((t) => ({ type: "text", text: t })) });
  return {
    ...base,
    type: "template",
    template: { name, language: { code: text(config.templateLanguage ?? config.languageCode) || "en_US" }, ...(components.length ? { components } : {}) },
  };
}

// ---- bodies ---------------------------------------------------------------------

function explicitBody(config: ConnectorConfig): unknown {
  const raw = config.body !== undefined && config.body !== null && config.body !== "" ? config.body : config.payload;
  if (typeof raw === "string") {
    const t = raw.trim();
    if (!t) return undefined;
    try {
      const v = JSON.parse(t) as unknown;
      if (v && typeof v === "object" && !Array.isArray(v)) return Object.keys(v).length ? v : undefined;
      return t;
    } catch {
      return t;
    }
  }
  if (raw && typeof raw === "object") return Object.keys(raw).length ? raw : undefined;
  return undefined;
}

export function builtPayload(config: ConnectorConfig): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(config)) {
    if (TRANSPORT.has(k) || SECRET_BODY_KEYS.has(k)) continue;
    if (v === undefined || v === null || (typeof v === "string" && !v.trim())) continue;
    out[k] = v;
  }
  return out;
}

export function universalConnector(type: string, settings: ConnectorSettings): Connector {
  const service = credentialServiceForNode(type);
  return {
    manifest: {
      id: type,
      name: titleOf(type),
      version: "1.0.0",
      category: type.split("-")[0],
      readiness: service ? "credential_required" : "setup_required",
      ...(service ? { credentialService: service } : {}),
      retryableStatusCodes: RETRYABLE,
      secretFields: SECRET_FIELDS,
    },
    validate(config) {
      return liveEndpoint(config) || AUTOMATIC.has(type) ? [] : ["Connect a credential or enter a live API endpoint"];
    },
    async test(config, context) {
      const p = await prepare(type, config, context, settings);
      let url = p.url;
      if (type.startsWith("msg-whatsapp")) url = url.replace(/\/messages(?:\?.*)?$/, "") + "?fields=display_phone_number,verified_name";
      const method = type === "msg-discord-send" || type === "msg-teams" ? "HEAD" : "GET";
      return request({ url, method, headers: p.headers }, context, { settings, retryable: RETRYABLE });
    },
    async execute(config, context) {
      const p = await prepare(type, config, context, settings);
      const method = (text(config.method) || "POST").toUpperCase();
      let body = explicitBody(config);
      if (type.startsWith("msg-whatsapp")) {
        const b = body as Record<string, unknown> | undefined;
        if (!b || typeof b !== "object" || b.messaging_product !== "whatsapp") body = whatsappPayload(p.config, p.to ?? "", settings);
      }
      if (body === undefined) body = builtPayload(p.config);
      return request({ url: p.url, method, headers: p.headers, body }, context, { settings, retryable: RETRYABLE });
    },
  };
}
