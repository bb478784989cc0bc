// Generated pages and artifacts: registered with the desktop host, which
// serves each at its own unguessable address of the preview scheme with a
// policy of its own (its script runs, it fetches nothing). They are shown
// only in a frame sandboxed to "allow-scripts", so the page runs with an
// opaque origin and never reaches this page's globals, storage or commands.
import { inDesktop, invoke } from "./host";

export const PREVIEW_SANDBOX = "allow-scripts";
export const PREVIEW_SCHEME = "zemora-preview:";
export const NO_PREVIEW_HOST = "Previews of generated pages need the desktop app.";

export type PreviewSource = { html: string } | { folder: string };

export interface Preview {
  id: string;
  url: string;
}

// An address the host handed out, and nothing else: a frame never loads a
// page from elsewhere under the preview's name.
export function isPreviewUrl(url: unknown): url is string {
  return typeof url === "string" && /^zemora-preview:\/\/[0-9a-f]{32}\/$/.test(url);
}

export async function registerPreview(source: PreviewSource): Promise<Preview> {
  if (!inDesktop()) throw new Error(NO_PREVIEW_HOST);
  const args = "html" in source ? { html: String(source.html) } : { folder: String(source.folder) };
  const answer = await invoke<{ id?: unknown; url?: unknown }>("plugin:preview|register", args);
  if (!answer || typeof answer.id !== "string" || !isPreviewUrl(answer.url)) {
    throw new Error("The desktop host answered the preview with an unexpected address.");
  }
  return { id: answer.id, url: answer.url };
}

export async function unregisterPreview(id: string): Promise<void> {
  if (!inDesktop()) return;
  await invoke("plugin:preview|unregister", { id });
}
