// Every flow the app hands a user — the shipped templates, every flow the
// chat builder assembles, the starter flows made from a request — uses only
// node types the registry has, only settings a node's schema defines, every
// setting its connector requires, and only references to nodes it has. The
// two Drive publishing templates then run end to end against fake Drive,
// Sheets and Graph services.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeServer, type Seen } from "../connectors/fakeServer.test-support";
import { createCoreZemConnectorRegistry, type ConnectorContext } from "../connectors/index";
import { resetPathsForTests } from "../publishing/paths";
import { DEFAULT_SLOTS } from "../publishing/schedule";
import { createSocialPublishConnectors, defaultPublishingDeps, type PublishingDeps } from "../publishing/steps";
import type { Template } from "../workflows/catalog";
import { promptToFlow } from "../workflows/promptFlow";
import { getNodeDefinition } from "../workflows/registry";
import { createRudoExecutor } from "../workflows/rudoExecutor";
import { RUDO_TEMPLATES } from "../workflows/templates";
import { deriveSteps, type Draft } from "./builder";
import { classifyDeterministic, INTENT_CATEGORIES } from "./intents";
import { assembleTemplate, validateRudoTemplate } from "./template";

// Settings every node may carry beside its schema's fields.
const NODE_WIDE = new Set(["credentialId", "approvalRequired", "onError", "joinStrategy", "integrationHint"]);

function builtFrom(goal: string): Template {
  const categories = classifyDeterministic(goal);
  // The interview asks for a trigger when the request names none.
  const trigger = categories.find((c) => c.endsWith("_trigger")) ?? "manual_trigger";
  const ordered = [trigger, ...categories.filter((c) => c !== trigger)];
  const steps = deriveSteps({ goal, categories: ordered, trigger: null, routing: { source: "", llm: [], deterministic: [], correction: "" } } as never);
  return assembleTemplate({ sessionId: "s", name: goal, goal, categories: ordered, steps, output: { type: "", config: {}, loopBack: false } } as unknown as Draft);
}

const REQUESTS = [
  "every day post my reel video to instagram with my logo and contact details",
  "every monday brand my videos from google drive at peak times and never post twice",
  "post to Instagram, YouTube and Facebook when I click",
  "send a whatsapp message and a slack alert when a lead arrives",
  "daily summary to telegram, discord, teams and email",
  "add rows to a google sheet and a notion page, open a github issue, create a hubspot contact",
];

const flows: Array<[string, Template]> = [
  ...RUDO_TEMPLATES.map((t): [string, Template] => [`shipped: ${t.name}`, t]),
  ...[...REQUESTS, ...INTENT_CATEGORIES.map((c) => c.label)].map((goal): [string, Template] => [`built: ${goal}`, builtFrom(goal)]),
  ...REQUESTS.map((prompt): [string, Template] => [`starter: ${prompt}`, { id: "starter", ...promptToFlow(prompt) } as unknown as Template]),
];

const connectors = createCoreZemConnectorRegistry({ extra: createSocialPublishConnectors });

describe("every flow the app hands a user fits the node schemas and connectors", () => {
  it.each(flows)("%s", (_what, t) => {
    const v = validateRudoTemplate(t);
    // An ask marker is the builder's way to ask the user, not a fault.
    expect(v.errors.filter((e) => e.code !== "config_unresolved")).toEqual([]);
    expect(v.warnings.filter((w) => w.code === "config_key_unknown" || w.code === "node_type_unknown")).toEqual([]);
    const ids = new Set(t.nodes.map((n) => n.id));
    for (const node of t.nodes) {
      const def = getNodeDefinition(node.typeId)!;
      const fields = new Set(def.config.map((f) => f.key));
      const unknown = Object.keys(node.config ?? {}).filter((k) => !fields.has(k) && !NODE_WIDE.has(k));
      expect(unknown, `${node.id} ${node.typeId}`).toEqual([]);
      // What the connector requires, the inspector shows and the flow carries.
      const required = connectors.get(node.typeId)?.manifest.requiredConfig ?? [];
      expect(required.filter((k) => !fields.has(k)), `${node.typeId} exposes its connector's required settings`).toEqual([]);
      if (t.id !== "starter") expect(required.filter((k) => !(k in (node.config ?? {}))), `${node.id} ${node.typeId} carries its required settings`).toEqual([]);
      for (const m of JSON.stringify(node.config ?? {}).matchAll(/\{\{\s*nodes\.([^.}\s]+)/g)) expect(ids.has(m[1]), `${node.id} refers to ${m[1]}`).toBe(true);
    }
  });

  it("the registry's default peak slots are the publishing steps' own", () => {
    expect(getNodeDefinition("file-gdrive-next-video")!.config.find((f) => f.key === "slots")?.default).toBe(DEFAULT_SLOTS);
  });
});

// ---- the Drive templates, end to end -----------------------------------------------

let google: Awaited<ReturnType<typeof fakeServer>>;
let graph: Awaited<ReturnType<typeof fakeServer>>;
let appended: unknown[][] = [];

beforeAll(async () => {
  google = await fakeServer((r: Seen) => {
    if (r.headers.authorization !== "Bearer drive-token") return { status: 401, body: { error: { message: "Invalid Credentials" } } };
    const q = new URL(r.path, "http://x").searchParams.get("q") ?? "";
    if (r.path.startsWith("/drive/v3/files?")) {
      if (q.includes("'root1' in parents and mimeType = 'application/vnd.google-apps.folder'")) return { body: { files: [{ id: "catM", name: "Motivation", mimeType: "folder" }] } };
      if (q.includes("'catM' in parents and mimeType contains 'video/'")) return { body: { files: [{ id: "v1", name: "morning.mp4", mimeType: "video/mp4", createdTime: "2026-01-05T00:00:00Z" }] } };
      if (q.includes("'catM' in parents and (mimeType contains 'image/')")) return { body: { files: [{ id: "p1", name: "kitchen.jpg", mimeType: "image/jpeg", createdTime: "2026-01-05T00:00:00Z" }] } };
      return { body: { files: [] } };
    }
    if (r.path.startsWith("/drive/v3/files/")) return { body: { id: "x" } };
    if (r.path.includes(":append")) {
      appended.push(JSON.parse(r.body).values[0]);
      return { body: { updates: { updatedRange: "log!A2:I2", updatedRows: 1 } } };
    }
    if (r.path.startsWith("/v4/spreadsheets/")) return { body: { values: [] } };
    return { status: 404, body: { error: { message: `no route ${r.path}` } } };
  });
  graph = await fakeServer((r) => (r.path.startsWith("/v20.0/me/accounts") ? { body: { data: [{ id: "77", name: "Page", access_token: "EAApage" }] } } : { body: {} }));
});
afterAll(async () => {
  await google.close();
  await graph.close();
});
beforeEach(() => {
  appended = [];
  resetPathsForTests();
});

function run(template: Template, fill: Record<string, Record<string, unknown>>, native: Partial<PublishingDeps["native"]>, now: Date) {
  const registry = createCoreZemConnectorRegistry({
    settings: { roots: { graph: graph.url, drive: `${google.url}/drive/v3`, sheets: `${google.url}/v4`, oauth: `${google.url}/token` } },
    extra: (s) => createSocialPublishConnectors(s, { ...defaultPublishingDeps(), sleep: async () => {}, now: () => now, native: native as PublishingDeps["native"] }),
  });
  const creds: Record<string, unknown> = { gdrive: "drive-token", sheets: "drive-token", instagram: { accessToken: "EAAig", accountId: "1784" }, facebook: { accessToken: "EAAuser", pageId: "77" } };
  const resolveCredential: ConnectorContext["resolveCredential"] = (ref) => (creds[(typeof ref === "string" ? ref : (ref.credentialId ?? ref.service)) ?? ""] ?? "") as never;
  // Every setting a connector reads during the run, to hold against its schema.
  const read = new Map<string, Set<string>>();
  const watching = {
    has: (t: string) => registry.has(t),
    manifest: (t: string) => ({ id: t, nodeType: t, name: t, version: "1.0.0" }),
    validate: () => ({ ok: true, errors: [] }),
    test: async () => ({ ok: true, message: "" }),
    execute: async (t: string, config: Record<string, unknown>, context: ConnectorContext) => {
      const seen = read.get(t) ?? new Set<string>();
      read.set(t, seen);
      const watched = new Proxy(config, { get: (o, k) => (typeof k === "string" && seen.add(k), Reflect.get(o, k)) });
      return (await registry.execute(t, watched, { ...context, resolveCredential })) as Record<string, unknown>;
    },
  };
  const nodes = template.nodes.map((n) => ({ ...n, config: { ...n.config, ...(fill[n.id] ?? {}) } }));
  const ex = createRudoExecutor({
    rudoName: template.name,
    nodes: nodes as never,
    edges: template.edges.map((e, i) => ({ id: `e${i}`, ...e })),
    connectorRegistry: watching as never,
    accountManager: { makeRequest: async () => ({ text: '{"title":"Morning push","caption":"Start strong.","hashtags":["motivation"]}' }) },
  });
  return { state: ex.execute({ body: { trigger: "schedule" } }), read };
}

describe("the Drive publishing templates run end to end", () => {
  const byId = (id: string) => RUDO_TEMPLATES.find((t) => t.id === id)!;

  it("Drive → Auto-edit → peak slot → Instagram and Facebook → log", async () => {
    const calls: string[] = [];
    const native = {
      driveDownload: async (a: Record<string, unknown>) => (calls.push(`download ${a.fileId}`), `/tmp/zem/${a.fileName}`),
      videoBrandEdit: async () => (calls.push("edit"), { outputPath: "/tmp/zem/out.mp4", logoAdded: false }),
      instagramReel: async (a: { request: Record<string, unknown> }) => (calls.push(`reel ${a.request.videoPath}`), { platform: "instagram", id: "ig1", url: "https://ig/p/1" }),
      facebookVideo: async (a: { request: Record<string, unknown> }) => (calls.push(`fb ${a.request.pageAccessToken}`), { platform: "facebook", id: "fb1", url: "" }),
      cleanup: async () => (calls.push("cleanup"), 1),
    };
    const { state, read } = run(byId("drive-to-social-autopublisher"), { n2: { rootFolderId: "root1", logSpreadsheetId: "log1" } }, native as never, new Date("2026-03-02T08:40:00+05:30"));
    const s = await state;
    expect(Object.entries(s.nodeStates).filter(([, n]) => n.status === "Error")).toEqual([]);
    expect(calls).toEqual(["download v1", "edit", "reel /tmp/zem/out.mp4", "fb EAApage", "cleanup"]);
    expect(appended).toHaveLength(1);
    expect(appended[0].slice(1, 7)).toEqual(["v1", "morning.mp4", "Motivation", "https://ig/p/1", "skipped", "fb1"]);
    for (const [type, keys] of read) {
      const fields = new Set(getNodeDefinition(type)!.config.map((f) => f.key));
      expect([...keys].filter((k) => !fields.has(k) && !NODE_WIDE.has(k) && !["then", "toJSON"].includes(k)), `${type} reads only its own fields`).toEqual([]);
    }
  });

  it("Drive photos → edit → Instagram and Facebook → log", async () => {
    const calls: string[] = [];
    const native = {
      driveDownload: async (a: Record<string, unknown>) => (calls.push(`download ${a.fileId}`), `/tmp/zem/${a.fileName}`),
      imageEdit: async () => (calls.push("edit"), { imagePath: "/tmp/zem/edited.jpg", width: 1080, height: 1350 }),
      instagramPhoto: async (a: { request: Record<string, unknown> }) => (calls.push(`ig ${a.request.imagePath}`), { platform: "instagram", id: "ig2", url: "https://ig/p/2" }),
      facebookPhoto: async (a: { request: Record<string, unknown> }) => (calls.push(`fb ${a.request.imagePath}`), { platform: "facebook", id: "fb2", url: "" }),
      cleanup: async () => (calls.push("cleanup"), 1),
    };
    const { state } = run(byId("drive-photo-instagram-facebook"), { n2: { rootFolderId: "root1", logSpreadsheetId: "log1" } }, native as never, new Date("2026-03-02T11:00:00+05:30"));
    const s = await state;
    expect(Object.entries(s.nodeStates).filter(([, n]) => n.status === "Error")).toEqual([]);
    expect(calls).toEqual(["download p1", "edit", "ig /tmp/zem/edited.jpg", "fb /tmp/zem/edited.jpg", "cleanup"]);
    expect(appended[0].slice(1, 7)).toEqual(["p1", "kitchen.jpg", "Motivation", "https://ig/p/2", "skipped", "fb2"]);
  });
});
