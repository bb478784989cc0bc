// Media for <img>, <audio> and <video> as blob: addresses. WebKitGTK cannot
// play audio or video from a custom scheme, so embedded assets, local
// engine output and provider media are all read into memory here and handed
// to the element as blob: addresses. An owner (a panel, a player, a chat
// message) holds one loader and disposes it when it goes away: every
// address it made is revoked and loads still running are cancelled.
import { APP_ORIGIN } from "./safeUrls";

export type MediaInput = string | Blob | ArrayBuffer | ArrayBufferView;

export type MediaResult = { ok: true; url: string; type: string; size: number } | { ok: false; error: string };

export interface MediaLoaderOptions {
  // Larger media is refused before or while it is read.
  maxBytes?: number;
  // A load that takes longer is cancelled (0: no limit).
  timeoutMs?: number;
  fetch?: typeof fetch;
}

export const DEFAULT_MAX_MEDIA_BYTES = 512 * 1024 * 1024;
export const CANCELLED = "Media loading was cancelled.";

const DATA_URL = /^data:([^,;]*)((?:;[^,;]*)*?)(;base64)?,(.*)$/is;

function limitText(maxBytes: number): string {
  const mb = maxBytes / (1024 * 1024);
  const size = mb >= 1 ? `${Math.floor(mb)} MB` : `${Math.ceil(maxBytes / 1024)} KB`;
  return `Media is larger than the ${size} limit.`;
}

function baseType(contentType: string | null | undefined): string {
  return String(contentType ?? "").split(";")[0].trim().toLowerCase();
}

function decodeData(url: string): { bytes: Uint8Array; type: string } | null {
  const m = DATA_URL.exec(url);
  if (!m) return null;
  const [, type, , base64, body] = m;
  try {
    if (base64) {
      const clean = body.replace(/\s+/g, "");
      if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) return null;
      const binary = atob(clean);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return { bytes, type: type.toLowerCase() };
    }
    // Percent-encoded bytes; anything else is the text's UTF-8.
    const parts: number[] = [];
    const utf8 = new TextEncoder();
    for (let i = 0; i < body.length; i++) {
      if (body[i] === "%" && /^[0-9a-f]{2}$/i.test(body.slice(i + 1, i + 3))) {
        parts.push(parseInt(body.slice(i + 1, i + 3), 16));
        i += 2;
      } else {
        const cp = body.codePointAt(i)!;
        const ch = String.fromCodePoint(cp);
        parts.push(...utf8.encode(ch));
        i += ch.length - 1;
      }
    }
    return { bytes: Uint8Array.from(parts), type: type.toLowerCase() };
  } catch {
    return null;
  }
}

function currentPage(): string {
  try {
    return typeof location !== "undefined" && location.href ? location.href : `${APP_ORIGIN}/`;
  } catch {
    return `${APP_ORIGIN}/`;
  }
}

export class MediaLoader {
  private readonly urls = new Set<string>();
  private readonly running = new Set<AbortController>();
  private readonly maxBytes: number;
  private readonly timeoutMs: number;
  private readonly fetcher: typeof fetch;
  private closed = false;

  constructor(options: MediaLoaderOptions = {}) {
    this.maxBytes = options.maxBytes ?? DEFAULT_MAX_MEDIA_BYTES;
    this.timeoutMs = options.timeoutMs ?? 0;
    this.fetcher = options.fetch ?? ((...args) => fetch(...args));
  }

  get disposed(): boolean {
    return this.closed;
  }

  // `input`: a data: address, an address of our own assets (absolute or
  // relative to the page), an http(s) address (a local engine or a
  // provider), a blob: address (handed back as it is, not owned), or bytes.
  // `type` names the media type when the source does not.
  async load(input: MediaInput, type = ""): Promise<MediaResult> {
    if (this.closed) return { ok: false, error: CANCELLED };
    if (typeof input !== "string") {
      const blob = input instanceof Blob ? input : new Blob([input as BlobPart]);
      return this.own(blob, type || blob.type);
    }
    const text = input.trim();
    if (/^blob:/i.test(text)) return { ok: true, url: text, type, size: 0 };
    if (/^data:/i.test(text)) {
      const data = decodeData(text);
      if (!data) return { ok: false, error: "Media data address is malformed." };
      if (data.bytes.length > this.maxBytes) return { ok: false, error: limitText(this.maxBytes) };
      return this.own(new Blob([data.bytes as BlobPart]), type || data.type);
    }
    let url: URL;
    try {
      url = new URL(text, currentPage());
    } catch {
      return { ok: false, error: "Media address is malformed." };
    }
    if (!["http:", "https:", "zemora:"].includes(url.protocol)) {
      return { ok: false, error: `Media address is not supported (${url.protocol}).` };
    }
    return this.download(url, type);
  }

  // Revokes one address this loader made.
  revoke(url: string): void {
    if (!this.urls.delete(url)) return;
    URL.revokeObjectURL(url);
  }

  dispose(): void {
    if (this.closed) return;
    this.closed = true;
    for (const c of this.running) c.abort();
    this.running.clear();
    for (const url of this.urls) URL.revokeObjectURL(url);
    this.urls.clear();
  }

  private own(blob: Blob, type: string): MediaResult {
    if (this.closed) return { ok: false, error: CANCELLED };
    if (blob.size > this.maxBytes) return { ok: false, error: limitText(this.maxBytes) };
    const typed = type && blob.type !== type ? new Blob([blob], { type }) : blob;
    const url = URL.createObjectURL(typed);
    this.urls.add(url);
    return { ok: true, url, type: typed.type, size: typed.size };
  }

  private async download(url: URL, type: string): Promise<MediaResult> {
    const controller = new AbortController();
    this.running.add(controller);
    let timedOut = false;
    const timer =
      this.timeoutMs > 0
        ? setTimeout(() => {
            timedOut = true;
            controller.abort();
          }, this.timeoutMs)
        : null;
    const stopped = (): MediaResult => ({
      ok: false,
      error: timedOut ? "Media download timed out." : CANCELLED,
    });
    try {
      let response: Response;
      try {
        response = await this.fetcher(url.href, { signal: controller.signal, credentials: "omit", redirect: "follow" });
      } catch {
        if (controller.signal.aborted) return stopped();
        return { ok: false, error: "Media download failed: the server could not be reached." };
      }
      if (!response.ok) {
        void response.body?.cancel().catch(() => undefined);
        return { ok: false, error: `Media download failed: HTTP ${response.status}.` };
      }
      const declared = Number(response.headers.get("content-length"));
      if (Number.isFinite(declared) && declared > this.maxBytes) {
        controller.abort();
        return { ok: false, error: limitText(this.maxBytes) };
      }
      const chunks: Uint8Array[] = [];
      let size = 0;
      try {
        if (response.body) {
          const reader = response.body.getReader();
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            size += value.byteLength;
            if (size > this.maxBytes) {
              controller.abort();
              return { ok: false, error: limitText(this.maxBytes) };
            }
            chunks.push(value);
          }
        } else {
          const bytes = new Uint8Array(await response.arrayBuffer());
          size = bytes.byteLength;
          if (size > this.maxBytes) return { ok: false, error: limitText(this.maxBytes) };
          chunks.push(bytes);
        }
      } catch {
        if (controller.signal.aborted) return stopped();
        return { ok: false, error: "Media download failed: the connection was closed early." };
      }
      if (controller.signal.aborted || this.closed) return stopped();
      const served = baseType(response.headers.get("content-type"));
      const chosen = type || (served && served !== "application/octet-stream" ? served : "");
      return this.own(new Blob(chunks as BlobPart[], chosen ? { type: chosen } : {}), chosen);
    } finally {
      if (timer) clearTimeout(timer);
      this.running.delete(controller);
    }
  }
}
