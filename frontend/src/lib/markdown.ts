// The one renderer for Markdown from outside (model answers, read-me files,
// notes, provider texts). Raw HTML in the source is shown as text, links
// open only http, https and mailto addresses in the system browser, images
// load only from sources `safeMediaSrc` admits, and the result passes a
// sanitiser with a short allow-list before anything reaches the page.
import DOMPurify, { type DOMPurify as Purifier } from "dompurify";
import { Marked, type Tokens } from "marked";
import { safeHref, safeMediaSrc } from "./safeUrls";

const ALLOWED_TAGS = [
  "p", "br", "strong", "em", "del", "s", "code", "pre", "a", "ul", "ol", "li",
  "h1", "h2", "h3", "h4", "h5", "h6", "hr", "blockquote", "span",
  "table", "thead", "tbody", "tr", "th", "td", "img", "input",
];
const ALLOWED_ATTR = ["href", "title", "alt", "src", "class", "align", "start", "rel", "target", "checked", "disabled", "type"];
// The sanitiser tests every attribute value that is not plain text against
// this: the schemes the hook below checks precisely, and values without a
// scheme ("checkbox", "_blank").
const URI_SCHEMES = /^(?:(?:https?|mailto|blob|zemora):|data:image\/|[^a-z]|[a-z+.-]+(?:[^a-z+.:-]|$))/i;
const CODE_CLASS = /^language-[\w+#.-]{1,40}$/;

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(text: string): string {
  return String(text ?? "").replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

function titleAttr(title: string | null | undefined): string {
  return title ? ` title="${escapeHtml(title)}"` : "";
}

const marked = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  renderer: {
    // Raw HTML, block or inline, is shown as the text it is.
    html({ text }: Tokens.HTML | Tokens.Tag) {
      return escapeHtml(text);
    },
    link(this: { parser: { parseInline(tokens: Tokens.Generic[]): string } }, { href, title, tokens }: Tokens.Link) {
      const inner = this.parser.parseInline(tokens);
      const target = safeHref(href);
      if (!target) return inner;
      return `<a href="${escapeHtml(target)}"${titleAttr(title)} rel="noopener noreferrer" target="_blank">${inner}</a>`;
    },
    image({ href, title, text }: Tokens.Image) {
      const src = safeMediaSrc(href);
      if (!src) return escapeHtml(text);
      return `<img src="${escapeHtml(src)}" alt="${escapeHtml(text)}"${titleAttr(title)}>`;
    },
  },
});

let purifier: Purifier | null = null;

function sanitizer(): Purifier | null {
  if (purifier) return purifier;
  if (typeof window === "undefined") return null;
  const p = DOMPurify(window);
  if (!p.isSupported) return null;
  p.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (!el.tagName) return;
    const tag = el.tagName.toLowerCase();
    if (el.hasAttribute("class")) {
      const kept = (el.getAttribute("class") ?? "").split(/\s+/).filter((c) => CODE_CLASS.test(c));
      if (kept.length) el.setAttribute("class", kept.join(" "));
      else el.removeAttribute("class");
    }
    if (tag === "a") {
      const href = safeHref(el.getAttribute("href"));
      if (href) {
        el.setAttribute("href", href);
        el.setAttribute("rel", "noopener noreferrer");
        el.setAttribute("target", "_blank");
      } else {
        el.removeAttribute("href");
        el.removeAttribute("rel");
        el.removeAttribute("target");
      }
    } else {
      el.removeAttribute("rel");
      el.removeAttribute("target");
    }
    if (tag === "img") {
      const src = safeMediaSrc(el.getAttribute("src"));
      if (src) el.setAttribute("src", src);
      else el.replaceWith(el.ownerDocument.createTextNode(el.getAttribute("alt") ?? ""));
    } else {
      el.removeAttribute("src");
    }
    if (tag === "input") {
      if ((el.getAttribute("type") ?? "").toLowerCase() !== "checkbox") el.remove();
      else el.setAttribute("disabled", "");
    }
  });
  purifier = p;
  return p;
}

export const SANITIZE_CONFIG = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOWED_URI_REGEXP: URI_SCHEMES,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  KEEP_CONTENT: true,
};

// Sanitised HTML for an HTML fragment from outside. Without a document to
// sanitise in, the fragment comes back as escaped text.
export function sanitizeHtml(html: string): string {
  const p = sanitizer();
  if (!p) return escapeHtml(html);
  return p.sanitize(String(html ?? ""), { ...SANITIZE_CONFIG, RETURN_TRUSTED_TYPE: false }) as string;
}

// Markdown to sanitised HTML, ready for a container's contents.
export function renderMarkdown(markdown: string): string {
  let html: string;
  try {
    html = marked.parse(String(markdown ?? "")) as string;
  } catch {
    // The parser gave up: the source is still shown, as text.
    return `<p>${escapeHtml(String(markdown ?? ""))}</p>`;
  }
  return sanitizeHtml(html);
}
