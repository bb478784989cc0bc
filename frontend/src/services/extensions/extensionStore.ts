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
// A README or changelog the registry serves as a file of its own.
const MAX_TEXT_BYTES = 1_000_000;

// ---- the registry's address --------------------------------------------------------

// The user's "Extension registry address"; unset means the public registry,
// an empty text means none (the built-in list only).
export const REGISTRY_KEY = "zemra.extensions.registryBase";
export const PUBLIC_REGISTRY = "https://open-vsx.org/api";
export const REGISTRY_SETTING = "Extension registry address";
export const NO_REGISTRY = `No extension registry is set: enter one under "${REGISTRY_SETTING}". Showing the built-in list.`;

const trimBase = (s: string) => s.trim().replace(/\/+$/, "");

export function registryBase(): string {
  const stored = readJson<unknown>(REGISTRY_KEY, null);
  return typeof stored === "string" ? trimBase(stored) : PUBLIC_REGISTRY;
}

// Whether `text` may serve as the registry's address: https, or plain http
// to this computer; no credentials, query or fragment in it.
export function checkRegistryAddress(text: string): { ok: true; base: string } | { ok: false; error: string } {
  const base = trimBase(String(text ?? ""));
  if (!base) return { ok: true, base: "" };
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return { ok: false, error: `Not an address: ${base}` };
  }
  const loopback = url.hostname === "127.0.0.1" || url.hostname === "localhost" || url.hostname === "[::1]";
  if (url.protocol !== "https:" && !(url.protocol === "http:" && loopback)) return { ok: false, error: "The registry address must start with https:// (plain http only to this computer)." };
  if (url.username || url.password || url.search || url.hash) return { ok: false, error: "The registry address may not carry a user name, password, query or fragment." };
  return { ok: true, base };
}

export function saveRegistryBase(text: string): { ok: true; base: string } | { ok: false; error: string } {
  const checked = checkRegistryAddress(text);
  if (!checked.ok) return checked;
  const saved = writeJson(REGISTRY_KEY, checked.base);
  return saved.ok ? checked : { ok: false, error: saved.error };
}

export function registryOrigin(base = registryBase()): string {
  try {
    return base ? new URL(base).origin : "";
  } catch {
    return "";
  }
}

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

export function normalizeExtension(raw: Record<string, unknown>, base = registryBase()): Extension {
  const namespace = str(raw.namespace);
  const extName = str(raw.name);
  const site = base.replace(/\/api$/, "");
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
    marketplaceUrl: site && namespace && extName ? `${site}/extension/${encodeURIComponent(namespace)}/${encodeURIComponent(extName)}` : "",
    repository: str(raw.repository),
    license: str(raw.license),
    readme: str(raw.readme),
    changelog: str(raw.changelog),
    namespace,
    extName,
  };
}

// Why a request to the registry gave nothing, in words for the user.
function failureText(error: unknown): string {
  const e = error as { name?: string; message?: string } | null;
  if (e?.name === "AbortError") return `no answer within ${TIMEOUT_MS / 1000} seconds`;
  if (e?.name === "SyntaxError") return "its answer is not JSON";
  if (e?.name === "TypeError") return "it could not be reached";
  return String(e?.message ?? error);
}

async function request(url: string, fetcher: typeof fetch): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
  try {
    const res = await fetcher(url, { signal: controller.signal });
    if (!res.ok) throw new Error(`it answered HTTP ${res.status}`);
    return res;
  } finally {
    clearTimeout(timer);
  }
}

const getJson = async (url: string, fetcher: typeof fetch): Promise<unknown> => (await request(url, fetcher)).json();

// A text file the registry links from an entry (its README or changelog):
// only from the registry's own origin, and only up to a bound.
async function getLinkedText(link: string, base: string, fetcher: typeof fetch): Promise<string> {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    throw new Error("its address is not valid");
  }
  if (url.origin !== registryOrigin(base)) throw new Error(`it is served from ${url.origin}, not from the registry`);
  const res = await request(url.href, fetcher);
  const declared = Number(res.headers.get("content-length") ?? 0);
  if (declared > MAX_TEXT_BYTES) throw new Error("it is larger than 1 MB");
  const text = await res.text();
  if (text.length > MAX_TEXT_BYTES) throw new Error("it is larger than 1 MB");
  return text;
}

function fallback(query: string, category: string): Extension[] {
  const q = String(query ?? "").toLowerCase().trim();
  return CURATED.filter((c) => category === "All" || !category || c[1] === category)
    .map(builtIn)
    .filter((e) => !q || q === "*" || [e.id, e.name, e.description, ...e.tags].some((t) => t.toLowerCase().includes(q)));
}

export type SearchOutcome = { results: Extension[]; source: "registry" | "built-in"; notice: string | null };

// The registry's search, else the built-in list, and why it is that one.
export async function searchOpenVSX(query = "*", category = "All", fetcher: typeof fetch = fetch, base = registryBase()): Promise<SearchOutcome> {
  const builtInList = (notice: string | null): SearchOutcome => ({ results: fallback(query, category), source: "built-in", notice });
  if (!base) return builtInList(NO_REGISTRY);
  const params = new URLSearchParams({ query: query || "*", size: "20", sortBy: "relevance" });
  if (category && category !== "All") params.set("category", category);
  try {
    const data = (await getJson(`${base}/-/search?${params}`, fetcher)) as { extensions?: unknown[] };
    const list = Array.isArray(data?.extensions) ? data.extensions.filter((e) => e && typeof e === "object").map((e) => normalizeExtension(e as Record<string, unknown>, base)) : [];
    return list.length ? { results: list, source: "registry", notice: null } : builtInList("The registry found nothing for this search. Showing the built-in list.");
  } catch (error) {
    return builtInList(`The extension registry at ${base} could not be searched: ${failureText(error)}. Showing the built-in list.`);
  }
}

export type DetailOutcome =
  | { ok: true; ext: Extension; problems: string[] }
  | { ok: false; error: string; fallback: Extension | null };

// One entry as the registry has it, its README and changelog included (an
// entry that links them as files has them read from there, unless the
// caller needs no documents).
async function readExtDetail(id: string, fetcher: typeof fetch, base: string, documents: boolean): Promise<DetailOutcome> {
  const [namespace, ...rest] = String(id ?? "").split(".");
  const name = rest.join(".");
  const curated = CURATED.find((x) => x[0] === id);
  const fallbackEntry = curated ? builtIn(curated) : null;
  if (!namespace || !name) return { ok: false, error: `Not an extension id: ${id}`, fallback: null };
  if (!base) return { ok: false, error: NO_REGISTRY, fallback: fallbackEntry };
  let raw: Record<string, unknown>;
  try {
    const data = await getJson(`${base}/${encodeURIComponent(namespace)}/${encodeURIComponent(name)}`, fetcher);
    if (!data || typeof data !== "object" || Array.isArray(data)) throw new Error("its answer is not an extension");
    raw = data as Record<string, unknown>;
  } catch (error) {
    return { ok: false, error: `The extension registry at ${base} gave no entry for ${id}: ${failureText(error)}.`, fallback: fallbackEntry };
  }
  const ext = normalizeExtension(raw, base);
  const problems: string[] = [];
  const files = (raw.files ?? {}) as Record<string, unknown>;
  for (const [field, label] of [["readme", "README"], ["changelog", "CHANGELOG"]] as const) {
    const link = files[field];
    if (!documents || ext[field] || typeof link !== "string" || !link) continue;
    try {
      ext[field] = await getLinkedText(link, base, fetcher);
    } catch (error) {
      problems.push(`The ${label} could not be read: ${failureText(error)}.`);
    }
  }
  return { ok: true, ext, problems };
}

// The entry, else what the built-in list knows of it (or null); `report`
// learns how the registry answered, so a view can say why it shows less.
export async function getExtDetail(
  id: string,
  fetcher: typeof fetch = fetch,
  { documents = true, base = registryBase(), report }: { documents?: boolean; base?: string; report?: (outcome: DetailOutcome) => void } = {},
): Promise<Extension | null> {
  const r = await readExtDetail(id, fetcher, base, documents);
  report?.(r);
  return r.ok ? r.ext : r.fallback;
}

export async function loadFeatured(fetcher: typeof fetch = fetch): Promise<Extension[]> {
  const ids = CURATED.filter((c) => c[2]).map((c) => c[0]);
  const found = await Promise.all(ids.map((id) => getExtDetail(id, fetcher, { documents: false })));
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
    const remote = await getExtDetail(ext.id, fetcher, { documents: false });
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
// sanitised renderer, then narrowed to what a read-me needs: text blocks,
// lists, code, quotes and http(s) links. Images, tables and form parts keep
// only their text, other links become plain text, and only the link
// attributes and code-language classes remain.
const README_TAGS = new Set(["p", "br", "strong", "em", "del", "code", "pre", "a", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "blockquote", "span"]);
const README_ATTRS = new Set(["href", "target", "rel", "class"]);

export function renderReadme(markdown: string): string {
  const html = renderMarkdown(markdown);
  if (typeof document === "undefined") return html;
  // A template's content is inert: nothing in it loads or runs.
  const box = document.createElement("template");
  box.innerHTML = html;
  const elements = [...box.content.querySelectorAll("*")].reverse();
  for (const el of elements) {
    const tag = el.tagName.toLowerCase();
    const plainLink = tag === "a" && !/^https?:\/\//i.test(el.getAttribute("href") ?? "");
    if (!README_TAGS.has(tag) || plainLink) {
      if (tag === "img") el.replaceWith(document.createTextNode(el.getAttribute("alt") ?? ""));
      else if (tag === "input") el.remove();
      else {
        // A table keeps its rows apart and its cells a blank apart.
        if (tag === "td" || tag === "th") el.append(" ");
        if (tag === "tr") el.append(document.createElement("br"));
        el.replaceWith(...el.childNodes);
      }
      continue;
    }
    for (const attr of [...el.attributes]) if (!README_ATTRS.has(attr.name)) el.removeAttribute(attr.name);
  }
  return box.innerHTML;
}
