// Where each service's API lives, and which origins a service's credential
// may be sent to. The roots are settings (tests point them at loopback).
export interface ConnectorSettings {
  roots: Record<string, string>;
  // The business service: its address and its leads path.
  businessBase: string;
  businessLeadsPath: string;
  // The in-house WhatsApp template that carries a preset image header.
  presetTemplateName: string;
  presetHeaderImage: string;
  // The account service's SMTP relay.
  smtpRelay?: (body: Record<string, unknown>) => Promise<unknown>;
}

export const DEFAULT_ROOTS: Record<string, string> = {
  graph: "https://graph.facebook.com",
  twitter: "https://api.twitter.com",
  linkedin: "https://api.linkedin.com",
  hubspot: "https://api.hubapi.com",
  notion: "https://api.notion.com",
  sendgrid: "https://api.sendgrid.com",
  telegram: "https://api.telegram.org",
  github: "https://api.github.com",
  slack: "https://hooks.slack.com",
  drive: "https://www.googleapis.com/drive/v3",
  upload: "https://www.googleapis.com/upload/drive/v3",
  sheets: "https://sheets.googleapis.com/v4",
  youtube: "https://www.googleapis.com/youtube/v3",
  oauth: "https://oauth2.googleapis.com/token",
  tokeninfo: "https://oauth2.googleapis.com/tokeninfo",
  facebookDialog: "https://www.facebook.com",
};

export function defaultConnectorSettings(): ConnectorSettings {
  return {
    roots: { ...DEFAULT_ROOTS },
    businessBase: "",
    businessLeadsPath: "/api/external/leads",
    presetTemplateName: "",
    presetHeaderImage: "",
  };
}

const GOOGLE = ["drive", "upload", "sheets", "youtube", "oauth", "tokeninfo"];

// Service → the roots its credential belongs to.
const SERVICE_ROOTS: Record<string, string[]> = {
  whatsapp: ["graph"],
  facebook: ["graph"],
  instagram: ["graph"],
  twitter: ["twitter"],
  linkedin: ["linkedin"],
  hubspot: ["hubspot"],
  notion: ["notion"],
  sendgrid: ["sendgrid"],
  telegram: ["telegram"],
  github: ["github"],
  slack: ["slack"],
  google: GOOGLE,
  gdrive: GOOGLE,
  sheets: GOOGLE,
  gmail: GOOGLE,
  "google-calendar": GOOGLE,
  youtube: GOOGLE,
};

export function originOf(url: string): string | null {
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.origin : null;
  } catch {
    return null;
  }
}

const URL_FIELDS = ["baseUrl", "instanceUrl", "storeUrl", "apiDomain", "webhookUrl"];

// The origins a credential may travel to: its service's own roots, the
// addresses the user typed into the credential itself, and the origins the
// user listed with it ("allowedOrigins").
export function credentialOrigins(service: string, credential: unknown, settings: ConnectorSettings): Set<string> {
  const out = new Set<string>();
  for (const key of SERVICE_ROOTS[service] ?? []) {
    const o = originOf(settings.roots[key] ?? "");
    if (o) out.add(o);
  }
  if (service === "zemrabusiness") {
    const o = originOf(settings.businessBase);
    if (o) out.add(o);
  }
  if (credential && typeof credential === "object") {
    const fields = credential as Record<string, unknown>;
    for (const k of URL_FIELDS) {
      const o = typeof fields[k] === "string" ? originOf(fields[k] as string) : null;
      if (o) out.add(o);
    }
    if (typeof fields.allowedOrigins === "string") {
      for (const part of fields.allowedOrigins.split(/[\s,]+/)) {
        const o = originOf(part.trim());
        if (o) out.add(o);
      }
    }
  }
  return out;
}

export function offOriginMessage(service: string, origin: string): string {
  return `The ${service} credential is only sent to its own service. To use it with ${origin}, add that address to the credential's allowed addresses in Vault.`;
}
