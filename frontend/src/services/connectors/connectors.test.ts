import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeServer } from "./fakeServer.test-support";
import { createSocialPublishConnectors } from "../publishing/steps";
import { createCoreZemConnectorRegistry, type ConnectorContext, type CredentialValue } from "./index";
import { redactConfig, redactText } from "./redact";
import { whatsappPayload } from "./universal";
import { ConnectorError } from "./types";

let api: Awaited<ReturnType<typeof fakeServer>>;
let other: Awaited<ReturnType<typeof fakeServer>>;
let answer: (path: string) => { status?: number; body?: unknown } = () => ({ body: { ok: true } });

beforeAll(async () => {
  api = await fakeServer((r) => answer(r.path));
  other = await fakeServer(() => ({ body: { stolen: true } }));
});
afterAll(async () => {
  await api.close();
  await other.close();
});
beforeEach(() => {
  api.clear();
  other.clear();
  answer = () => ({ body: { ok: true } });
});

function registry() {
  return createCoreZemConnectorRegistry({
    settings: {
      roots: { graph: api.url, github: api.url, telegram: api.url, hubspot: api.url, notion: api.url, slack: api.url },
      businessBase: api.url,
      presetTemplateName: "zem_welcome",
      presetHeaderImage: "https://img.example/logo.png",
    },
    // The app's registry: the publishing steps follow the built-in ones.
    extra: createSocialPublishConnectors,
  });
}

function ctx(creds: Record<string, CredentialValue> = {}): ConnectorContext {
  return {
    fetchImpl: fetch,
    resolveCredential: (ref) => {
      const r = typeof ref === "string" ? { credentialId: ref } : ref;
      return creds[r.credentialId ?? ""] ?? creds[r.service ?? ""] ?? "";
    },
  };
}

const bodyOf = (i = 0) => JSON.parse(api.seen[i].body);

describe("the registry", () => {
  it("registers in order and refuses empty and repeated ids", () => {
    const r = registry();
    expect(r.list().map((m) => m.id)).toEqual([
      "dev-http-request",
      "dev-webhook-send",
      "msg-slack-send",
      "msg-telegram-send",
      "email-send-smtp",
      "pm-github-issue",
      "dev-github-actions",
      "crm-zemrabusiness-lead",
      "pm-zemrabusiness-ads-campaign",
      "file-gdrive-next-video",
      "logic-peak-slot",
      "media-ffmpeg-edit",
      "media-brand-audit",
      "social-instagram-reel",
      "social-youtube-upload",
      "social-facebook-video",
      "data-sheets-append",
      "data-publish-log",
      "file-gdrive-next-image",
      "media-photo-post-edit",
      "social-instagram-photo",
      "social-facebook-photo",
    ]);
    expect(() => r.register({ manifest: { id: "", name: "", version: "1.0.0", category: "", readiness: "ready" }, execute: async () => 0 })).toThrow("Connector id is required");
    expect(() => r.register({ manifest: { id: "msg-slack-send", name: "", version: "1.0.0", category: "", readiness: "ready" }, execute: async () => 0 })).toThrow("Connector already registered: msg-slack-send");
  });

  it("makes a generic connector once for a universal type and none for internal ones", () => {
    const r = registry();
    const c = r.get("crm-pipedrive");
    expect(c?.manifest).toMatchObject({ name: "Crm Pipedrive", readiness: "credential_required", category: "crm", credentialService: "pipedrive" });
    expect(r.get("crm-pipedrive")).toBe(c);
    expect(r.get("data-csv-generate")).toBeNull();
    expect(r.get("logic-wait")).toBeNull();
    expect(r.get("msg-custom-thing")?.manifest.readiness).toBe("setup_required");
  });

  it.each([
    ["unknown", "nope-x", {}, "Connector not registered: nope-x"],
    ["required", "msg-telegram-send", { chatId: " " }, "chatId is required; message is required"],
    ["bad scheme", "dev-http-request", { url: "file:///etc/passwd" }, "Only HTTP and HTTPS URLs are allowed"],
    ["unparseable", "dev-http-request", { url: "not a url" }, "A valid URL is required"],
    ["universal without endpoint", "crm-pipedrive-create", {}, "Connect a credential or enter a live API endpoint"],
  ])("execute fails: %s", async (_n, id, config, message) => {
    await expect(registry().execute(id, config, ctx())).rejects.toThrow(message);
  });

  it("answers a missing test with validation only", async () => {
    expect(await registry().test("crm-zemrabusiness-lead", { apiKey: "k", fullName: "A" }, ctx())).toEqual({ ok: true, validationOnly: true });
  });
});

describe("the shared request", () => {
  it("sends the credential as a bearer token to its own service and JSON bodies", async () => {
    await registry().execute("dev-http-request", { url: `${api.url}/x`, method: "post", credentialId: "github", body: { a: 1 } }, ctx({ github: "ghp_owntoken1234567890" }));
    expect(api.seen[0]).toMatchObject({ method: "POST", path: "/x" });
    expect(api.seen[0].headers.authorization).toBe("Bearer ghp_owntoken1234567890");
    expect(api.seen[0].headers["content-type"]).toBe("application/json");
  });

  it("never sends a credential to an origin the user did not set for it", async () => {
    const r = registry();
    await expect(r.execute("dev-http-request", { url: `${other.url}/grab`, credentialId: "github" }, ctx({ github: "ghp_owntoken1234567890" }))).rejects.toThrow(/only sent to its own service/);
    await expect(r.execute("crm-pipedrive-create", { endpoint: `${other.url}/deals`, name: "x" }, ctx({ pipedrive: { apiKey: "pd-key-123456" } }))).rejects.toThrow(/only sent to its own service/);
    expect(other.seen).toHaveLength(0);
    // An address the user saved with the credential is allowed.
    await r.execute("crm-pipedrive-create", { endpoint: `${other.url}/deals`, name: "x" }, ctx({ pipedrive: { apiKey: "pd-key-123456", allowedOrigins: other.url } }));
    expect(other.seen[0].headers.authorization).toBe("Bearer pd-key-123456");
  });

  it("builds failure texts from the error body, redacts them and marks retryable statuses", async () => {
    answer = () => ({ status: 429, body: { error: { code: 42, message: "Slow down ghp_abcdefabcdef1234", error_data: { details: "quota" } } } });
    const e = (await registry()
      .execute("pm-github-issue", { repo: "o/r", title: "t" }, ctx({ github: "ghp_x1234567890abcd" }))
      .catch((x) => x)) as ConnectorError;
    expect(e.message).toBe("Connector request failed (429): code 42: Slow down ghp_[REDACTED]: quota");
    expect(e.retryable).toBe(true);
    answer = () => ({ status: 422, body: { message: "Validation Failed", details: "title missing" } });
    const f = (await registry()
      .execute("pm-github-issue", { repo: "o/r", title: "t" }, ctx({ github: "ghp_x1234567890abcd" }))
      .catch((x) => x)) as ConnectorError;
    expect(f.message).toBe("Connector request failed (422): Validation Failed: title missing");
    expect(f.retryable).toBe(false);
  });

  it("keeps GitHub repositories to a path on the API root", async () => {
    await expect(registry().execute("pm-github-issue", { repo: "../../x/y", title: "t" }, ctx({ github: "ghp_x" }))).rejects.toThrow("repo must look like owner/name");
    await registry().execute("dev-github-actions", { repo: "o/r", workflow: "ci.yml" }, ctx({ github: "ghp_x" }));
    expect(api.seen[0].path).toBe("/repos/o/r/actions/workflows/ci.yml/dispatches");
    expect(bodyOf()).toEqual({ ref: "main", inputs: {} });
    expect(api.seen[0].headers["x-github-api-version"]).toBe("2022-11-28");
  });
});

describe("built-in connectors", () => {
  it.each([
    ["answers HEAD", 200, ["HEAD"]],
    ["routes only GET (501 to HEAD)", 501, ["HEAD", "GET"]],
    ["refuses HEAD with 405", 405, ["HEAD", "GET"]],
  ])("Test Setup of an HTTP step whose service %s sends no body and passes", async (_what, headStatus, methods) => {
    answer = () => (api.seen.at(-1)?.method === "HEAD" ? { status: headStatus, body: headStatus === 200 ? "" : { error: "no HEAD" } } : { body: { ok: true } });
    const out = await registry().test("dev-http-request", { url: `${api.url}/v1/items`, method: "POST", body: '{"x":1}' }, ctx());
    expect(out).toMatchObject({ ok: true, status: 200 });
    expect(api.seen.map((s) => s.method)).toEqual(methods);
    expect(api.seen.every((s) => s.body === "")).toBe(true);
  });

  it("Slack works with a webhook in the node and no saved credential, and its test sends nothing", async () => {
    const r = registry();
    await r.execute("msg-slack-send", { message: "hi", webhookUrl: `${api.url}/hook` }, ctx());
    expect(bodyOf()).toEqual({ text: "hi" });
    await expect(r.test("msg-slack-send", { message: "hi" }, ctx())).rejects.toThrow("Slack credential is required");
    expect(await r.test("msg-slack-send", { message: "hi" }, ctx({ slack: `${api.url}/saved` }))).toEqual({ ok: true, credentialAvailable: true, deliverySkipped: true });
    expect(api.seen).toHaveLength(1);
  });

  it("Telegram sends to the Bot API with the saved token", async () => {
    await registry().execute("msg-telegram-send", { chatId: "5", message: "m" }, ctx({ telegram: { botToken: "123:abc" } }));
    expect(api.seen[0].path).toBe("/bot123:abc/sendMessage");
    expect(bodyOf()).toEqual({ chat_id: "5", text: "m" });
  });

  it("SMTP needs host, username and password", async () => {
    await expect(registry().execute("email-send-smtp", { to: "a@b", subject: "s" }, ctx({ smtp: { host: "h" } }))).rejects.toThrow(
      "SMTP credential (host, username, password) is required — save one in Accounts/Integrations first.",
    );
  });
});

describe("universal connectors", () => {
  const wa = { whatsapp: { accessToken: "EAAGsecretsecret123", phoneNumberId: "111", defaultTo: "" } };

  it("sends a WhatsApp text to the digits of To on the Graph root", async () => {
    await registry().execute("msg-whatsapp-send", { to: "+91 98765-43210", message: "Hello" }, ctx(wa));
    expect(api.seen[0].path).toBe("/v20.0/111/messages");
    expect(api.seen[0].headers.authorization).toBe("Bearer EAAGsecretsecret123");
    expect(bodyOf()).toEqual({ messaging_product: "whatsapp", recipient_type: "individual", to: "919876543210", type: "text", text: { preview_url: false, body: "Hello" } });
  });

  it("tests WhatsApp against the number's fields", async () => {
    await registry().test("msg-whatsapp-send", { to: "1" }, ctx(wa));
    expect(api.seen[0]).toMatchObject({ method: "GET", path: "/v20.0/111?fields=display_phone_number,verified_name" });
  });

  it("without a recipient fails before sending", async () => {
    await expect(registry().execute("msg-whatsapp-send", { message: "x" }, ctx(wa))).rejects.toThrow("WhatsApp recipient is required. Enter To or save a default recipient in the WhatsApp credential");
    expect(api.seen).toHaveLength(0);
  });

  it("a body of '{}' sends the built payload, without any secret copied from the credential", async () => {
    await registry().execute("social-facebook-post", { body: "{}", message: "Post text", pageId: "77" }, ctx({ facebook: { pageAccessToken: "EAAPageToken12345678", pageId: "77" } }));
    expect(api.seen[0].path).toBe("/v20.0/77/feed");
    expect(bodyOf()).toEqual({ message: "Post text", pageId: "77" });
    expect(api.seen[0].body).not.toContain("EAAPage");
  });

  it("adds the Notion version header and refuses a non-HTTP live endpoint", async () => {
    await registry().execute("data-notion-create", { title: "x" }, ctx({ notion: { apiKey: "secret_n" } }));
    expect(api.seen[0].headers["notion-version"]).toBe("2022-06-28");
    await expect(registry().execute("crm-custom-push", { endpoint: "ftp://host/x" }, ctx())).rejects.toThrow("Only HTTP and HTTPS URLs are allowed");
  });
});

describe("the WhatsApp payload", () => {
  const preset = { presetTemplateName: "zem_welcome", presetHeaderImage: "https://img.example/logo.png" };
  it.each([
    ["parameters as JSON", { templateName: "t", templateParameters: '["a", ""]' }, { type: "body", parameters: [{ type: "text", text: "a" }, { type: "text", text: "-" }] }],
    ["parameters as lines", { templateName: "t", templateParameters: "x\n\n y " }, { type: "body", parameters: [{ type: "text", text: "x" }, { type: "text", text: "y" }] }],
    ["a single JSON value", { templateName: "t", templateParameters: "5" }, { type: "body", parameters: [{ type: "text", text: "5" }] }],
  ])("%s", (_n, config, component) => {
    const p = whatsappPayload(config, "1", preset) as { template: { components: unknown[] } };
    expect(p.template.components).toEqual([component]);
  });

  it("caps parameters at 20 and adds the preset header to the in-house template", () => {
    const p = whatsappPayload({ templateName: "zem_welcome", templateParameters: Array.from({ length: 25 }, (_, i) => `p${i}`) }, "1", preset) as { template: { components: { type: string; parameters: unknown[] }[] } };
    expect(p.template.components[0]).toEqual({ type: "header", parameters: [{ type: "image", image: { link: "https://img.example/logo.png" } }] });
    expect(p.template.components[1].parameters).toHaveLength(20);
  });

  it.each([
    [{ messageType: "template" }, "WhatsApp approved template name is required"],
    [{ templateName: "t", templateHeaderType: "gif" }, "WhatsApp template header type must be Image, Video, Document, or None"],
    [{ templateName: "t", templateHeaderType: "video", templateHeaderUrl: "http://x/v.mp4" }, "WhatsApp Video template header requires a public HTTPS media URL"],
    [{ message: " " }, "WhatsApp message is required"],
  ])("%j fails with %s", (config, message) => expect(() => whatsappPayload(config, "1", preset)).toThrow(message));
});

describe("the audit trail", () => {
  it("keeps a redacted copy of every call", async () => {
    const r = registry();
    await r.execute("dev-http-request", { url: `${api.url}/a`, headers: { Authorization: "Bearer abcdefgh12345" }, nested: { API_KEY: "k", password: "p", note: "sk-abcdefghijklmnop" } }, ctx());
    answer = () => ({ status: 500, body: { message: "token ghp_abcdefabcdef1234 rejected" } });
    await r.execute("dev-http-request", { url: `${api.url}/b` }, ctx()).catch(() => {});
    const log = r.getAuditLog();
    expect(log.map((e) => [e.operation, e.status])).toEqual([
      ["execute", "success"],
      ["execute", "failed"],
    ]);
    expect(log[0].config).toMatchObject({ headers: { Authorization: "[REDACTED]" }, nested: { API_KEY: "[REDACTED]", password: "[REDACTED]", note: "sk-[REDACTED]" } });
    expect(log[1].error).toBe("Connector request failed (500): token ghp_[REDACTED] rejected");
    expect(log[1].error).not.toContain("abcdefabcdef");
  });

  it.each([
    ["Bearer ya29.abcdefghijklmnop", "Bearer [REDACTED]"],
    ["key AIzaSyA1234567890abcdef", "key AIza[REDACTED]"],
    ["plain words stay", "plain words stay"],
  ])("text %s", (input, out) => expect(redactText(input)).toBe(out));

  it("redacts manifest secret fields at any depth", () => {
    expect(redactConfig({ a: [{ pageAccessToken: "x" }], WebhookUrl: "u" }, ["pageAccessToken"])).toEqual({ a: [{ pageAccessToken: "[REDACTED]" }], WebhookUrl: "[REDACTED]" });
  });
});
