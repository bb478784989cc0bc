// The connectors that know their service: plain HTTP, Slack, Telegram,
// SMTP, GitHub and the business service.
import { assertCredentialOrigin, credentialToken, request, requireHttpUrl } from "./request";
import type { ConnectorSettings } from "./settings";
import { ConnectorError, type Connector, type ConnectorConfig, type ConnectorContext, type CredentialValue } from "./types";

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");

async function credentialOf(context: ConnectorContext, config: ConnectorConfig, service: string): Promise<CredentialValue> {
  const id = text(config.credentialId) || service;
  return (await context.resolveCredential?.({ credentialId: id, service, credentialProvider: text(config.credentialProvider) || undefined })) ?? null;
}

function field(credential: CredentialValue, key: string): string {
  if (typeof credential === "string") return credential;
  return credential && typeof credential === "object" ? text(credential[key]) : "";
}

function httpConnector(id: string, name: string, settings: ConnectorSettings): Connector {
  return {
    manifest: { id, name, version: "1.0.0", category: "devops", readiness: "setup_required", requiredConfig: ["url"], secretFields: ["authorization"] },
    validate(config) {
      if (!text(config.url)) return [];
      try {
        requireHttpUrl(config.url);
        return [];
      } catch (e) {
        return [(e as Error).message];
      }
    },
    // A check that sends nothing: HEAD, and GET where the service does not
    // answer HEAD (many APIs only route GET).
    async test(config, context) {
      const probe = { ...config, body: undefined, payload: undefined };
      try {
        return await request({ ...probe, method: "HEAD" }, context, { settings });
      } catch (e) {
        if (!(e instanceof ConnectorError) || (e.status !== 405 && e.status !== 501)) throw e;
        return request({ ...probe, method: "GET" }, context, { settings });
      }
    },
    execute: (config, context) => request(config, context, { settings }),
  };
}

function slack(settings: ConnectorSettings): Connector {
  const webhook = async (config: ConnectorConfig, context: ConnectorContext) => {
    const own = text(config.webhookUrl);
    if (own) return own;
    return field(await credentialOf(context, config, "slack"), "webhookUrl");
  };
  return {
    manifest: { id: "msg-slack-send", name: "Slack Send", version: "1.0.0", category: "messaging", readiness: "credential_required", credentialService: "slack", requiredConfig: ["message"], secretFields: ["webhookUrl"] },
    validate(config) {
      if (!text(config.webhookUrl)) return [];
      try {
        requireHttpUrl(config.webhookUrl);
        return [];
      } catch {
        return ["A valid URL is required"];
      }
    },
    async test(config, context) {
      if (!(await webhook(config, context))) throw new ConnectorError("Slack credential is required");
      return { ok: true, credentialAvailable: true, deliverySkipped: true };
    },
    async execute(config, context) {
      const url = await webhook(config, context);
      if (!url) throw new ConnectorError("Slack credential is required");
      requireHttpUrl(url);
      return request({ url, method: "POST", body: { text: text(config.message), channel: text(config.channel) || undefined } }, context, { settings });
    },
  };
}

function telegram(settings: ConnectorSettings): Connector {
  const token = async (config: ConnectorConfig, context: ConnectorContext) => text(config.botToken) || field(await credentialOf(context, config, "telegram"), "botToken");
  const api = (t: string, method: string) => `${settings.roots.telegram.replace(/\/+$/, "")}/bot${t}/${method}`;
  return {
    manifest: { id: "msg-telegram-send", name: "Telegram Send", version: "1.0.0", category: "messaging", readiness: "credential_required", credentialService: "telegram", requiredConfig: ["chatId", "message"], secretFields: ["botToken"] },
    async test(config, context) {
      const t = await token(config, context);
      if (!t) throw new ConnectorError("Telegram bot credential is required");
      return request({ url: api(t, "getMe"), method: "GET" }, context, { settings });
    },
    async execute(config, context) {
      const t = await token(config, context);
      if (!t) throw new ConnectorError("Telegram bot credential is required");
      return request({ url: api(t, "sendMessage"), method: "POST", body: { chat_id: text(config.chatId), text: text(config.message) } }, context, { settings });
    },
  };
}

export const SMTP_MISSING = "SMTP credential (host, username, password) is required — save one in Accounts/Integrations first.";

function smtp(settings: ConnectorSettings): Connector {
  const prepare = async (config: ConnectorConfig, context: ConnectorContext) => {
    const c = await credentialOf(context, config, "smtp");
    const host = text(config.host) || field(c, "host");
    const port = Number(text(config.port) || field(c, "port") || 587);
    const username = field(c, "username");
    const password = field(c, "password");
    const from = field(c, "from") || username;
    if (!host || !username || !password) throw new ConnectorError(SMTP_MISSING);
    return { host, port, username, password, from };
  };
  return {
    manifest: { id: "email-send-smtp", name: "SMTP Send", version: "1.0.0", category: "email", readiness: "credential_required", credentialService: "smtp", requiredConfig: ["to", "subject"], secretFields: ["password"] },
    async test(config, context) {
      await prepare(config, context);
      return { ok: true, credentialAvailable: true, deliverySkipped: true };
    },
    async execute(config, context) {
      const p = await prepare(config, context);
      const to = text(config.to);
      if (!to) throw new ConnectorError("SMTP send requires a To address");
      if (!settings.smtpRelay) throw new ConnectorError("Sign in before sending via SMTP.");
      return settings.smtpRelay({ ...p, to, subject: text(config.subject), body: typeof config.body === "string" ? config.body : "", ...(text(config.cc) ? { cc: text(config.cc) } : {}) });
    },
  };
}

const REPO = /^[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+$/;

function github(id: "pm-github-issue" | "dev-github-actions", settings: ConnectorSettings): Connector {
  const prepare = async (config: ConnectorConfig, context: ConnectorContext) => {
    const token = text(config.token) || credentialToken(await credentialOf(context, config, "github"));
    if (!token) throw new ConnectorError("GitHub credential is required");
    return {
      Authorization: `Bearer ${token}`,
      Accept: "application/vnd.github+json",
      "X-GitHub-Api-Version": "2022-11-28",
    };
  };
  const root = () => settings.roots.github.replace(/\/+$/, "");
  const repo = (config: ConnectorConfig) => {
    const r = text(config.repo);
    // The repository names a path on the API root; nothing else may.
    if (!REPO.test(r) || r.split("/").some((p) => p === "." || p === "..")) throw new ConnectorError("repo must look like owner/name");
    return r;
  };
  return {
    manifest: {
      id,
      name: id === "pm-github-issue" ? "GitHub Issue" : "GitHub Actions",
      version: "1.0.0",
      category: id === "pm-github-issue" ? "project" : "devops",
      readiness: "credential_required",
      credentialService: "github",
      requiredConfig: id === "pm-github-issue" ? ["repo", "title"] : ["repo", "workflow"],
      secretFields: ["token"],
    },
    async test(config, context) {
      return request({ url: `${root()}/user`, method: "GET", headers: await prepare(config, context) }, context, { settings });
    },
    async execute(config, context) {
      const headers = await prepare(config, context);
      if (id === "pm-github-issue") {
        return request({ url: `${root()}/repos/${repo(config)}/issues`, method: "POST", headers, body: { title: text(config.title), body: typeof config.body === "string" ? config.body : "" } }, context, { settings });
      }
      let inputs: unknown = config.inputs ?? {};
      if (typeof inputs === "string") {
        try {
          inputs = inputs.trim() ? JSON.parse(inputs) : {};
        } catch {
          throw new ConnectorError("inputs must be a JSON object");
        }
      }
      if (!inputs || typeof inputs !== "object" || Array.isArray(inputs)) throw new ConnectorError("inputs must be a JSON object");
      return request(
        { url: `${root()}/repos/${repo(config)}/actions/workflows/${encodeURIComponent(text(config.workflow))}/dispatches`, method: "POST", headers, body: { ref: text(config.ref) || "main", inputs } },
        context,
        { settings },
      );
    },
  };
}

const BUSINESS_RETRY = [408, 429, 500, 502, 503, 504];

function business(kind: "lead" | "ads", settings: ConnectorSettings): Connector {
  const id = kind === "lead" ? "crm-zemrabusiness-lead" : "pm-zemrabusiness-ads-campaign";
  const post = (config: ConnectorConfig, context: ConnectorContext, path: string, body: Record<string, unknown>) => {
    if (!settings.businessBase) throw new ConnectorError("The business service address is not set.");
    const url = `${settings.businessBase.replace(/\/+$/, "")}${path}`;
    assertCredentialOrigin("zemrabusiness", null, url, settings);
    return request({ url, method: "POST", headers: { Authorization: `ApiKey ${text(config.apiKey)}` }, body }, context, { settings, retryable: BUSINESS_RETRY });
  };
  return {
    manifest: {
      id,
      name: kind === "lead" ? "Zemora Business: Create Lead" : "Zemora Business: Create Ad Campaign",
      version: "1.0.0",
      category: kind === "lead" ? "crm" : "marketing",
      readiness: "credential_required",
      requiredConfig: kind === "lead" ? ["apiKey", "fullName"] : ["apiKey", "title"],
      retryableStatusCodes: BUSINESS_RETRY,
      secretFields: ["apiKey"],
    },
    validate(config) {
      if (kind === "lead" && !text(config.fullName)) return ["fullName is required"];
      if (kind === "ads" && !text(config.title)) return ["title is required"];
      return [];
    },
    execute(config, context) {
      const pick = (...keys: string[]) => Object.fromEntries(keys.map((k) => [k, config[k]]).filter(([, v]) => v !== undefined && v !== ""));
      if (kind === "lead") {
        return post(config, context, settings.businessLeadsPath, {
          ...pick("fullName", "companyName", "phone", "email", "sourceDetail", "notes"),
          source: text(config.source) || "zemora_rudo",
        });
      }
      return post(config, context, "/api/external/ads/campaigns", pick("title", "description", "imageUri", "ctaLabel", "ctaLink", "placement", "bannerType", "audience"));
    },
  };
}

export function builtinConnectors(settings: ConnectorSettings): Connector[] {
  return [
    httpConnector("dev-http-request", "HTTP Request", settings),
    httpConnector("dev-webhook-send", "Webhook Send", settings),
    slack(settings),
    telegram(settings),
    smtp(settings),
    github("pm-github-issue", settings),
    github("dev-github-actions", settings),
    business("lead", settings),
    business("ads", settings),
  ];
}
