// The catalogue of services a flow node can hold a credential for, and the
// maps from node types and provider names to those services. The same table
// feeds the credentials panel, the node inspector and the readiness badges.

export interface CredentialField {
  key: string;
  label: string;
  placeholder: string;
  secret: boolean;
}

export interface CredentialDefinition {
  service: string;
  label: string;
  category: string;
  authType: string;
  fields: CredentialField[];
  nodePrefixes: string[];
  primaryField: string;
  helpUrl: string;
  description: string;
  localOnly: boolean;
}

export const CREDENTIAL_CATEGORIES = [
  "AI",
  "Social & Messaging",
  "Google Tools",
  "Apple & Mac Tools",
  "Microsoft & Windows",
  "Developer & Business",
  "Email & Commerce",
  "Data",
  "Public APIs",
] as const;

const SERVICE_ID = /^[a-z0-9_-]{1,80}$/;

export function isValidServiceId(id: unknown): id is string {
  return typeof id === "string" && SERVICE_ID.test(id);
}

// Labels and example value shapes of the fields that recur. A key field
// shows only the form its provider's keys take, never a usable value.
const FIELD_TEXT: Record<string, [string, string]> = {
  apiKey: ["API key", "Paste the API key"],
  accessToken: ["Access token", "Paste the access token"],
  refreshToken: ["Refresh token", "Paste the refresh token"],
  bearerToken: ["Bearer token", "Paste the bearer token"],
  accessTokenSecret: ["Access token secret", "Paste the access token secret"],
  pageAccessToken: ["Page access token", "Paste the Page access token"],
  botToken: ["Bot token", "123456789:AA..."],
  webhookUrl: ["Webhook URL", "https://..."],
  token: ["Token", "Paste the token"],
  clientId: ["Client ID", "Client ID"],
  clientSecret: ["Client secret", "Paste the client secret"],
  privateKey: ["Private key", "-----BEGIN PRIVATE KEY-----"],
  password: ["Password", "Password"],
  appPassword: ["App-specific password", "xxxx-xxxx-xxxx-xxxx"],
  authToken: ["Auth token", "Paste the auth token"],
  apiToken: ["API token", "Paste the API token"],
  secretKey: ["Secret key", "sk_live_..."],
  webhookSecret: ["Webhook signing secret", "whsec_..."],
  consumerKey: ["Consumer key", "ck_..."],
  consumerSecret: ["Consumer secret", "cs_..."],
  secretAccessKey: ["Secret access key", "Paste the secret access key"],
  accessKeyId: ["Access key ID", "AKIA..."],
  connectionString: ["Connection string", "postgres://user@host:5432/db"],
  baseUrl: ["Base URL", "https://..."],
  model: ["Model", "model name"],
  endpointId: ["Endpoint ID", "endpoint id"],
  formId: ["Form ID", "form id"],
  phoneNumberId: ["Phone number ID", "1234567890"],
  businessAccountId: ["Business account ID", "1234567890"],
  defaultTo: ["Default recipient", "919876543210"],
  defaultChatId: ["Default chat ID", "-1001234567890"],
  pageId: ["Page ID", "1234567890"],
  accountId: ["Account ID", "17841400000000000"],
  userId: ["User ID", "1234567890"],
  authorId: ["Author URN", "urn:li:person:..."],
  channelId: ["Channel ID", "UC..."],
  openId: ["Open ID", "open id"],
  accountSid: ["Account SID", "AC..."],
  fromNumber: ["From number", "+15550001111"],
  scope: ["Scopes", "https://www.googleapis.com/auth/drive"],
  teamId: ["Team ID", "ABCDE12345"],
  keyId: ["Key ID", "ABCDE12345"],
  issuerId: ["Issuer ID", "00000000-0000-0000-0000-000000000000"],
  appleId: ["Apple ID", "name@example.com"],
  deviceName: ["Device name", "My computer"],
  tenantId: ["Tenant ID", "00000000-0000-0000-0000-000000000000"],
  siteId: ["Site ID", "site id"],
  subscriptionId: ["Subscription ID", "00000000-0000-0000-0000-000000000000"],
  instanceUrl: ["Instance URL", "https://yourorg.my.salesforce.com"],
  apiDomain: ["API domain", "https://www.zohoapis.com"],
  email: ["Email", "name@example.com"],
  region: ["Region", "ap-south-1"],
  host: ["Host", "smtp.example.com"],
  port: ["Port", "587"],
  username: ["Username", "username"],
  from: ["From address", "name@example.com"],
  serverPrefix: ["Server prefix", "us1"],
  clientVersion: ["Client version", "1"],
  storeUrl: ["Store URL", "https://shop.example.com"],
};

type Row = [service: string, label: string, authType: string, fields: string, nodes: string, extra?: Partial<CredentialDefinition>];

// Fields: comma list, "*" marks a secret one.
const TABLE: Record<(typeof CREDENTIAL_CATEGORIES)[number], Row[]> = {
  AI: [
    ["openai", "OpenAI", "api_key", "apiKey*", ""],
    ["groq", "Groq", "api_key", "apiKey*", ""],
    ["nvidia", "NVIDIA", "api_key", "apiKey*,baseUrl,model", ""],
    ["anthropic", "Anthropic", "api_key", "apiKey*", ""],
    ["gemini", "Google Gemini", "api_key", "apiKey*", ""],
    ["openrouter", "OpenRouter", "api_key", "apiKey*", ""],
    ["mistral", "Mistral", "api_key", "apiKey*", ""],
    ["deepseek", "DeepSeek", "api_key", "apiKey*", ""],
    ["runpod", "RunPod", "api_key", "apiKey*,endpointId", ""],
  ],
  "Social & Messaging": [
    ["zem-sales-contact", "Website Sales Contact", "profile_setting", "formId", "trigger-zem-sales-form", { primaryField: "formId" }],
    ["whatsapp", "WhatsApp Business", "oauth", "accessToken*,phoneNumberId,businessAccountId,defaultTo", "msg-whatsapp"],
    ["telegram", "Telegram", "token", "botToken*,defaultChatId", "msg-telegram"],
    ["facebook", "Facebook Pages", "oauth", "pageAccessToken*,pageId", "social-facebook"],
    ["instagram", "Instagram", "oauth", "accessToken*,accountId", "social-instagram,trigger-instagram"],
    ["twitter", "X / Twitter", "oauth", "bearerToken*,accessToken*,accessTokenSecret*,userId", "social-twitter"],
    ["linkedin", "LinkedIn", "oauth", "accessToken*,authorId", "social-linkedin"],
    ["youtube", "YouTube", "oauth", "accessToken*,refreshToken*,channelId", "social-youtube"],
    ["tiktok", "TikTok", "oauth", "accessToken*,refreshToken*,openId", "social-tiktok"],
    ["slack", "Slack", "webhook", "webhookUrl*", "msg-slack,trigger-slack"],
    ["discord", "Discord", "webhook", "webhookUrl*", "msg-discord"],
    ["teams", "Microsoft Teams", "webhook", "webhookUrl*", "msg-teams"],
    ["buffer", "Buffer", "oauth", "accessToken*", "social-buffer"],
    ["twilio", "Twilio", "basic", "accountSid,authToken*,fromNumber", "msg-sms"],
    ["intercom", "Intercom", "api_key", "accessToken*", "msg-intercom"],
  ],
  "Google Tools": [
    ["google", "Google Workspace", "oauth", "accessToken*,refreshToken*,clientId,clientSecret*,scope", "email-send-gmail,data-sheets,file-gdrive,trigger-email", { primaryField: "accessToken" }],
    ["gmail", "Gmail", "oauth", "accessToken*,refreshToken*", "email-send-gmail,trigger-email"],
    ["sheets", "Google Sheets", "oauth", "accessToken*,refreshToken*", "data-sheets"],
    ["gdrive", "Google Drive", "oauth", "accessToken*,refreshToken*", "file-gdrive"],
    ["google-calendar", "Google Calendar", "oauth", "accessToken*,refreshToken*", "trigger-cal"],
  ],
  "Apple & Mac Tools": [
    ["apple", "Apple Developer", "jwt", "teamId,keyId,privateKey*", "apple-,mac-"],
    ["appstoreconnect", "App Store Connect", "jwt", "issuerId,keyId,privateKey*", "appstore-"],
    ["icloud", "iCloud", "app_password", "appleId,appPassword*", "icloud-"],
    ["macos", "macOS Device Control", "device_permission", "deviceName", "macos-", { localOnly: true, description: "Uses permissions granted on this Mac; no cloud secret is required." }],
  ],
  "Microsoft & Windows": [
    ["microsoft", "Microsoft 365", "oauth", "accessToken*,refreshToken*,tenantId,clientId,clientSecret*", "email-outlook,file-onedrive,msg-teams,sharepoint-", { primaryField: "accessToken" }],
    ["outlook", "Outlook", "oauth", "accessToken*,refreshToken*", "email-outlook"],
    ["onedrive", "OneDrive", "oauth", "accessToken*,refreshToken*", "file-onedrive"],
    ["sharepoint", "SharePoint", "oauth", "accessToken*,siteId", "sharepoint-"],
    ["azure", "Microsoft Azure", "service_principal", "tenantId,clientId,clientSecret*,subscriptionId", "azure-"],
    ["windows", "Windows Device Control", "device_permission", "deviceName", "windows-", { localOnly: true, description: "Uses permissions granted on this Windows device; no cloud secret is required." }],
  ],
  "Developer & Business": [
    ["github", "GitHub", "token", "token*", "pm-github,dev-github,trigger-github"],
    ["notion", "Notion", "api_key", "apiKey*", "data-notion"],
    ["airtable", "Airtable", "api_key", "apiKey*", "data-airtable"],
    ["hubspot", "HubSpot", "api_key", "apiKey*", "crm-hubspot"],
    ["salesforce", "Salesforce", "oauth", "accessToken*,instanceUrl", "crm-salesforce"],
    ["pipedrive", "Pipedrive", "api_key", "apiKey*", "crm-pipedrive"],
    ["zoho", "Zoho CRM", "oauth", "accessToken*,refreshToken*,apiDomain", "crm-zoho"],
    ["jira", "Jira", "basic", "email,apiToken*,baseUrl", "pm-jira"],
    ["trello", "Trello", "api_key", "apiKey,token*", "pm-trello", { primaryField: "token" }],
    ["asana", "Asana", "token", "token*", "pm-asana"],
    ["clickup", "ClickUp", "token", "token*", "pm-clickup"],
    ["dropbox", "Dropbox", "oauth", "accessToken*,refreshToken*", "file-dropbox"],
    ["aws", "Amazon Web Services", "access_key", "accessKeyId,secretAccessKey*,region", "file-s3,msg-sms"],
  ],
  "Email & Commerce": [
    ["smtp", "SMTP", "password", "host,port,username,password*,from", "email-send-smtp"],
    ["sendgrid", "SendGrid", "api_key", "apiKey*", "email-sendgrid"],
    ["mailchimp", "Mailchimp", "api_key", "apiKey*,serverPrefix", "email-mailchimp"],
    ["phonepe", "PhonePe Business", "client_secret", "clientId,clientSecret*,clientVersion", "fin-phonepe,trigger-phonepe"],
    ["stripe", "Stripe", "api_key", "secretKey*,webhookSecret*", "fin-stripe"],
    ["woocommerce", "WooCommerce", "api_key", "storeUrl,consumerKey,consumerSecret*", "trigger-woocommerce"],
  ],
  Data: [["database", "SQL Database", "connection_string", "connectionString*", "data-sql,trigger-database"]],
  "Public APIs": [
    ["openweather", "OpenWeather", "api_key", "apiKey*", "data-weather-openweather"],
    ["newsapi", "NewsAPI", "api_key", "apiKey*", "data-newsapi"],
    ["serpapi", "SerpApi", "api_key", "apiKey*", "data-serpapi,growth-serpapi"],
    ["rapidapi", "RapidAPI", "api_key", "apiKey*,host", "data-rapidapi"],
    ["mapbox", "Mapbox", "api_key", "accessToken*", "geo-mapbox"],
  ],
};

// The provider consoles where a key or an app is made; a setting.
export const CREDENTIAL_HELP_URLS: Record<string, string> = {
  openai: "https://platform.openai.com/api-keys",
  anthropic: "https://console.anthropic.com/settings/keys",
  gemini: "https://aistudio.google.com/app/apikey",
  github: "https://github.com/settings/tokens",
  telegram: "https://core.telegram.org/bots#how-do-i-create-a-bot",
  slack: "https://api.slack.com/messaging/webhooks",
};

function field(spec: string): CredentialField {
  const secret = spec.endsWith("*");
  const key = secret ? spec.slice(0, -1) : spec;
  const [label, placeholder] = FIELD_TEXT[key] ?? [key, ""];
  return { key, label, placeholder, secret };
}

export function primaryFieldOf(fields: CredentialField[], given?: string): string {
  return given || fields.find((f) => f.secret)?.key || fields[0]?.key || "token";
}

export const INTEGRATION_CREDENTIALS: readonly CredentialDefinition[] = Object.freeze(
  CREDENTIAL_CATEGORIES.flatMap((category) =>
    TABLE[category].map(([service, label, authType, fieldList, nodes, extra = {}]) => {
      const fields = fieldList.split(",").map(field);
      return Object.freeze({
        service,
        label,
        category,
        authType,
        fields,
        nodePrefixes: nodes ? nodes.split(",") : [],
        primaryField: primaryFieldOf(fields, extra.primaryField),
        helpUrl: CREDENTIAL_HELP_URLS[service] ?? "",
        description: extra.description ?? "",
        localOnly: !!extra.localOnly,
      });
    }),
  ),
);

const BY_SERVICE = new Map(INTEGRATION_CREDENTIALS.map((d) => [d.service, d]));

export function credentialDefinition(service: string): CredentialDefinition | null {
  return BY_SERVICE.get(service) ?? null;
}

const NODE_SERVICE: Record<string, string> = {
  "trigger-zem-sales-form": "zem-sales-contact",
  "msg-whatsapp-send": "whatsapp",
  "msg-sms": "twilio",
  "trigger-cal": "google-calendar",
  "trigger-woocommerce": "woocommerce",
  "trigger-database": "database",
  "email-send-smtp": "smtp",
  "file-s3": "aws",
  "media-ffmpeg-edit": "gdrive",
  "data-publish-log": "sheets",
};

export function credentialServiceForNode(typeId: string): string {
  const id = String(typeId ?? "");
  if (NODE_SERVICE[id]) return NODE_SERVICE[id];
  for (const d of INTEGRATION_CREDENTIALS) if (d.nodePrefixes.some((p) => id.startsWith(p))) return d.service;
  return "";
}

// ---- providers ------------------------------------------------------------

const PROVIDER_SERVICES: Record<string, string[]> = {
  google_drive: ["gdrive", "google"],
  gmail: ["gmail", "google"],
  google_sheets: ["sheets", "google"],
  google_calendar: ["google-calendar", "google"],
  google: ["google"],
  openai: ["openai"],
  anthropic: ["anthropic"],
  groq: ["groq"],
  gemini: ["gemini"],
  github: ["github"],
  instagram: ["instagram"],
  whatsapp: ["whatsapp"],
};

const PROVIDER_ALIAS: Record<string, string> = {
  gdrive: "google_drive",
  "google-drive": "google_drive",
  drive: "google_drive",
  sheets: "google_sheets",
  "google-sheets": "google_sheets",
  "google-calendar": "google_calendar",
  calendar: "google_calendar",
  chatgpt: "openai",
  claude: "anthropic",
  grok: "groq",
};

export function canonicalCredentialProvider(id: string): string {
  const raw = String(id ?? "").trim().toLowerCase();
  return PROVIDER_ALIAS[raw] ?? raw.replace(/-/g, "_");
}

export function credentialProviders(provider: string): string[] {
  const canonical = canonicalCredentialProvider(provider);
  const known = PROVIDER_SERVICES[canonical];
  if (known) return [...known];
  const raw = String(provider ?? "").trim();
  return [...new Set([raw, canonical.replace(/_/g, "-"), canonical])].filter(Boolean);
}

const NODE_PROVIDER: [string, string][] = [
  ["file-gdrive", "google_drive"],
  ["email-send-gmail", "gmail"],
  ["trigger-email", "gmail"],
  ["data-sheets", "google_sheets"],
  ["media-ffmpeg-edit", "google_drive"],
  ["data-publish-log", "google_sheets"],
  ["trigger-cal", "google_calendar"],
];

export function credentialProviderForNode(typeId: string): string {
  const id = String(typeId ?? "");
  for (const [prefix, provider] of NODE_PROVIDER) if (id.startsWith(prefix)) return provider;
  const service = credentialServiceForNode(id);
  return service ? canonicalCredentialProvider(service) : "";
}
