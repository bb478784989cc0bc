// The public APIs an agent may use, with whether each is ready from the
// saved credentials. Only readiness travels: no value is ever copied in.
import { isConfigured, type RudoCredentialRecord } from "./vault";

export const PUBLIC_API_CATALOG_VERSION = "zemra-public-api-connectors-v1";

export interface PublicApiCategory {
  id: string;
  label: string;
  departmentId: string;
  capabilityId: string;
}

export const PUBLIC_API_CATEGORIES: readonly PublicApiCategory[] = [
  { id: "knowledge", label: "Knowledge", departmentId: "ceo", capabilityId: "research_report" },
  { id: "weather_geo", label: "Weather & Geo", departmentId: "operations", capabilityId: "ops_monitor" },
  { id: "growth", label: "Growth & Market", departmentId: "web_growth", capabilityId: "competitive_analysis" },
  { id: "finance", label: "Finance & Commerce", departmentId: "finance", capabilityId: "cashflow_check" },
  { id: "communications", label: "Communications", departmentId: "comms", capabilityId: "draft_message" },
  { id: "media", label: "Media", departmentId: "media_studio", capabilityId: "production_plan" },
  { id: "developer", label: "Developer Ops", departmentId: "code_engineer", capabilityId: "code_review_and_tests" },
  { id: "ai", label: "AI Providers", departmentId: "code_engineer", capabilityId: "agent_execute" },
];

interface ConnectorRow {
  id: string;
  label: string;
  category: string;
  authType: string;
  service: string;
  fields: string[];
  required: string[];
  actions: string[];
  riskLevel: string;
  baseUrl: string;
}

const row = (id: string, label: string, category: string, authType: string, service: string, fields: string, required: string, actions: string, riskLevel: string, baseUrl: string): ConnectorRow => ({
  id,
  label,
  category,
  authType,
  service,
  fields: fields ? fields.split(",") : [],
  required: required ? required.split(",") : fields ? fields.split(",") : [],
  actions: actions.split(","),
  riskLevel,
  baseUrl,
});

// Base URLs are each service's public API root; a setting.
export const PUBLIC_API_CONNECTORS: readonly ConnectorRow[] = [
  row("api.wikipedia", "Wikipedia", "knowledge", "none", "", "", "", "research_summary,entity_lookup", "read_only", "https://en.wikipedia.org/api/rest_v1"),
  row("api.restcountries", "REST Countries", "knowledge", "none", "", "", "", "country_lookup,market_context", "read_only", "https://restcountries.com/v3.1"),
  row("api.open_meteo", "Open-Meteo", "weather_geo", "none", "", "", "", "weather_summary,operations_signal", "read_only", "https://api.open-meteo.com/v1"),
  row("api.openweather", "OpenWeather", "weather_geo", "api_key", "openweather", "apiKey", "", "weather_summary,city_forecast", "read_only", "https://api.openweathermap.org/data/2.5"),
  row("api.mapbox", "Mapbox", "weather_geo", "api_key", "mapbox", "accessToken", "", "geocode,route_plan,map_embed", "read_or_draft", "https://api.mapbox.com"),
  row("api.newsapi", "NewsAPI", "growth", "api_key", "newsapi", "apiKey", "", "market_news,competitor_mentions", "read_only", "https://newsapi.org/v2"),
  row("api.serpapi", "SerpApi", "growth", "api_key", "serpapi", "apiKey", "", "search_research,seo_signal,competitor_snapshot", "read_only", "https://serpapi.com"),
  row("api.rapidapi", "RapidAPI", "growth", "api_key", "rapidapi", "apiKey,host", "apiKey", "marketplace_connector,api_proxy", "approval_required", "https://rapidapi.com"),
  row("api.stripe", "Stripe", "finance", "api_key", "stripe", "secretKey,webhookSecret", "secretKey", "payment_status,customer_portal_draft,payment_link_proposal", "approval_required", "https://api.stripe.com/v1"),
  row("api.phonepe", "PhonePe Business", "finance", "client_secret", "phonepe", "clientId,clientSecret,clientVersion", "clientId,clientSecret", "payment_link_proposal,payment_status", "approval_required", "https://api.phonepe.com/apis"),
  row("api.sendgrid", "SendGrid", "communications", "api_key", "sendgrid", "apiKey", "", "draft_email,send_email_after_approval", "approval_required", "https://api.sendgrid.com/v3"),
  row("api.twilio", "Twilio", "communications", "basic", "twilio", "accountSid,authToken,fromNumber", "accountSid,authToken", "draft_sms,send_sms_after_approval", "approval_required", "https://api.twilio.com/2010-04-01"),
  row("api.youtube", "YouTube Data API", "media", "oauth", "youtube", "accessToken,refreshToken,channelId", "accessToken", "channel_read,upload_proposal,metadata_draft", "approval_required", "https://www.googleapis.com/youtube/v3"),
  row("api.github", "GitHub", "developer", "token", "github", "token", "", "repo_read,issue_draft,pull_request_proposal", "approval_required", "https://api.github.com"),
  row("api.openai", "OpenAI", "ai", "api_key", "openai", "apiKey", "", "agent_reasoning,image_generation,tts_after_approval", "approval_required", "https://api.openai.com/v1"),
  row("api.gemini", "Google Gemini", "ai", "api_key", "gemini", "apiKey", "", "agent_reasoning,vision_analysis", "approval_required", "https://generativelanguage.googleapis.com/v1beta"),
];

export interface PublicApiConnector extends ConnectorRow {
  departmentId: string;
  capabilityId: string;
  configured: boolean;
  status: "ready_no_key" | "ready" | "missing_key";
  secretValuesIncluded: false;
}

function configuredFor(c: ConnectorRow, records: RudoCredentialRecord[]): boolean {
  if (c.authType === "none") return true;
  const record = records.find((r) => r.service === c.service);
  if (!record) return false;
  const need = c.required.length ? c.required : c.fields;
  return need.every((k) => typeof record.fields[k] === "string" && !!record.fields[k].trim());
}

export function buildPublicApiConnectorCatalog({ credentialRecords = [] }: { credentialRecords?: RudoCredentialRecord[] } = {}) {
  const connectors: PublicApiConnector[] = PUBLIC_API_CONNECTORS.map((c) => {
    const cat = PUBLIC_API_CATEGORIES.find((k) => k.id === c.category);
    const configured = configuredFor(c, credentialRecords);
    return {
      ...c,
      fields: [...c.fields],
      required: [...c.required],
      actions: [...c.actions],
      departmentId: cat?.departmentId ?? "ceo",
      capabilityId: cat?.capabilityId ?? "research_report",
      configured,
      status: c.authType === "none" ? "ready_no_key" : configured ? "ready" : "missing_key",
      secretValuesIncluded: false,
    };
  });
  return {
    version: PUBLIC_API_CATALOG_VERSION,
    reference: { source: "zemora public API connector catalogue", use: "agent routing and readiness", copiedSource: false },
    categories: PUBLIC_API_CATEGORIES.map((c) => ({ ...c })),
    connectors,
    summary: {
      total: connectors.length,
      ready: connectors.filter((c) => c.status !== "missing_key").length,
      needsKey: connectors.filter((c) => c.status === "missing_key").length,
      noKey: connectors.filter((c) => c.status === "ready_no_key").length,
    },
  };
}

export const PUBLIC_API_GUARDRAILS = [
  "Never reveal stored credential values.",
  "Read-only public APIs can be used for research/monitoring.",
  "External sends, payments, uploads, and customer-facing actions require approval.",
  "If a key is missing, ask the owner to connect it in the backend vault.",
] as const;

// Also exported so that readiness checks elsewhere use the same rule.
export { isConfigured };
