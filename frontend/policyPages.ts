// The policy pages that forward to the product's public site. The site's
// address is a build setting (VITE_ZEMORA_PUBLIC_SITE_URL); a build without
// it says so on the page instead of sending the reader anywhere.
import type { Plugin } from "vite";

const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

export function siteAddress(base: string, path: string): string | null {
  try {
    const u = new URL(path, base.replace(/\/*$/, "/"));
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : null;
  } catch {
    return null;
  }
}

export function forwardingPage(title: string, target: string | null): string {
  const head = target
    ? `<meta http-equiv="refresh" content="0; url=${esc(target)}" />\n    <link rel="canonical" href="${esc(target)}" />`
    : "";
  const body = target
    ? `<p>This page has moved to <a href="${esc(target)}">${esc(target)}</a>.</p>`
    : `<p>This page has moved to the product's public site, whose address is not set in this build.</p>`;
  return `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="referrer" content="no-referrer" />
    <title>${esc(title)}</title>
    ${head}
    <style>body { margin: 0; padding: 40px 20px; background: #04030a; color: #f0eeff; font: 15px system-ui, sans-serif; } a { color: #9bb8ff; }</style>
  </head>
  <body>
    ${body}
  </body>
</html>
`;
}

export const FORWARDING_PAGES: readonly { files: readonly string[]; title: string; path: string }[] = [
  { files: ["privacy-policy.html", "privacy-policy/index.html"], title: "Privacy Policy — Zemora", path: "privacy-policy" },
  { files: ["terms.html", "terms-of-service/index.html"], title: "Terms of Service — Zemora", path: "terms-of-service" },
];

export function policyPages(site = process.env.VITE_ZEMORA_PUBLIC_SITE_URL ?? ""): Plugin {
  return {
    name: "zem-policy-pages",
    apply: "build",
    generateBundle() {
      for (const page of FORWARDING_PAGES) {
        const html = forwardingPage(page.title, site ? siteAddress(site, page.path) : null);
        for (const fileName of page.files) this.emitFile({ type: "asset", fileName, source: html });
      }
    },
  };
}
