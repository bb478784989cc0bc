// @vitest-environment jsdom
// The wrappers send the keys the native commands read: checked against the
// native command bindings of this build.
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost } from "./testHost";
import { COMMAND_DEFINITIONS, pickKeys } from "./nativeCommands";

// Tests run in the front-end folder; the native sources sit beside it.
const SRC = join(process.cwd(), "..", "src");

// name → keys read with ctx.arg / ctx.opt_arg inside its registry.bind (or
// registry.bind_json_answer) block.
function nativeKeys(): Map<string, Set<string>> {
  return nativeKeysOf(/(?:opt_)?arg<[^>]*>+\("([A-Za-z0-9]+)"\)/g);
}

// name → keys a native command requires (ctx.arg only).
function requiredNativeKeys(): Map<string, Set<string>> {
  return nativeKeysOf(/(?<!opt_)arg<[^>]*>+\("([A-Za-z0-9]+)"\)/g);
}

function nativeKeysOf(pattern: RegExp): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  if (!existsSync(SRC)) return out;
  for (const dir of readdirSync(SRC)) {
    let files: string[] = [];
    try {
      files = readdirSync(join(SRC, dir)).filter((f) => f.endsWith(".cpp"));
    } catch {
      continue;
    }
    for (const f of files) {
      const text = readFileSync(join(SRC, dir, f), "utf8");
      const blocks = text.split(/registry\.bind(?:_json_answer)?\(/).slice(1);
      for (const block of blocks) {
        const name = /^"([a-z0-9_]+)"/.exec(block)?.[1];
        if (!name) continue;
        const keys = new Set([...block.matchAll(pattern)].map((m) => m[1]));
        out.set(name, keys);
      }
    }
  }
  return out;
}

describe("native command keys", () => {
  const native = nativeKeys();

  it("finds the bindings of the native side", () => {
    expect(native.get("read_file")).toEqual(new Set(["path", "workspaceRoot"]));
  });

  const required = requiredNativeKeys();
  const bound = COMMAND_DEFINITIONS.filter((d) => native.has(d.name) && native.get(d.name)!.size > 0);
  // A wrapper sends only keys the command reads, and every key it requires;
  // a caller may leave an optional key out.
  it.each(bound.map((d) => [d.name, d.module, d] as const))("%s (%s)", (_n, _m, d) => {
    const sent = new Set(d.keys);
    for (const k of sent) expect(native.get(d.name), `${d.name} does not read ${k}`).toContain(k);
    for (const k of required.get(d.name) ?? []) expect(sent, `${d.name} requires ${k}`).toContain(k);
  });

  it("a wrapper passes only its declared keys and leaves out undefined ones", () => {
    expect(pickKeys({ root: "/a", max: undefined, extra: 1 }, ["root", "max"])).toEqual({ root: "/a" });
  });
});

describe("file function keys", () => {
  it("each file function sends the keys its native command reads", async () => {
    const native = nativeKeys();
    vi.resetModules();
    const host = fakeHost();
    host.answer = (cmd) => (cmd === "read_dir" ? { entries: [], path: "/w" } : cmd === "read_file" ? "" : null);
    host.install();
    const ctx = await import("./workspaceContext");
    ctx.installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }] });
    const fs = await import("./fileFunctions");
    await fs.readDir("/w");
    await fs.readFile("/w/a");
    await fs.writeFile("/w/a", "x");
    await fs.createFile("/w/b");
    await fs.createDir("/w/c");
    await fs.deleteEntry("/w/c");
    await fs.renamePath("/w/a", "/w/d");
    await fs.searchFiles("/w", "q");
    await fs.packageScripts("/w");
    await fs.runToolCommand("/w", "npm", ["test"]);
    await fs.gitStatus("/w");
    await fs.gitLog("/w");
    await fs.gitStage("/w", "a");
    await fs.gitUnstage("/w", "a");
    await fs.gitCommit("/w", "m");
    await fs.gitPush("/w");
    await fs.gitPull("/w");
    await fs.gitDiff("/w", "a");
    removeHost();
    // The local file store adds the workspace root to its native calls.
    const extra = new Set(["workspaceRoot"]);
    const checked = host.calls.filter((c) => native.get(c.cmd)?.size);
    expect(checked.length).toBeGreaterThan(8);
    for (const call of checked) {
      const sent = new Set(Object.keys(call.args).filter((k) => !(extra.has(k) && !native.get(call.cmd)!.has(k))));
      const reads = native.get(call.cmd)!;
      for (const key of sent) expect(reads.has(key), `${call.cmd} does not read ${key}`).toBe(true);
    }
  });
});
