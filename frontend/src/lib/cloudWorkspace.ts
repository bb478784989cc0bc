// File commands of a cloud workspace, served by the product API's workspace
// service.
import { storedAuthToken } from "./authToken";
import { entryShape, type FsEntry } from "./entries";
import { productFetch, readReply } from "./productApi";
import { pathDir, pathName } from "./paths";
import type { WorkspaceRef } from "./workspaceContext";

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/i;

export function cloudWorkspaceId(ref: WorkspaceRef): string {
  for (const candidate of [ref.cloudId, ref.id, ref.rootPath]) {
    const hit = candidate ? UUID.exec(candidate) : null;
    if (hit) return hit[0];
  }
  return ref.cloudId || ref.id || "";
}

// A file path as the workspace service names it: relative to the workspace,
// starting with "/".
export function cloudRelativePath(path: string, ref: WorkspaceRef): string {
  let p = String(path ?? "");
  if (p.startsWith("cloud://")) p = `cloud:/${p.slice("cloud://".length)}`;
  if (/^cloud:\/[^/]{36}/.test(p)) {
    p = p.slice("cloud:/".length + 36);
  } else {
    for (const prefix of [ref.cloudId ? `cloud:/${ref.cloudId}` : "", ref.id ? `cloud:/${ref.id}` : "", ref.rootPath]) {
      if (prefix && p.startsWith(prefix)) {
        p = p.slice(prefix.length);
        break;
      }
    }
  }
  return p.startsWith("/") ? p : `/${p}`;
}

async function request(ref: WorkspaceRef, method: string, path: string, body?: unknown): Promise<unknown> {
  const id = cloudWorkspaceId(ref);
  const token = storedAuthToken();
  if (!id || !token) throw new Error("Cloud workspace authentication required.");
  const res = await productFetch(`/api/workspaces/${encodeURIComponent(id)}${path}`, { method, body, token });
  const reply = await readReply(res);
  if (!res.ok) {
    const error = (reply as { error?: unknown })?.error;
    throw new Error(typeof error === "string" && error ? error : `Cloud workspace request failed (${res.status})`);
  }
  return reply;
}

function treeEntries(reply: unknown, ref: WorkspaceRef): FsEntry[] {
  const r = (reply ?? {}) as { files?: unknown[]; entries?: unknown[] };
  const list = (Array.isArray(r.files) ? r.files : Array.isArray(r.entries) ? r.entries : []) as Array<Record<string, unknown>>;
  return list.map((e) => {
    const path = String(e.path ?? "");
    const dir = e.type === "dir";
    return entryShape({
      path,
      name: pathName(path) || ref.name,
      is_dir: dir,
      size: Number(e.size ?? 0),
      modified: typeof e.modified === "number" ? e.modified : undefined,
    });
  });
}

// Serves `command` for a cloud workspace; `undefined` means the service does
// not serve it and routing goes on.
export async function cloudCommand(ref: WorkspaceRef, command: string, args: Record<string, unknown>): Promise<unknown> {
  const rel = (key: string) => cloudRelativePath(String(args[key] ?? ""), ref);
  switch (command) {
    case "read_file": {
      const reply = (await request(ref, "POST", "/file/read", { path: rel("path") })) as {
        file?: { content?: unknown };
        content?: unknown;
      };
      const content = reply?.file?.content ?? reply?.content;
      return typeof content === "string" ? content : "";
    }
    case "write_file":
    case "create_file_cmd":
      return request(ref, "POST", "/file", { path: rel("path"), content: typeof args.content === "string" ? args.content : "" });
    case "create_dir_cmd":
      return request(ref, "POST", "/entry", { path: rel("path"), type: "dir" });
    case "delete_path":
      return request(ref, "DELETE", `/entry?path=${encodeURIComponent(rel("path"))}`);
    case "rename_path":
      return request(ref, "PATCH", "/entry", { from: rel("from"), to: rel("to") });
    case "read_dir":
    case "search_files": {
      const entries = treeEntries(await request(ref, "GET", "/tree"), ref);
      if (command === "search_files") {
        const q = String(args.query ?? "").toLowerCase();
        const max = typeof args.max === "number" ? args.max : 50;
        return entries.filter((e) => e.is_file && e.path.toLowerCase().includes(q)).slice(0, max);
      }
      const dir = rel("path").replace(/\/+$/, "") || "/";
      const children = entries.filter((e) => (pathDir(e.path) || "/") === dir);
      return { entries: children, path: dir };
    }
    case "get_home_dir":
      return ref.rootPath;
    default:
      return undefined;
  }
}
