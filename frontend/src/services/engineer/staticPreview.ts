// The preview of a project whose development server cannot be reached: its
// page with every local script and stylesheet put inline, shown only in the
// sandboxed preview frame. A page that needs a bundler cannot be shown this
// way and says why.

export const STATIC_CANDIDATES = ["index.html", "public/index.html", "dist/index.html"] as const;

export type StaticPreview = { ok: true; file: string; html: string } | { ok: false; reason: string };

const NEEDS_BUNDLER = /\.(?:jsx|tsx|ts|vue|svelte)(?:[?#].*)?$/i;
// `import x from "react"`, `import "lodash"`, `from 'three'`: a package name
// rather than a path or an address.
const BARE_IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)(["'])(?![./]|https?:)[^"']+\1/;

const isLocal = (src: string) => !/^(?:[a-z][a-z0-9+.-]*:|\/\/)/i.test(src);

function resolve(page: string, src: string): string {
  const dir = page.includes("/") ? page.slice(0, page.lastIndexOf("/") + 1) : "";
  const raw = src.split(/[?#]/)[0];
  const parts = (dir + raw.replace(/^\/+/, "")).split("/");
  const out: string[] = [];
  for (const p of parts) {
    if (!p || p === ".") continue;
    if (p === "..") out.pop();
    else out.push(p);
  }
  return out.join("/");
}

// A closing tag inside inlined text would end the element early.
const safeScript = (code: string) => code.replace(/<\/(script)/gi, "<\\/$1");
const safeStyle = (css: string) => css.replace(/<\/(style)/gi, "<\\/$1");

// The first candidate page that can be shown without a bundler; the
// reason of the first that could not, when none can. A path starting with
// "/" is read from the page's own folder (a built dist/ is served as the
// root).
export async function buildStaticPreview(read: (relativePath: string) => Promise<string | null>): Promise<StaticPreview> {
  let first: StaticPreview | null = null;
  for (const candidate of STATIC_CANDIDATES) {
    const text = await read(candidate).catch(() => null);
    if (!text || !text.trim()) continue;
    const out = await inlinePage(candidate, text, read);
    if (out.ok) return out;
    first ??= out;
  }
  return first ?? { ok: false, reason: "No index.html in the project files." };
}

async function inlinePage(file: string, page: string, read: (relativePath: string) => Promise<string | null>): Promise<StaticPreview> {
  let html = page;
  const scripts = [...html.matchAll(/<script\b([^>]*)\bsrc\s*=\s*(["'])([^"']+)\2([^>]*)>\s*<\/script>/gi)];
  for (const m of scripts) {
    const src = m[3];
    if (!isLocal(src)) continue;
    if (NEEDS_BUNDLER.test(src)) return { ok: false, reason: `${src} needs a bundler; start the development server to preview it.` };
    const code = await read(resolve(file, src)).catch(() => null);
    if (code == null) return { ok: false, reason: `${src} is missing from the project files.` };
    if (BARE_IMPORT.test(code)) return { ok: false, reason: `${src} imports packages; start the development server to preview it.` };
    const attrs = `${m[1]} ${m[4]}`.replace(/\s+/g, " ").trim();
    html = html.replace(m[0], () => `<script${attrs ? ` ${attrs}` : ""}>${safeScript(code)}</script>`);
  }
  const links = [...html.matchAll(/<link\b[^>]*\brel\s*=\s*(["'])stylesheet\1[^>]*>/gi)];
  for (const m of links) {
    const href = /\bhref\s*=\s*(["'])([^"']+)\1/i.exec(m[0])?.[2];
    if (!href || !isLocal(href)) continue;
    const css = await read(resolve(file, href)).catch(() => null);
    if (css == null) continue;
    html = html.replace(m[0], () => `<style>${safeStyle(css)}</style>`);
  }
  return { ok: true, file, html };
}
