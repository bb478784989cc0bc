// The editor-extension browser: search and read the extension registry,
// and record what the user marks as installed. Nothing from the registry
// is downloaded or run; its texts are shown as text or through the one
// sanitised Markdown renderer.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { renderMarkdown } from "../../lib/markdown";

export interface Extension {
  id: string;
  name: string;
  publisher: string;
  description: string;
  version: string;
  icon: string;
  downloads: number;
  rating: number;
  ratingCount: number;
  categories: string[];
  tags: string[];
  marketplaceUrl: string;
  repository: string;
  license: string;
  readme: string;
  changelog: string;
  namespace: string;
  extName: string;
}

export const INSTALLED_KEY = "zemra_ext_installed_v1";
export const CATEGORIES = ["All", "AI", "Languages", "Themes", "Debuggers", "SCM"] as const;
const TIMEOUT_MS = 6000;

const registryBase = "https://open-vsx.org/api";

const CURATED: ReadonlyArray<[id: string, category: string, featured: boolean, name: string, publisher: string, description: string, tags: string]> = [
  ["github.copilot", "AI", true, "GitHub Copilot", "GitHub", "AI pair programmer.", "ai completion"],
  ["continue.continue", "AI", true, "Continue", "Continue", "Open-source AI code assistant.", "ai chat"],
  ["codeium.codeium", "AI", true, "Codeium", "Codeium", "Free AI code completion.", "ai completion"],
  ["tabnine.tabnine-vscode", "AI", false, "Tabnine", "Tabnine", "AI code completions.", "ai completion"],
  ["ms-python.python", "Languages", true, "Python", "Microsoft", "Python language support.", "python"],
  ["ms-python.pylance", "Languages", true, "Pylance", "Microsoft", "Fast Python language server.", "python"],
  ["rust-lang.rust-analyzer", "Languages", true, "rust-analyzer", "The Rust Programming Language", "Rust language support.", "rust"],
  ["golang.go", "Languages", false, "Go", "Go Team", "Go language support.", "go"],
  ["esbenp.prettier-vscode", "Languages", true, "Prettier", "Prettier", "Code formatter.", "formatter"],
  ["dbaeumer.vscode-eslint", "Debuggers", true, "ESLint", "Microsoft", "JavaScript linting.", "linter javascript"],
  ["eamodio.gitlens", "SCM", true, "GitLens", "GitKraken", "Git supercharged.", "git"],
  ["dracula-theme.theme-dracula", "Themes", false, "Dracula Theme", "Dracula Theme", "A dark theme.", "theme dark"],
  ["pkief.material-icon-theme", "Themes", false, "Material Icon Theme", "Philipp Kief", "Material design icons.", "icons theme"],
];

function builtIn([id, category, , name, publisher, description, tags]: (typeof CURATED)[number]): Extension {
  const [namespace, extName] = id.split(".");
  return { id, name, publisher, description, version: "1.0.0", icon: "", downloads: 0, rating: 0, ratingCount: 0, categories: [category], tags: tags.split(" "), marketplaceUrl: "", repository: "", license: "", readme: "", changelog: "", namespace, extName };
}

const str = (v: unknown, d = "") => (typeof v === "string" ? v : d);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function normalizeExtension(raw: Record<string, unknown>): Extension {
  const namespace = str(raw.namespace);
  const extName = str(raw.name);
  return {
    id: `${namespace}.${extName}`,
    name: str(raw.displayName) || extName,
    publisher: str((raw.publishedBy as { loginName?: unknown } | undefined)?.loginName) || namespace,
    description: str(raw.description),
    version: str(raw.version, "1.0.0") || "1.0.0",
    icon: str((raw.files as { icon?: unknown } | undefined)?.icon),
    downloads: num(raw.downloadCount),
    rating: num(raw.averageRating),
    ratingCount: num(raw.reviewCount),
    categories: Array.isArray(raw.categories) ? raw.categories.map(String) : [],
    tags: Array.isArray(raw.tags) ? raw.tags.map(String) : [],
    marketplaceUrl: namespace && extName ? `${registryBase.replace(/\/api$/, "")}/extension/${encodeURIComponent(namespace)}/${encodeURIComponent(extName)}` : "",
    repository: str(raw.repository),
    license: str(raw.license),
    readme: str(raw.readme),
    changelog: str(raw.changelog),
    namespace,
    extName,
  };
}

async function getJson(url: string, fetcher: typeof fetch): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
  try {
    const res = await fetcher(url, { signal: controller.signal });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return await res.json();
  } finally {
    clearTimeout(timer);
  }
}

function fallback(query: string, category: string): Extension[] {
  const q = String(query ?? "").toLowerCase().trim();
  return CURATED.filter((c) => category === "All" || !category || c[1] === category)
    .map(builtIn)
    .filter((e) => !q || q === "*" || [e.id, e.name, e.description, ...e.tags].some((t) => t.toLowerCase().includes(q)));
}

export async function searchOpenVSX(query = "*", category = "All", fetcher: typeof fetch = fetch): Promise<Extension[]> {
  const params = new URLSearchParams({ query: query || "*", size: "20", sortBy: "relevance" });
  if (category && category !== "All") params.set("category", category);
  try {
    const data = (await getJson(`${registryBase}/-/search?${params}`, fetcher)) as { extensions?: unknown[] };
    const list = Array.isArray(data?.extensions) ? data.extensions.map((e) => normalizeExtension(e as Record<string, unknown>)) : [];
    return list.length ? list : fallback(query, category);
  } catch {
    return fallback(query, category);
  }
}

export async function getExtDetail(id: string, fetcher: typeof fetch = fetch): Promise<Extension | null> {
  const [namespace, ...rest] = String(id ?? "").split(".");
  const name = rest.join(".");
  if (!namespace || !name) return null;
  try {
    const data = await getJson(`${registryBase}/${encodeURIComponent(namespace)}/${encodeURIComponent(name)}`, fetcher);
    return data && typeof data === "object" ? normalizeExtension(data as Record<string, unknown>) : null;
  } catch {
    const c = CURATED.find((x) => x[0] === id);
    return c ? builtIn(c) : null;
  }
}

export async function loadFeatured(fetcher: typeof fetch = fetch): Promise<Extension[]> {
  const ids = CURATED.filter((c) => c[2]).map((c) => c[0]);
  const found = await Promise.all(ids.map((id) => getExtDetail(id, fetcher)));
  return found.filter((e): e is Extension => !!e);
}

const parts = (v: string) => String(v ?? "").split(/[.-]/).slice(0, 3).map((x) => Number.parseInt(x, 10) || 0);
export function isNewer(remote: string, local: string): boolean {
  const a = parts(remote);
  const b = parts(local);
  for (let i = 0; i < 3; i++) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) > (b[i] ?? 0);
  return false;
}

export async function checkForUpdates(installed: readonly Extension[], fetcher: typeof fetch = fetch): Promise<Record<string, Extension>> {
  const out: Record<string, Extension> = {};
  for (const ext of installed) {
    const remote = await getExtDetail(ext.id, fetcher);
    if (remote && isNewer(remote.version, ext.version)) out[ext.id] = remote;
  }
  return out;
}

export function loadInstalled(): Extension[] {
  const list = readJson<unknown>(INSTALLED_KEY, []);
  if (!Array.isArray(list)) return [];
  return list
    .map((x) => (typeof x === "string" ? ({ ...builtIn([x, "", false, x, "", "", ""]), categories: [], tags: [] } as Extension) : (x as Extension)))
    .filter((x) => x && typeof x.id === "string");
}
export const saveInstalled = (list: readonly Extension[]): WriteResult => writeJson(INSTALLED_KEY, list);
export const addInstalled = (ext: Extension, list: readonly Extension[]) => [ext, ...list.filter((e) => e.id !== ext.id)];
export const removeInstalled = (id: string, list: readonly Extension[]) => list.filter((e) => e.id !== id);

export function fmtDownloads(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${Math.round(n / 1_000)}K`;
  return String(n);
}
export const fmtRating = (r: number) => (Number(r) || 0).toFixed(1);
export function starsStr(r: number): string {
  const full = Math.max(0, Math.min(5, Math.round(Number(r) || 0)));
  return "★".repeat(full) + "☆".repeat(5 - full);
}

// The README and CHANGELOG of an extension, through the app's one
// sanitised renderer: raw HTML stays inert and only http(s) links remain.
export function renderReadme(markdown: string): string {
  return renderMarkdown(markdown);
}
