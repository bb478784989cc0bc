import { describe, expect, it } from "vitest";
import { detectDesktop } from "./host";
import { storedAuthToken } from "./authToken";
import { formatSize, isWithin, normPath, normalizeLexical, pathDir, pathExt, pathJoin, pathName, resolveIn } from "./paths";
import { langColor, langFromExt, langFromPath, CODE_EXTENSIONS } from "./languages";
import { cloudRelativePath, cloudWorkspaceId } from "./cloudWorkspace";
import type { WorkspaceRef } from "./workspaceContext";

const fn = () => Promise.resolve();

describe("run mode", () => {
  it.each([
    [{ __ZEMORA_INTERNALS__: { invoke: fn } }, true],
    [{ __ZEMORA__: { invoke: fn } }, true],
    [{ __ZEMORA__: { core: { invoke: fn } } }, true],
    [{ __ZEMORA_INTERNALS__: { invoke: "no" } }, false],
    [{ __ZEMORA__: { core: {} } }, false],
    [{}, false],
    [undefined, false],
  ])("%j → %s", (win, desktop) => expect(detectDesktop(win)).toBe(desktop));
});

function storage(values: Record<string, string>) {
  return { getItem: (k: string) => (k in values ? values[k] : null) };
}

describe("stored bearer token", () => {
  it.each([
    [{}, null],
    [{ "zem-auth": '{"token":"abc"}' }, "abc"],
    [{ "zem-auth": '{"token":"abc"}', "zem-auth-token": "plain" }, "plain"],
    [{ zemra_session: "  {bad json" }, null],
    [{ zem_token: '  {"token": 5}' }, null],
    [{ zemra_auth_token: "tok", zem_token: "later" }, "tok"],
    [{ "zem-auth-token": "", zem_token: "second" }, "second"],
  ])("%j → %s", (values, token) => expect(storedAuthToken(storage(values))).toBe(token));
});

describe("path helpers", () => {
  it.each([
    [0, ""],
    [512, "512B"],
    [1024, "1.0KB"],
    [1536, "1.5KB"],
    [1048576, "1.0MB"],
  ])("formatSize(%d) = %j", (n, text) => expect(formatSize(n)).toBe(text));

  it.each([
    [["a", "b"], "a/b"],
    [["/a/", "/b/"], "/a/b"],
    [["", ""], "/"],
    [["/"], "/"],
    [["a//b", "c/"], "a/b/c"],
  ])("pathJoin(%j) = %j", (parts, out) => expect(pathJoin(...parts)).toBe(out));

  it.each([
    ["/a/b/c.txt", "/a/b", "c.txt", "txt"],
    ["C:\\proj\\main.RS", "C:/proj", "main.RS", "rs"],
    ["/top", "/", "top", ""],
    [".gitignore", "", ".gitignore", ""],
    ["C:/x", "C:/", "x", ""],
    ["dir/archive.tar.GZ", "dir", "archive.tar.GZ", "gz"],
  ])("%s → dir %j, name %j, ext %j", (p, dir, name, ext) => {
    expect(pathDir(p)).toBe(dir);
    expect(pathName(p)).toBe(name);
    expect(pathExt(p)).toBe(ext);
  });

  it.each([
    ["", "/zemora"],
    ["/zemora/src/", "/zemora/src"],
    ["\\zemora\\src\\.\\app.tsx", "/zemora/src/app.tsx"],
    ["/zemora/src/../README.md", "/zemora/README.md"],
    ["C:\\work\\..\\proj", "C:/proj"],
  ])("normPath(%j) = %j", (p, out) => expect(normPath(p)).toBe(out));

  it.each([
    ["/home/u/proj", "/home/u/proj/src/a.ts", true],
    ["/home/u/proj", "/home/u/proj", true],
    ["/home/u/proj", "/home/u/project", false],
    ["/home/u/proj", "/home/u/proj/../other", false],
    ["/home/u/proj", "/home/u/Proj/a", false],
    ["C:/Work/Proj", "c:\\work\\proj\\a.ts", true],
    ["/home/u/proj", "src/a.ts", false],
    ["/p", "/p2", false],
    ["/p", "/p2/x", false],
    ["/p/", "/p/x", true],
    ["/p", "/p/./x/", true],
    ["/p", "/p/sub/../../p2", false],
    ["/p", "/p/../p/x", true],
    ["/", "/anything/below", true],
    ["C:\\p", "C:\\p2\\x", false],
    ["C:\\p", "C:/p/sub/../x", true],
    ["C:/p", "D:/p/x", false],
    ["/p", "C:/p/x", false],
  ])("isWithin(%j, %j) = %s", (root, p, inside) => expect(isWithin(root, p)).toBe(inside));

  it("joins relative paths with the folder's own separator", () => {
    expect(resolveIn("/home/u/proj", "src/a.ts")).toBe("/home/u/proj/src/a.ts");
    expect(resolveIn("C:\\proj", "src/a.ts")).toBe("C:\\proj\\src\\a.ts");
    expect(resolveIn("/home/u/proj", "/etc/passwd")).toBe("/etc/passwd");
    expect(normalizeLexical("/a/./b/../../..")).toBe("/");
  });
});

describe("languages", () => {
  it.each([
    ["tsx", "typescript"],
    ["MJS", "javascript"],
    ["pyw", "python"],
    ["svelte", "html"],
    ["gql", "graphql"],
    ["env", "plaintext"],
    ["weird", "plaintext"],
  ])("langFromExt(%s) = %s", (ext, lang) => expect(langFromExt(ext)).toBe(lang));

  it("names files by their whole name where needed", () => {
    expect(langFromPath("/p/Dockerfile")).toBe("dockerfile");
    expect(langFromPath("/p/.gitignore")).toBe("plaintext");
    expect(langFromPath("/p/a.rs")).toBe("rust");
    expect(CODE_EXTENSIONS.has("txt")).toBe(false);
    expect(CODE_EXTENSIONS.has("rs")).toBe(true);
    expect(langColor("typescript")).toBe("#3178c6");
    expect(langColor("lua")).toBe("#888");
  });
});

describe("cloud workspace paths", () => {
  const id = "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  const ref: WorkspaceRef = { id: `cloud:${id}`, kind: "cloud", name: "Site", rootPath: `cloud:/${id}`, writable: true, cloudId: id };
  it.each([
    [`cloud://${id}/src/a.ts`, "/src/a.ts"],
    [`cloud:/${id}/src/a.ts`, "/src/a.ts"],
    [`cloud:/${id}`, "/"],
    ["src/a.ts", "/src/a.ts"],
    ["/src/a.ts", "/src/a.ts"],
  ])("%s → %s", (p, rel) => expect(cloudRelativePath(p, ref)).toBe(rel));

  it("finds the workspace id in the reference", () => {
    expect(cloudWorkspaceId(ref)).toBe(id);
    expect(cloudWorkspaceId({ ...ref, cloudId: "cloud-ws-1", id: "cloud:cloud-ws-1", rootPath: "cloud:/cloud-ws-1" })).toBe("cloud-ws-1");
    expect(cloudWorkspaceId({ ...ref, cloudId: undefined, id: `x-${id}-y` })).toBe(id);
  });
});
