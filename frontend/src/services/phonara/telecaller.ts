// The telecaller desk's service: a separate program on this computer that
// places calls through a telephone gateway. Its address is a setting; the
// desk sends it no credentials of this program.
import { readText, writeText } from "../../lib/storage";

export const BACKEND_URL_KEY = "zemra.telecaller.backendUrl";
export const DEFAULT_BACKEND_URL = "http://127.0.0.1:8012";
export const FALLBACK_BASES = ["http://127.0.0.1:8012", "http://localhost:8012"] as const;
export const OFFLINE = "Could not reach Telecaller microservice on port 8012";
export const NEED_CONTACTS = "⚠️ Please add or sync contacts in the Contact Hub first!";
export const MAX_ROWS = 100;
export const HEALTH_MS = 8_000;
export const CAMPAIGN_POLL_MS = 2_500;
export const CALL_DELAYS = [10, 15, 20, 30] as const;
export const PLACEHOLDERS = ["{customer_name}", "{festival_name}", "{business_name}", "{offer_details}", "{complimentary_gift}"] as const;
export const BROCHURE_TYPES = [".pdf", ".jpg", ".jpeg", ".png", ".webp", ".html"] as const;
const REQUEST_MS = 15_000;

export interface CallTemplate {
  id: string;
  name: string;
  festival_name: string;
  greeting_script: string;
  affirmative_reply: string;
}

export const DEFAULT_TEMPLATES: readonly CallTemplate[] = [
  {
    id: "diwali_interiors",
    name: "Diwali Interiors Offer",
    festival_name: "Diwali",
    greeting_script: "నమస్కారం {customer_name} గారు! {business_name} నుండి దీపావళి శుభాకాంక్షలు. ఈ పండుగకు మా ఇంటీరియర్స్ పై ప్రత్యేక ఆఫర్ ఉంది.",
    affirmative_reply: "చాలా సంతోషం! మా బ్రోచర్ ఇప్పుడే వాట్సాప్ లో పంపిస్తున్నాను.",
  },
  {
    id: "sankranti_harvest",
    name: "Sankranti Harvest Sale",
    festival_name: "Sankranti",
    greeting_script: "నమస్కారం {customer_name} గారు! {business_name} తరపున సంక్రాంతి శుభాకాంక్షలు. పంట పండుగ సందర్భంగా ప్రత్యేక తగ్గింపులు ఉన్నాయి.",
    affirmative_reply: "ధన్యవాదాలు! వివరాలు వాట్సాప్ లో పంపిస్తాను.",
  },
  {
    id: "ugadi_new_year",
    name: "Ugadi New Year Offer",
    festival_name: "Ugadi",
    greeting_script: "నమస్కారం {customer_name} గారు! {business_name} నుండి ఉగాది శుభాకాంక్షలు. కొత్త సంవత్సరానికి కొత్త ఆఫర్లు మీ కోసం.",
    affirmative_reply: "అద్భుతం! మా ఆఫర్ వివరాలు పంపిస్తున్నాను.",
  },
  {
    id: "sofa_living_clearance",
    name: "Sofa & Living Clearance",
    festival_name: "Clearance Sale",
    greeting_script: "నమస్కారం {customer_name} గారు! {business_name} లో సోఫాలు మరియు లివింగ్ ఫర్నిచర్ పై క్లియరెన్స్ సేల్ జరుగుతోంది.",
    affirmative_reply: "సరే! కేటలాగ్ వాట్సాప్ లో పంపిస్తాను.",
  },
  {
    id: "modular_kitchens",
    name: "Modular Kitchens",
    festival_name: "Kitchen Week",
    greeting_script: "నమస్కారం {customer_name} గారు! {business_name} నుండి మాడ్యులర్ కిచెన్ల పై ప్రత్యేక ధరలు ఈ వారం మాత్రమే.",
    affirmative_reply: "మంచిది! డిజైన్లు వాట్సాప్ లో పంపిస్తాను.",
  },
  { id: "custom_blank", name: "Custom Script", festival_name: "", greeting_script: "", affirmative_reply: "" },
];

export interface Contact {
  name: string;
  phone: string;
  source: string;
  [field: string]: unknown;
}

export interface CampaignStats {
  total: number;
  dialed: number;
  connected: number;
  interested_yes: number;
  whatsapp_sent: number;
  declined: number;
  current_contact: string | null;
}
export type CampaignStatus = "idle" | "running" | "paused" | "stopped";
export type LiveStatus = "idle" | "connecting" | "ai_speaking" | "listening" | "thinking";

export interface Brochure {
  filename: string;
  size_bytes?: number;
  is_default?: boolean;
  local_url?: string;
  url?: string;
}

// A usable service address: http(s), no user name or password in it.
export function serviceBase(url: string | null | undefined): string | null {
  try {
    const u = new URL(String(url ?? "").trim());
    if ((u.protocol !== "http:" && u.protocol !== "https:") || u.username || u.password) return null;
    return `${u.origin}${u.pathname.replace(/\/+$/, "")}`;
  } catch {
    return null;
  }
}

export interface TelecallerDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  readSaved: () => string | null;
  save: (url: string) => void;
  onConnection?: (connected: boolean) => void;
}

export const defaultTelecallerDeps = (onConnection?: (connected: boolean) => void): TelecallerDeps => ({
  fetch: (url, init) => fetch(url, init),
  readSaved: () => readText(BACKEND_URL_KEY),
  save: (url) => void writeText(BACKEND_URL_KEY, url),
  onConnection,
});

export function currentBase(deps: Pick<TelecallerDeps, "readSaved">): string {
  return serviceBase(deps.readSaved()) ?? DEFAULT_BACKEND_URL;
}

// The saved address, then the two loopback names of the default port, each
// once; the first that answers at all (any status) is the service.
export async function telecallerFetch(path: string, init: RequestInit = {}, deps: TelecallerDeps = defaultTelecallerDeps(), timeoutMs = REQUEST_MS): Promise<Response> {
  const saved = serviceBase(deps.readSaved());
  const bases = [...new Set([saved ?? DEFAULT_BACKEND_URL, ...FALLBACK_BASES])];
  for (const base of bases) {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), timeoutMs);
    try {
      const res = await deps.fetch(base + path, { ...init, credentials: "omit", cache: "no-store", signal: ctl.signal });
      if (base !== saved) deps.save(base);
      deps.onConnection?.(true);
      return res;
    } catch {
      // The next address.
    } finally {
      clearTimeout(timer);
    }
  }
  deps.onConnection?.(false);
  throw new Error(OFFLINE);
}

async function json<T>(path: string, deps: TelecallerDeps, body?: unknown): Promise<T> {
  const res = await telecallerFetch(
    path,
    body === undefined ? { method: "GET" } : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) },
    deps,
  );
  const raw = await res.text().catch(() => "");
  let parsed: unknown = null;
  try {
    parsed = raw ? JSON.parse(raw) : null;
  } catch {
    parsed = null;
  }
  const obj = (parsed && typeof parsed === "object" ? parsed : {}) as Record<string, unknown>;
  if (!res.ok || obj.success === false) {
    const msg = typeof obj.detail === "string" ? obj.detail : typeof obj.error === "string" ? obj.error : typeof obj.message === "string" ? obj.message : "";
    throw new Error(msg || `Telecaller service error (HTTP ${res.status})`);
  }
  return obj as T;
}

const T = "/api/v1/telecaller";

export function telecallerApi(deps: TelecallerDeps = defaultTelecallerDeps()) {
  return {
    async health(): Promise<boolean> {
      try {
        const res = await telecallerFetch(`${T}/health`, { method: "GET" }, deps, 5_000);
        const body = (await res.json().catch(() => null)) as { status?: unknown; service?: unknown } | null;
        return !!body && (body.status === "healthy" || body.service !== undefined);
      } catch {
        return false;
      }
    },
    templates: () => json<{ templates?: CallTemplate[] }>(`${T}/templates/festivals`, deps),
    channels: () => json<{ channels?: { id: string; label?: string; name?: string }[] }>(`${T}/channels`, deps),
    brochures: () => json<{ brochures?: Brochure[] }>(`${T}/brochures`, deps),
    deviceContacts: () => json<{ contacts?: Contact[]; count?: number }>(`${T}/contacts/device`, deps),
    parseText: (raw_text: string) => json<{ contacts?: Contact[] }>(`${T}/contacts/parse-text`, deps, { raw_text }),
    uploadCsv: (csv_content: string) => json<{ contacts?: Contact[] }>(`${T}/contacts/upload-csv`, deps, { csv_content }),
    uploadBrochure: (filename: string, content_base64: string) => json<{ local_url?: string; filename?: string }>(`${T}/brochures/upload`, deps, { filename, content_base64 }),
    testWhatsapp: (b: { phone: string; customer_name: string; brochure_url: string; festival_name: string }) => json<{ output?: unknown }>(`${T}/brochures/test-whatsapp`, deps, b),
    voicePreview: (text: string, persona: string) => json<{ audio_data_uri?: string; url?: string }>(`${T}/voice/preview`, deps, { text, persona, language: "te" }),
    testCall: (b: { phone: string; persona: string; custom_script: string; template_id: string; channel: string }) =>
      json<{ caller_id?: string; message?: string; output?: unknown }>(`${T}/test-call`, deps, { phone: b.phone, scenario: "custom_festival_campaign", persona: b.persona, custom_script: b.custom_script, template_id: b.template_id, channel: b.channel }),
    startCampaign: (b: { contacts: Contact[]; persona: string; delay_sec: number; custom_script: string; template_id: string }) => json(`${T}/campaigns/custom/start`, deps, b),
    campaignStatus: () => json<{ status?: CampaignStatus; stats?: Partial<CampaignStats> }>(`${T}/campaigns/diwali/status`, deps),
    pause: () => json(`${T}/campaigns/diwali/pause`, deps, {}),
    resume: () => json(`${T}/campaigns/diwali/resume`, deps, {}),
    stop: () => json(`${T}/campaigns/diwali/stop`, deps, {}),
  };
}

// The new entries win; earlier entries whose numbers the new list lacks
// stay. Unique by phone number.
export function mergeContacts(existing: readonly Contact[], incoming: readonly Contact[], source: string): Contact[] {
  const byPhone = new Map<string, Contact>();
  for (const c of existing) if (c.phone) byPhone.set(String(c.phone), c);
  for (const c of incoming) {
    const phone = String(c?.phone ?? "").trim();
    if (!phone) continue;
    byPhone.delete(phone);
    byPhone.set(phone, { ...c, name: String(c.name ?? ""), phone, source });
  }
  return [...byPhone.values()];
}

export function filterContacts(list: readonly Contact[], query: string): { rows: Contact[]; matched: number } {
  const q = query.trim().toLowerCase();
  const matched = q ? list.filter((c) => String(c.name).toLowerCase().includes(q) || String(c.phone).includes(q)) : [...list];
  return { rows: matched.slice(0, MAX_ROWS), matched: matched.length };
}

export function appendPlaceholder(script: string, placeholder: string): string {
  return script ? `${script} ${placeholder}` : placeholder;
}

export function isBrochureFile(name: string): boolean {
  const lower = name.toLowerCase();
  return BROCHURE_TYPES.some((ext) => lower.endsWith(ext));
}

// Audio the service names: a data address, an absolute address, or a path
// on the service. Nothing else plays.
export function resolveAudio(ref: unknown, base: string): string | null {
  if (typeof ref !== "string" || !ref) return null;
  if (/^data:audio\/[\w.+-]+;base64,/i.test(ref)) return ref;
  try {
    const u = new URL(ref, base + "/");
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

export function liveCallUrl(
  base: string,
  q: { persona: string; template_id: string; custom_script: string; customer_name: string; phone: string },
  pageProtocol: string,
  now: number,
): { url: string; callId: string } {
  const host = new URL(base).host;
  const callId = `live_${now}`;
  const params = new URLSearchParams({ persona: q.persona, scenario: "custom_festival_campaign", template_id: q.template_id, custom_script: q.custom_script, customer_name: q.customer_name, phone: q.phone });
  return { url: `${pageProtocol === "https:" ? "wss:" : "ws:"}//${host}/ws/telecaller/stream/${callId}?${params}`, callId };
}

// Who a live call is with: the test number when one is typed, else the
// first contact; the name only when a contact has that number.
export function liveCallTarget(testPhone: string, contacts: readonly Contact[]): { phone: string; name: string } {
  const phone = testPhone || contacts[0]?.phone || "";
  return { phone, name: contacts.find((c) => c.phone === phone)?.name ?? "" };
}

export const LIVE_CALL_FAILED = "Live call failed: the telecaller service must be active on port 8012.";

// What the live call's service says that the desk acts on: a line of the
// agent with its audio (a data address or the service's path), or that the
// agent's audio was halted. Anything else, or no JSON, is not for the desk.
export type LiveCallEvent = { type: "agent_speech"; text: string; persona?: string; audio: string | null } | { type: "audio_halted" };

export function readLiveCallMessage(data: unknown): LiveCallEvent | null {
  let msg: { type?: unknown; text?: unknown; persona?: unknown; audio_data_uri?: unknown; audio_url?: unknown };
  try {
    msg = JSON.parse(String(data)) ?? {};
  } catch {
    return null;
  }
  if (msg.type === "agent_speech") {
    const audio = msg.audio_data_uri ?? msg.audio_url ?? null;
    return { type: "agent_speech", text: String(msg.text ?? ""), persona: typeof msg.persona === "string" ? msg.persona : undefined, audio: typeof audio === "string" ? audio : null };
  }
  return msg.type === "audio_halted" ? { type: "audio_halted" } : null;
}

// What the desk says on the call.
export const liveCallSays = {
  utterance: (text: string) => ({ type: "customer_utterance", text }),
  hangup: () => ({ type: "call_hangup" }),
  bargeIn: () => ({ type: "barge_in_stop" }),
};

export function clockTime(d: Date): string {
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}
