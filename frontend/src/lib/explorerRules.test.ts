import { describe, expect, it } from "vitest";
import { checkInsideWorkspace, entryNameProblem, loadFailure, renameTarget, withoutZemraSegment } from "./explorerRules";

describe("explorer rules", () => {
  it.each([
    ["/w/proj/.zemra", "/w/proj"],
    ["/w/proj/.zemra/", "/w/proj"],
    ["C:\\w\\proj\\.zemra", "C:\\w\\proj"],
    ["/w/proj", "/w/proj"],
    ["/w/.zemra-notes", "/w/.zemra-notes"],
  ])("opening %s opens %s", (picked, opened) => expect(withoutZemraSegment(picked)).toBe(opened));

  it.each([
    ["Access denied: /etc is outside workspace", `Access blocked: "/w/x" is outside workspace.`, false],
    ["Directory not found: /w/x", `Folder not found: "x". It may have been moved or deleted.`, true],
    ["No such file or directory (os error 2)", `Folder not found: "x". It may have been moved or deleted.`, true],
    ["Permission denied (os error 13)", `Permission denied: Cannot read "x".`, false],
    ["x".repeat(150), `Cannot read folder: ${"x".repeat(100)}`, false],
  ])("a load failing with %j shows %j", (error, message, notFound) => {
    expect(loadFailure(error, "/w/x")).toEqual({ message, notFound });
  });

  it.each([
    ["/w/a/b.txt", "c.txt", "/w/a/c.txt", ""],
    ["/w/a/b.txt", "../../../etc/passwd", "/etc/passwd", `Operation blocked: path "/etc/passwd" is outside workspace`],
    ["/w/a/b.txt", "../b.txt", "/w/b.txt", ""],
    ["/w/a/b.txt", "../../w2/b.txt", "/w2/b.txt", ""],
  ])("renaming %s to %s lands on %s", (from, name, to, blocked) => {
    const target = renameTarget(from, name);
    expect(target).toBe(to);
    const check = () => checkInsideWorkspace(target, ["/w", "/w2"]);
    if (blocked) expect(check).toThrow(blocked);
    else expect(check).not.toThrow();
  });

  it("lets relative paths through to the native guard and blocks a sibling folder", () => {
    expect(() => checkInsideWorkspace("src/a.ts", ["/w"])).not.toThrow();
    expect(() => checkInsideWorkspace("/work/a.ts", ["/w"])).toThrow(`Operation blocked: path "/work/a.ts" is outside workspace`);
  });

  it.each([
    ["", "Enter a name."],
    ["..", `".." is not a valid name.`],
    ["a/b", `"a/b" is not a valid name.`],
    ["notes.md", ""],
  ])("the new name %j: %j", (name, problem) => expect(entryNameProblem(name)).toBe(problem));
});
