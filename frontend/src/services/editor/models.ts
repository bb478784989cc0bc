// Editor models keyed by the file they show, so a file opened again finds
// its model (and its undo history), and a closed file's model goes away with
// its markers. Written against the parts of the editor's API they use, so
// they run without the editor in tests.

export interface UriLike {
  path: string;
  toString(): string;
}

export interface ModelLike {
  uri: UriLike;
  isDisposed?(): boolean;
  dispose(): void;
}

export interface MarkerLike {
  resource: UriLike;
}

export interface EditorApiLike<M extends ModelLike = ModelLike> {
  Uri: { file(path: string): UriLike };
  editor: { getModel(uri: UriLike): M | null; getModels(): M[] };
}

// The URI path of a file: forward slashes, always absolute.
export function toModelUriPath(path: string): string {
  const slashed = String(path ?? "").replace(/\\/g, "/");
  return slashed.startsWith("/") ? slashed : `/${slashed}`;
}

export function modelUriFor(monaco: EditorApiLike, path: string): UriLike {
  return monaco.Uri.file(toModelUriPath(path));
}

export function findModelFor<M extends ModelLike>(monaco: EditorApiLike<M>, path: string): M | null {
  const model = monaco.editor.getModel(modelUriFor(monaco, path));
  return model && !model.isDisposed?.() ? model : null;
}

// Every file model whose path is not among the open ones.
export function disposeClosedModels(monaco: EditorApiLike, openPaths: Iterable<string>): number {
  const open = new Set([...openPaths].map(toModelUriPath));
  let n = 0;
  for (const model of monaco.editor.getModels()) {
    if (model.uri.toString().startsWith("file:") && !open.has(model.uri.path) && !model.isDisposed?.()) {
      model.dispose();
      n++;
    }
  }
  return n;
}

// Only the markers of models that still exist.
export function liveMarkers<T extends MarkerLike>(monaco: EditorApiLike, markers: readonly T[]): T[] {
  const live = new Set(monaco.editor.getModels().filter((m) => !m.isDisposed?.()).map((m) => m.uri.toString()));
  return markers.filter((m) => live.has(m.resource.toString()));
}

// Text as the editor keeps it: line feeds only.
export function normalizeEol(text: string): string {
  return String(text ?? "").replace(/\r\n?/g, "\n");
}
