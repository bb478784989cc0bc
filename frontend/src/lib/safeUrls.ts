// Addresses taken from untrusted content (model output, web pages, files,
// provider answers) before they become a link or a media source. Anything
// not named here is refused: "javascript:", "data:text/html", "file:", a
// relative address (it would navigate the app's own page), our own
// scheme for links.

export const APP_ORIGIN = "zemora://app";

const MAX_URL_LENGTH = 8_192;
const LINK_PROTOCOLS = new Set(["http:", "https:", "mailto:"]);
const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost"]);
// An image data address: "data:image/<subtype>[;param…][;base64],".
const DATA_IMAGE = /^data:image\/[a-z0-9.+-]+(?:;[a-z0-9-]+=[a-z0-9.+-]+)*(?:;base64)?,/i;

function parse(value: unknown): URL | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  if (!text || text.length > MAX_URL_LENGTH) return null;
  try {
    // No base: a relative address does not parse and is refused.
    return new URL(text);
  } catch {
    return null;
  }
}

// A link target that may be opened: http, https or mailto. Answers the
// normalised address, or null.
export function safeHref(href: unknown): string | null {
  const url = parse(href);
  if (!url || !LINK_PROTOCOLS.has(url.protocol)) return null;
  if (url.protocol !== "mailto:" && !url.hostname) return null;
  return url.href;
}

export function isLoopbackUrl(url: URL): boolean {
  return url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname);
}

export function isAppUrl(url: URL): boolean {
  return url.protocol === "zemora:" && url.host === "app";
}

// A source an <img>, <audio> or <video> may load directly: a blob: address,
// an image data address, our own asset origin, or a local engine on the
// loopback interface. Answers the normalised address, or null. Media from
// anywhere else goes through the media loader first.
export function safeMediaSrc(src: unknown): string | null {
  if (typeof src !== "string") return null;
  const text = src.trim();
  if (/^data:/i.test(text)) return DATA_IMAGE.test(text) && text.length <= 64 * 1024 * 1024 ? text : null;
  const url = parse(text);
  if (!url) return null;
  if (url.protocol === "blob:" || isAppUrl(url) || isLoopbackUrl(url)) return url.href;
  return null;
}
