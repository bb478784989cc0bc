// What a work packet's artifact shows in the sandboxed preview frame. The
// content is the agent's and is never trusted: it reaches the page only
// inside that frame (its own origin, scripts allowed there and nowhere
// else), never in the app's document.
import { escapeHtml } from "../../lib/markdown";
import type { AgentArtifact } from "./packets";

export type ArtifactView = "frame" | "markdown" | "text";

export function artifactView(a: Pick<AgentArtifact, "type" | "previewable">): ArtifactView {
  if (a.previewable && (a.type === "html" || a.type === "react" || a.type === "svg")) return "frame";
  if (a.previewable && a.type === "markdown") return "markdown";
  return "text";
}

const page = (title: string, body: string) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head><body style="margin:0">${body}</body></html>`;

// The document the frame loads: a page as it was written, a drawing in a
// page of its own, and a component as its source, since a component needs
// a build before it can run.
export function artifactPreviewHtml(a: Pick<AgentArtifact, "type" | "title" | "content">): string {
  if (a.type === "html") return a.content;
  if (a.type === "svg") return page(a.title, a.content);
  return page(
    a.title,
    `<p style="font:13px sans-serif;margin:8px">React component source; it runs once the project is built.</p><pre style="margin:8px;white-space:pre-wrap">${escapeHtml(a.content)}</pre>`,
  );
}
