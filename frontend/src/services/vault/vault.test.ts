// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { resetSecureStoreForTests, secureGet, secureSet } from "../secureStore";
import { INTEGRATION_CREDENTIALS, credentialServiceForNode, credentialProviders, canonicalCredentialProvider } from "./definitions";
import {
  CREDENTIALS_CHANGED_EVENT,
  INVALID_SERVICE,
  SECURE_MIGRATED_FLAG,
  bindNodesToCredentials,
  credentialCandidates,
  credentialKey,
  credentialScope,
  getRudoCredential,
  listConnectedServices,
  migrateRudoCredentials,
  resolveNodeCredential,
  resolveRudoCredential,
  saveRudoCredential,
  setVaultAccount,
  type RudoCredentialRecord,
  type VaultAccount,
} from "./vault";
import { buildPublicApiConnectorCatalog } from "./publicApi";

interface FakeAccount extends VaultAccount {
  cloud: Map<string, RudoCredentialRecord>;
  calls: string[];
  kept: RudoCredentialRecord[];
  failRemove?: boolean;
  resolveReply?: unknown;
}

function fakeAccount({ signedIn = false, guest = false, profileId = "", userId = "" } = {}): FakeAccount {
  const a: FakeAccount = {
    cloud: new Map(),
    calls: [],
    kept: [],
    signedIn: () => signedIn,
    guest: () => guest,
    profileId: () => profileId,
    userId: () => userId,
    save: async (r) => {
      a.calls.push(`save ${r.service}`);
      a.cloud.set(r.service, JSON.parse(JSON.stringify(r)));
    },
    keep: (r) => void a.kept.push(r),
    remove: async (s) => {
      a.calls.push(`remove ${s}`);
      if (a.failRemove) throw new Error("offline");
      a.cloud.delete(s);
    },
    load: async () => [...a.cloud.values()],
    resolve: async (p) => {
      a.calls.push(`resolve ${p}`);
      return a.resolveReply ?? null;
    },
    onChange: () => () => {},
  };
  return a;
}

function clearText(): string {
  return Object.keys(localStorage)
    .map((k) => `${k}=${localStorage.getItem(k)}`)
    .join("\n");
}

beforeEach(() => {
  localStorage.clear();
  resetSecureStoreForTests();
  setVaultAccount(null);
});

describe("the credential catalogue", () => {
  it("holds the 64 services with valid ids and a primary field each", () => {
    expect(INTEGRATION_CREDENTIALS).toHaveLength(64);
    expect(new Set(INTEGRATION_CREDENTIALS.map((d) => d.service)).size).toBe(64);
    for (const d of INTEGRATION_CREDENTIALS) {
      expect(d.service).toMatch(/^[a-z0-9_-]{1,80}$/);
      expect(d.fields.map((f) => f.key)).toContain(d.primaryField);
    }
    const prim = Object.fromEntries(INTEGRATION_CREDENTIALS.map((d) => [d.service, d.primaryField]));
    expect([prim.trello, prim.google, prim.microsoft, prim["zem-sales-contact"], prim.twilio, prim.smtp, prim.woocommerce]).toEqual([
      "token",
      "accessToken",
      "accessToken",
      "formId",
      "authToken",
      "password",
      "consumerSecret",
    ]);
  });

  it.each([
    ["msg-whatsapp-send", "whatsapp"],
    ["msg-sms", "twilio"],
    ["media-ffmpeg-edit", "gdrive"],
    ["data-publish-log", "sheets"],
    ["file-gdrive-next-video", "google"],
    ["data-sheets-append", "google"],
    ["crm-pipedrive-create", "pipedrive"],
    ["email-send-gmail", "google"],
    ["mac-shortcut", "apple"],
    ["logic-if-else", ""],
  ])("node %s serves credential %s", (type, service) => expect(credentialServiceForNode(type)).toBe(service));

  it.each([
    ["gdrive", ["gdrive", "google"]],
    ["drive", ["gdrive", "google"]],
    ["google-calendar", ["google-calendar", "google"]],
    ["claude", ["anthropic"]],
    ["grok", ["groq"]],
    ["Some-Thing", ["Some-Thing", "some-thing", "some_thing"]],
  ])("provider %s tries %j", (p, list) => expect(credentialProviders(p)).toEqual(list));

  it("canonicalises unknown providers with '_'", () => expect(canonicalCredentialProvider("Foo-Bar")).toBe("foo_bar"));
});

describe("saving and reading credentials", () => {
  it("seals records under the account's scope and never in clear local storage", async () => {
    setVaultAccount(fakeAccount({ signedIn: true, profileId: "Prof.42" }));
    expect(credentialScope()).toBe("prof_42");
    await saveRudoCredential("github", "ghp_secretvalue1234567890");
    expect(clearText()).not.toContain("ghp_secretvalue");
    expect(JSON.parse((await secureGet("rudo_credential_prof_42_github"))!).fields).toEqual({ token: "ghp_secretvalue1234567890" });
    expect(await getRudoCredential("github")).toBe("ghp_secretvalue1234567890");
  });

  it.each([
    [{ signedIn: false }, "local"],
    [{ guest: true }, "guest"],
    [{ signedIn: true, userId: "U-7" }, "u-7"],
  ])("scope of %j is %s", (opts, scope) => {
    setVaultAccount(fakeAccount(opts));
    expect(credentialScope()).toBe(scope);
  });

  it("files a record under the account the restored session names, not the one before it", async () => {
    let restored = false;
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const a = fakeAccount({ guest: true });
    a.guest = () => restored;
    a.ready = () => gate;
    setVaultAccount(a);
    const saving = saveRudoCredential("github", "ghp_restoredscope12345");
    restored = true;
    release();
    await saving;
    expect(await secureGet("rudo_credential_guest_github")).not.toBeNull();
    expect(await secureGet("rudo_credential_local_github")).toBeNull();
  });

  it("refuses an invalid service id", async () => {
    await expect(saveRudoCredential("Bad Id", "x")).rejects.toThrow(INVALID_SERVICE);
  });

  it("saves to the profile when signed in, keeps in memory otherwise, and local-only never syncs", async () => {
    const signed = fakeAccount({ signedIn: true, profileId: "p1" });
    setVaultAccount(signed);
    await saveRudoCredential("telegram", { botToken: "123456789:AAabcdefghijabcdefghijabcdefghijabc", defaultChatId: "5" });
    await saveRudoCredential("macos", { deviceName: "desk" });
    expect(signed.calls).toEqual(["save telegram"]);
    expect(signed.kept.map((r) => r.service)).toEqual(["macos"]);
    const out = fakeAccount();
    setVaultAccount(out);
    await saveRudoCredential("slack", "https://hooks.slack.example/T/B/x");
    expect(out.calls).toEqual([]);
    expect(out.kept.map((r) => r.fields)).toEqual([{ webhookUrl: "https://hooks.slack.example/T/B/x" }]);
  });

  it("announces every change", async () => {
    let events = 0;
    window.addEventListener(CREDENTIALS_CHANGED_EVENT, () => events++);
    await saveRudoCredential("openai", "sk-test-aaaaaaaaaaaaaaaa");
    await saveRudoCredential("openai", "");
    expect(events).toBe(2);
  });

  it("removing while signed out leaves nothing in the secure store for that scope, even when the profile is unreachable", async () => {
    const a = fakeAccount();
    a.failRemove = true;
    setVaultAccount(a);
    await saveRudoCredential("notion", "secret_notion_value_123");
    await secureSet("rudo_credential_notion", JSON.stringify({ service: "notion", fields: { apiKey: "old" } }));
    await saveRudoCredential("notion", { apiKey: "  " });
    expect(await secureGet(credentialKey("notion"))).toBeNull();
    expect(await secureGet("rudo_credential_notion")).toBeNull();
    expect(await getRudoCredential("notion")).toBe("");
  });

  it("moves an older unscoped record to the scoped key when first read", async () => {
    await secureSet("rudo_credential_gemini", JSON.stringify({ service: "gemini", fields: { apiKey: "AIzaOLDOLDOLD" } }));
    expect(await getRudoCredential("gemini")).toBe("AIzaOLDOLDOLD");
    expect(await secureGet("rudo_credential_gemini")).toBeNull();
    expect(await secureGet("rudo_credential_local_gemini")).not.toBeNull();
  });

  it("answers several filled fields as an object", async () => {
    await saveRudoCredential("whatsapp", { accessToken: "EAAG-token-value", phoneNumberId: "123", businessAccountId: "" });
    expect(await getRudoCredential("whatsapp")).toEqual({ accessToken: "EAAG-token-value", phoneNumberId: "123" });
  });

  it("migrates first-version records once and leaves nothing in clear", async () => {
    localStorage.setItem("zemra_rudo_cred_github", JSON.stringify({ token: "ghp_firstversion_abcdef123" }));
    localStorage.setItem("zemra_rudo_cred_slack", "https://hooks.example/abc");
    expect(await migrateRudoCredentials()).toBe(2);
    expect(localStorage.getItem(SECURE_MIGRATED_FLAG)).toBe("true");
    expect(clearText()).not.toMatch(/ghp_firstversion|hooks\.example/);
    expect(await getRudoCredential("github")).toBe("ghp_firstversion_abcdef123");
    expect(await getRudoCredential("slack")).toBe("https://hooks.example/abc");
    localStorage.setItem("zemra_rudo_cred_github", "late");
    expect(await migrateRudoCredentials()).toBe(0);
  });

  it("lists connected services from the local store and the profile", async () => {
    const a = fakeAccount({ signedIn: true, profileId: "p" });
    a.cloud.set("github", { service: "github", label: "GitHub", authType: "token", fields: { token: "ghp_x" }, updatedAt: "" });
    setVaultAccount(a);
    await secureSet(credentialKey("openai"), JSON.stringify({ service: "openai", fields: { apiKey: "sk-x" } }));
    await secureSet(credentialKey("windows"), JSON.stringify({ service: "windows", fields: {} }));
    await secureSet(credentialKey("gdrive"), JSON.stringify({ service: "gdrive", fields: { refreshToken: "r" } }));
    expect([...(await listConnectedServices())].sort()).toEqual(["github", "openai", "windows"]);
  });
});

describe("resolving a credential", () => {
  it("tries the candidates in order, each once", () => {
    expect(credentialCandidates({ credentialId: "gdrive", service: "gdrive", credentialProvider: "google_drive" })).toEqual(["gdrive", "google"]);
    expect(credentialCandidates({ credentialId: "my-drive", service: "sheets", provider: "gmail" })).toEqual(["my-drive", "sheets", "gmail", "google"]);
    expect(credentialCandidates("Not Valid")).toEqual([]);
  });

  it("with a Google Workspace record and no Drive record, a Drive node resolves to the google credential", async () => {
    await saveRudoCredential("google", { accessToken: "ya29.workspace", refreshToken: "1//r" });
    expect(await resolveRudoCredential({ service: "gdrive", credentialProvider: "google_drive" })).toEqual({ accessToken: "ya29.workspace", refreshToken: "1//r" });
  });

  it("prefers the node's chosen credential over the service", async () => {
    await saveRudoCredential("google", "ya29.google");
    await saveRudoCredential("gdrive", "ya29.drive");
    expect(await resolveRudoCredential({ credentialId: "google", service: "gdrive" })).toBe("ya29.google");
    expect(await resolveRudoCredential("gdrive")).toBe("ya29.drive");
  });

  it("asks the account service only when signed in and nothing local answers", async () => {
    const a = fakeAccount({ signedIn: true, profileId: "p" });
    a.resolveReply = { credential: { fields: { apiKey: "from-cloud", empty: "" } } };
    setVaultAccount(a);
    expect(await resolveRudoCredential({ service: "openai", provider: "chatgpt" })).toBe("from-cloud");
    expect(a.calls).toEqual(["resolve chatgpt"]);
    const out = fakeAccount();
    setVaultAccount(out);
    expect(await resolveRudoCredential("openai")).toBe("");
    expect(out.calls).toEqual([]);
  });
});

describe("binding nodes", () => {
  it.each([
    ["file-gdrive-next-video", ["google"], undefined, { provider: "google_drive", service: "google", connected: true }],
    ["file-gdrive-next-video", ["gdrive", "google"], "google", { provider: "google_drive", service: "google", connected: true }],
    ["file-gdrive-next-video", ["gdrive"], "github", { provider: "google_drive", service: "gdrive", connected: true }],
    ["file-gdrive-next-video", [], undefined, { provider: "google_drive", service: "google", connected: false }],
    ["msg-telegram-send", [], undefined, { provider: "telegram", service: "telegram", connected: false }],
    ["logic-if-else", ["github"], undefined, null],
  ])("%s with %j (current %s)", (type, connected, current, expected) =>
    expect(resolveNodeCredential(type, new Set(connected), current)).toEqual(expected),
  );

  it("returns the same list when nothing changes", () => {
    const nodes = [
      { id: "n1", typeId: "data-sheets-append", config: {} },
      { id: "n2", typeId: "logic-wait", config: {} },
    ];
    const bound = bindNodesToCredentials(nodes, new Set(["sheets"]));
    expect(bound).not.toBe(nodes);
    expect(bound[0].config).toEqual({ credentialId: "sheets", credentialProvider: "google_sheets" });
    expect(bound[1]).toBe(nodes[1]);
    expect(bindNodesToCredentials(bound, new Set(["sheets"]))).toBe(bound);
  });
});

describe("the public API catalogue", () => {
  it("marks readiness from the records and never carries a value", () => {
    const records: RudoCredentialRecord[] = [
      { service: "rapidapi", label: "", authType: "", fields: { apiKey: "rk", host: "" }, updatedAt: "" },
      { service: "twilio", label: "", authType: "", fields: { accountSid: "AC1" }, updatedAt: "" },
    ];
    const c = buildPublicApiConnectorCatalog({ credentialRecords: records });
    const status = Object.fromEntries(c.connectors.map((x) => [x.id, x.status]));
    expect(status["api.wikipedia"]).toBe("ready_no_key");
    expect(status["api.rapidapi"]).toBe("ready");
    expect(status["api.twilio"]).toBe("missing_key");
    expect(c.summary).toEqual({ total: 16, ready: 4, needsKey: 12, noKey: 3 });
    expect(JSON.stringify(c)).not.toContain("rk\"");
  });
});
