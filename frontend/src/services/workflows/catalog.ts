// The template catalogue: a manifest, an index of summaries and chunk files
// of full templates, read over HTTP from the catalogue's base address. The
// index is checked against the manifest's SHA-256 before anything from it is
// used, and every graph goes through the one import filter.
import { importFilter } from "./secrets";

export const CATALOG_TIMEOUT_MS = 15_000;
export const LOCAL_CHUNK = "zemra-local-flow-templates";

export interface TemplateSummary {
  id: string;
  name: string;
  icon?: string;
  category?: string;
  difficulty?: string;
  estimatedTime?: string;
  desc?: string;
  nodeCount?: number;
  connectionCount?: number;
  validationScore?: number;
  setupState?: string;
  searchText?: string;
  chunk: string;
  local?: boolean;
  cloudReady?: boolean;
  downloadable?: boolean;
  origin?: string;
  template?: Template;
}

export interface TemplateNode {
  id: string;
  typeId: string;
  x: number;
  y: number;
  label: string;
  desc?: string;
  config: Record<string, unknown>;
}

export interface Template {
  id: string;
  name: string;
  icon?: string;
  category?: string;
  difficulty?: string;
  estimatedTime?: string;
  desc?: string;
  tags?: string[];
  features?: string[];
  requirements?: string[];
  credentialServices?: string[];
  setupSteps?: string[];
  bestFor?: string[];
  validation?: { state: string; score: number; warnings: string[]; credentialsEmbedded: boolean; graphValidated: boolean };
  nodes: TemplateNode[];
  edges: Array<{ from: string; to: string; branch?: string }>;
  [key: string]: unknown;
}

export interface Catalog {
  baseUrl: string;
  manifest: Record<string, unknown>;
  templates: TemplateSummary[];
}

export interface CatalogOptions {
  baseUrl: string;
  force?: boolean;
  signal?: AbortSignal;
  timeoutMs?: number;
  fetchImpl?: typeof fetch;
}

let cached: Catalog | null = null;
const chunkCache = new Map<string, Promise<Template[]>>();

export function resetTemplateCatalogCacheForTests(): void {
  cached = null;
  chunkCache.clear();
}

async function getText(url: string, options: CatalogOptions): Promise<string> {
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  options.signal?.addEventListener("abort", onAbort, { once: true });
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, options.timeoutMs ?? CATALOG_TIMEOUT_MS);
  try {
    const res = await (options.fetchImpl ?? fetch)(url, { signal: controller.signal, cache: "default" });
    if (!res.ok) throw new Error(`Template catalog returned HTTP ${res.status}`);
    return await res.text();
  } catch (e) {
    if (timedOut) throw new Error("Template catalog request timed out");
    throw e;
  } finally {
    clearTimeout(timer);
    options.signal?.removeEventListener("abort", onAbort);
  }
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

function parse(text: string, what: string): Record<string, unknown> {
  try {
    const v = JSON.parse(text);
    if (v && typeof v === "object" && !Array.isArray(v)) return v;
  } catch {
    // Reported below.
  }
  throw new Error(`Template catalog ${what} is not valid JSON`);
}

const base = (url: string) => url.replace(/\/+$/, "");
const isSummary = (s: unknown): s is TemplateSummary =>
  !!s && typeof s === "object" && typeof (s as TemplateSummary).id === "string" && typeof (s as TemplateSummary).name === "string" && typeof (s as TemplateSummary).chunk === "string";
const SAFE_NAME = /^[A-Za-z0-9._-]+$/;

export async function loadOnlineTemplateCatalog(options: CatalogOptions): Promise<Catalog> {
  const root = base(options.baseUrl);
  if (cached && !options.force && cached.baseUrl === root) return cached;
  try {
    const manifest = parse(await getText(`${root}/manifest.json`, options), "manifest");
    if (manifest.version !== 1) throw new Error("Unsupported template catalog version");
    const indexName = typeof manifest.index === "string" && manifest.index ? manifest.index : "index.json";
    if (!SAFE_NAME.test(indexName)) throw new Error("Template catalog index is invalid");
    const indexText = await getText(`${root}/${indexName}`, options);
    // The manifest vouches for the index; an index that does not match it
    // is refused whole.
    const expected = typeof manifest.indexSha256 === "string" ? manifest.indexSha256.toLowerCase() : "";
    if (!/^[0-9a-f]{64}$/.test(expected) || (await sha256Hex(indexText)) !== expected) throw new Error("Template catalog index does not match its checksum");
    const index = parse(indexText, "index");
    if (index.version !== 1) throw new Error("Unsupported template catalog version");
    const list = index.templates;
    if (!Array.isArray(list) || !list.every(isSummary) || !list.every((s) => SAFE_NAME.test(s.chunk))) throw new Error("Template catalog index is invalid");
    if (Number(manifest.count) !== list.length) throw new Error("Template catalog count does not match its index");
    cached = { baseUrl: root, manifest, templates: list.map((s) => ({ ...s, local: false })) };
    return cached;
  } catch (e) {
    cached = null;
    throw e;
  }
}

function chunkOf(root: string, chunk: string, options: Omit<CatalogOptions, "baseUrl">): Promise<Template[]> {
  const key = `${root}\n${chunk}`;
  let p = chunkCache.get(key);
  if (!p) {
    p = getText(`${root}/chunks/${chunk}.json`, { ...options, baseUrl: root }).then((text) => {
      const v = parse(text, "chunk");
      if (!Array.isArray(v.templates)) throw new Error("Template detail chunk is invalid");
      return v.templates as Template[];
    });
    chunkCache.set(key, p);
    p.catch(() => chunkCache.delete(key));
  }
  return p;
}

const REQUIREMENT_BY_PREFIX: Array<[string, string]> = [
  ["ai-", "One configured AI provider account"],
  ["email-", "Email provider connection"],
  ["msg-", "Messaging provider connection"],
  ["social-", "Authorized social account"],
  ["dev-", "API endpoint and authentication"],
];

export function normaliseTemplateDetail(t: Template): Template {
  const types = (t.nodes ?? []).map((n) => String(n.typeId ?? ""));
  const requirements = t.requirements?.length ? t.requirements : REQUIREMENT_BY_PREFIX.filter(([p]) => types.some((x) => x.startsWith(p))).map(([, r]) => r);
  return {
    ...t,
    features: t.features?.length ? t.features : ["Editable visual workflow graph", "Live node execution with configured accounts", "Validation before publish or activation"],
    requirements,
    setupSteps: t.setupSteps?.length
      ? t.setupSteps
      : ["Connect the accounts required by the highlighted nodes.", "Review each node configuration and add test data.", "Run once, inspect outputs, then publish or activate."],
    bestFor: t.bestFor?.length ? t.bestFor : ["Users who want a tested starting point instead of a blank canvas"],
    validation: t.validation ?? { state: requirements.length ? "ready-after-setup" : "ready", score: 100, warnings: [], credentialsEmbedded: false, graphValidated: true },
  };
}

// A graph from the catalogue, cleaned like every graph from outside.
function cleaned(t: Template): Template {
  const filtered = importFilter(t);
  return { ...filtered, nodes: filtered.nodes as TemplateNode[] };
}

export async function loadOnlineTemplateDetail(summary: TemplateSummary, options: { catalog?: Catalog | null; fetchImpl?: typeof fetch; signal?: AbortSignal } = {}): Promise<Template> {
  if (!summary || typeof summary.id !== "string" || typeof summary.name !== "string" || (!summary.local && typeof summary.chunk !== "string")) throw new Error("A valid template summary is required");
  if (summary.local && summary.template) return normaliseTemplateDetail(summary.template);
  const root = base(options.catalog?.baseUrl ?? cached?.baseUrl ?? "");
  if (!root) throw new Error("Template catalog is not loaded");
  const templates = await chunkOf(root, summary.chunk, { fetchImpl: options.fetchImpl, signal: options.signal });
  const found = templates.find((t) => t && t.id === summary.id);
  if (!found) throw new Error("Template detail was not found in its catalog chunk");
  return normaliseTemplateDetail(cleaned(found));
}

export function localTemplateSummary(t: Template): TemplateSummary {
  const refPack = (t.tags ?? []).includes("automation-reference-pack");
  return {
    id: t.id,
    name: t.name,
    icon: t.icon || "LayoutTemplate",
    category: t.category || "💼 Business Ops",
    difficulty: t.difficulty || "Beginner",
    estimatedTime: t.estimatedTime || "10 min",
    desc: t.desc || "Ready-to-edit Zemora Rudo template.",
    nodeCount: t.nodes?.length ?? 0,
    connectionCount: t.edges?.length ?? 0,
    validationScore: 100,
    setupState: "offline-ready",
    searchText: (t.tags ?? []).join(" "),
    chunk: "local",
    local: true,
    cloudReady: true,
    downloadable: true,
    origin: refPack ? "zemra-reference-pack" : "zemra-built-in",
    template: t,
  };
}

export function mergeCatalogSummaries(localTemplates: TemplateSummary[], onlineTemplates: TemplateSummary[]): TemplateSummary[] {
  const seen = new Set<string>();
  const out: TemplateSummary[] = [];
  for (const s of [...localTemplates, ...onlineTemplates]) {
    if (seen.has(s.id)) continue;
    seen.add(s.id);
    out.push(s);
  }
  return out;
}

export function filterCatalogSummaries(templates: TemplateSummary[], { query = "", category = "All" }: { query?: string; category?: string } = {}): TemplateSummary[] {
  const q = query.trim().toLowerCase();
  return templates.filter((t) => (category === "All" || t.category === category) && (!q || `${t.name} ${t.desc ?? ""} ${t.category ?? ""} ${t.searchText ?? ""}`.toLowerCase().includes(q)));
}

export function categoryCounts(templates: TemplateSummary[]): Array<{ name: string; count: number }> {
  const counts = new Map<string, number>();
  for (const t of templates) counts.set(t.category ?? "", (counts.get(t.category ?? "") ?? 0) + 1);
  return [{ name: "All", count: templates.length }, ...[...counts.entries()].sort((a, b) => a[0].localeCompare(b[0])).map(([name, count]) => ({ name, count }))];
}

export const PAGE_SIZE = 24;
export function pageOf<T>(list: T[], page: number): { items: T[]; page: number; pages: number } {
  const pages = Math.max(1, Math.ceil(list.length / PAGE_SIZE));
  const p = Math.min(Math.max(1, page), pages);
  return { items: list.slice((p - 1) * PAGE_SIZE, p * PAGE_SIZE), page: p, pages };
}

export function buildCloudPack(localTemplates: TemplateSummary[], now: Date = new Date()) {
  const filename = `zemora-flow-cloud-pack-${now.toISOString().slice(0, 10)}.json`;
  const summaries = localTemplates.map(({ template: _t, ...s }) => ({ ...s, chunk: LOCAL_CHUNK, local: false, cloudReady: true, downloadable: true, setupState: "cloud-ready" }));
  const templates = localTemplates.map((s) => ({
    ...normaliseTemplateDetail(cleaned(s.template ?? ({ id: s.id, name: s.name, nodes: [], edges: [] } as Template))),
    cloudReady: true,
    downloadable: true,
    cloudPackId: "zemora-flow-template-cloud-pack",
  }));
  for (const t of templates) if (t.validation) t.validation = { ...t.validation, credentialsEmbedded: false };
  const pack = {
    manifest: {
      version: 1,
      name: "Zemora Rudo Template Cloud Pack",
      description: "Local Zemora Rudo templates packaged in the template catalogue format.",
      count: summaries.length,
      index: "index.json",
      chunks: [`chunks/${LOCAL_CHUNK}.json`],
      generatedBy: "zemraagent",
      safeAutopilot: "safe_autopilot_v1",
      includesRawExternalWorkflowJson: false,
    },
    index: { version: 1, templates: summaries },
    chunks: { [LOCAL_CHUNK]: { version: 1, templates } },
  };
  return { filename, pack };
}

// Saves through the page's own blob address; the host asks where to put it.
export function downloadLocalTemplateCloudPack(localTemplates: TemplateSummary[], doc: Document | null = typeof document !== "undefined" ? document : null): { filename: string; count: number } {
  if (!doc || typeof URL === "undefined" || typeof URL.createObjectURL !== "function" || typeof Blob === "undefined") throw new Error("Browser download APIs are unavailable");
  const { filename, pack } = buildCloudPack(localTemplates);
  try {
    const url = URL.createObjectURL(new Blob([JSON.stringify(pack, null, 2)], { type: "application/json" }));
    const a = doc.createElement("a");
    a.href = url;
    a.download = filename;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  } catch {
    throw new Error("Cloud pack export failed");
  }
  return { filename, count: localTemplates.length };
}
