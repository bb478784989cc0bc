// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  buildCloudPack,
  categoryCounts,
  filterCatalogSummaries,
  loadOnlineTemplateCatalog,
  loadOnlineTemplateDetail,
  localTemplateSummary,
  mergeCatalogSummaries,
  pageOf,
  resetTemplateCatalogCacheForTests,
  type Template,
} from "./catalog";
import { filesFetch, testCatalog } from "./fixtures/testCatalog";

beforeEach(() => resetTemplateCatalogCacheForTests());

const local = (id: string, extra: Partial<Template> = {}) =>
  localTemplateSummary({ id, name: `Local ${id}`, category: "🚀 Growth", nodes: [{ id: "n1", typeId: "ai-agent", x: 0, y: 0, label: "A", config: {} }], edges: [], ...extra });

describe("template catalogue", () => {
  it("loads, caches and reloads on force", async () => {
    const f = filesFetch(testCatalog());
    const a = await loadOnlineTemplateCatalog({ baseUrl: f.base, fetchImpl: f.impl });
    expect(a.templates).toHaveLength(230);
    await loadOnlineTemplateCatalog({ baseUrl: f.base, fetchImpl: f.impl });
    expect(f.requests).toEqual(["manifest.json", "index.json"]);
    await loadOnlineTemplateCatalog({ baseUrl: f.base, fetchImpl: f.impl, force: true });
    expect(f.requests).toHaveLength(4);
  });

  it.each([
    ["index", "Template catalog index does not match its checksum"],
    ["count", "Template catalog count does not match its index"],
    ["version", "Unsupported template catalog version"],
  ] as const)("refuses a catalogue with a bad %s", async (tamper, message) => {
    const files = testCatalog({ tamper });
    if (tamper === "version") {
      // Re-sign so only the version is wrong.
      const { createHash } = await import("node:crypto");
      const m = JSON.parse(files["manifest.json"]);
      m.indexSha256 = createHash("sha256").update(files["index.json"]).digest("hex");
      files["manifest.json"] = JSON.stringify(m);
    }
    const f = filesFetch(files);
    await expect(loadOnlineTemplateCatalog({ baseUrl: f.base, fetchImpl: f.impl })).rejects.toThrow(message);
  });

  it("reports HTTP failures and refuses a manifest without a checksum", async () => {
    const files = testCatalog();
    const f = filesFetch({});
    await expect(loadOnlineTemplateCatalog({ baseUrl: f.base, fetchImpl: f.impl })).rejects.toThrow("Template catalog returned HTTP 404");
    const m = JSON.parse(files["manifest.json"]);
    delete m.indexSha256;
    const g = filesFetch({ ...files, "manifest.json": JSON.stringify(m) });
    await expect(loadOnlineTemplateCatalog({ baseUrl: g.base, fetchImpl: g.impl })).rejects.toThrow("Template catalog index does not match its checksum");
  });

  it("fetches a chunk once for neighbouring templates and filters their graphs", async () => {
    const f = filesFetch(testCatalog());
    const catalog = await loadOnlineTemplateCatalog({ baseUrl: f.base, fetchImpl: f.impl });
    const one = await loadOnlineTemplateDetail(catalog.templates[3], { catalog, fetchImpl: f.impl });
    await loadOnlineTemplateDetail(catalog.templates[4], { catalog, fetchImpl: f.impl });
    expect(f.requests.filter((r) => r.startsWith("chunks/"))).toEqual(["chunks/0000.json"]);
    const text = JSON.stringify(one.nodes);
    expect(text).not.toContain("someone-elses-credential");
    expect(text).not.toContain("leaked-catalog-secret-1");
    expect(text).not.toContain("/home/author");
    expect(text).toContain("Send to CRM");
    await expect(loadOnlineTemplateDetail({ ...catalog.templates[3], id: "catalog-missing" }, { catalog, fetchImpl: f.impl })).rejects.toThrow("Template detail was not found in its catalog chunk");
    await expect(loadOnlineTemplateDetail({ id: "x" } as never, { catalog })).rejects.toThrow("A valid template summary is required");
  });

  it("local templates come first and hide a catalogue entry with the same id", async () => {
    const f = filesFetch(testCatalog());
    const catalog = await loadOnlineTemplateCatalog({ baseUrl: f.base, fetchImpl: f.impl });
    const merged = mergeCatalogSummaries([local(catalog.templates[0].id)], catalog.templates);
    expect(merged).toHaveLength(230);
    expect(merged[0].local).toBe(true);
    const counts = categoryCounts(merged);
    expect(counts[0]).toEqual({ name: "All", count: 230 });
    expect(counts.map((c) => c.name)).toContain("🚀 Growth");
  });

  it.each([
    [{ query: "analytics" }, 77],
    [{ query: "weekly pipeline" }, 1],
    [{ category: "🔧 Dev & DevOps" }, 76],
    [{ category: "🔧 Dev & DevOps", query: "nothing like this" }, 0],
  ])("filter %j gives %i", async (filter, expected) => {
    const f = filesFetch(testCatalog());
    const catalog = await loadOnlineTemplateCatalog({ baseUrl: f.base, fetchImpl: f.impl });
    expect(filterCatalogSummaries(catalog.templates, filter)).toHaveLength(expected);
  });

  it("pages 24 at a time and clamps the page", () => {
    const list = Array.from({ length: 50 }, (_, i) => i);
    expect(pageOf(list, 3)).toEqual({ items: [48, 49], page: 3, pages: 3 });
    expect(pageOf(list, 9).page).toBe(3);
    expect(pageOf([], 2)).toEqual({ items: [], page: 1, pages: 1 });
  });

  it("a local detail defaults its features, requirements and validation", async () => {
    const d = await loadOnlineTemplateDetail(local("mine", { nodes: [{ id: "n1", typeId: "email-send-gmail", x: 0, y: 0, label: "E", config: {} }] }));
    expect(d.requirements).toEqual(["Email provider connection"]);
    expect(d.validation).toEqual({ state: "ready-after-setup", score: 100, warnings: [], credentialsEmbedded: false, graphValidated: true });
  });

  it("the cloud pack carries no secrets and says so", () => {
    const leaky = local("leaky", { nodes: [{ id: "n1", typeId: "msg-telegram-send", x: 0, y: 0, label: "T", config: { botToken: "123:leaky-bot-token-999", credentialId: "mine" } }] });
    const { filename, pack } = buildCloudPack([leaky], new Date("2026-12-16T12:00:00Z"));
    expect(filename).toBe("zemora-flow-cloud-pack-2026-12-16.json");
    const text = JSON.stringify(pack);
    expect(text).not.toContain("leaky-bot-token-999");
    expect(text).not.toContain('"mine"');
    expect(pack.index.templates[0]).toMatchObject({ chunk: "zemra-local-flow-templates", local: false, setupState: "cloud-ready" });
    expect(pack.chunks["zemra-local-flow-templates"].templates[0].validation?.credentialsEmbedded).toBe(false);
    expect("template" in pack.index.templates[0]).toBe(false);
  });
});
