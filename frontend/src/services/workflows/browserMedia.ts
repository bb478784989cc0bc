// The media step the editor can run itself: an image, through the
// illustration client when one is configured, else a local preview card.
import type { IllustrateClient, MediaExecutor } from "./executor";

function escapeXml(text: string): string {
  return text.replace(/[<>&'"]/g, (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", "'": "&apos;", '"': "&quot;" })[c]!);
}

export function localPreviewSvg(prompt: string, seed: number): string {
  const hue = Math.abs(seed * 47) % 360;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,35%)"/><stop offset="1" stop-color="#08090b"/></linearGradient></defs>` +
    `<rect width="1024" height="1024" fill="url(#g)"/>` +
    `<text x="512" y="500" fill="#fff" font-size="44" text-anchor="middle" font-family="sans-serif">${escapeXml(prompt)}</text>` +
    `<text x="512" y="580" fill="#d4d4d8" font-size="26" text-anchor="middle" font-family="sans-serif">Local Media Rudo preview · seed ${seed}</text></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export function browserMediaExecutor(illustrate?: IllustrateClient): MediaExecutor {
  return async ({ node, runId, signal }) => {
    if (node.type !== "media-image-generate") throw new Error(`${node.type} requires the local desktop or remote Media Rudo worker`);
    const c = node.config;
    const prompt = String(c.prompt || "Zem Media Rudo preview");
    const provider = String(c.provider || "auto");
    const model = String(c.model || "");
    const seed = Number(c.seed ?? 1) || 1;
    if (provider !== "local") {
      try {
        if (!illustrate) throw new Error("A live image provider is required for Media Rudo");
        const r = await illustrate.generate({ prompt, style: String(c.style || "realistic"), aspectRatio: String(c.size || "1024x1024"), provider, model, signal });
        const out = { id: `browser-${runId}-${node.id}`, url: r.url, mimeType: "image/png", width: 1024, height: 1024, prompt, provider: r.provider ?? provider, model: r.model ?? model, localPreview: false };
        return { data: out, output: out };
      } catch (e) {
        if (provider !== "auto") throw e;
      }
    }
    const out = { id: `browser-${runId}-${node.id}`, url: localPreviewSvg(prompt, seed), mimeType: "image/svg+xml", width: 1024, height: 1024, prompt, provider: "zem-media-local-preview", model, localPreview: true };
    return { data: out, output: out };
  };
}
