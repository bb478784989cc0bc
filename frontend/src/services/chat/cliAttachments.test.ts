import { describe, expect, it } from "vitest";
import { cliAttachment, cliPrompt, safeFileName, stageCliAttachments, uniqueNames } from "./cliAttachments";

const file = (name: string, bytes: Uint8Array | string, size?: number) => {
  const f = new File([bytes], name);
  if (size !== undefined) Object.defineProperty(f, "size", { value: size });
  return f;
};

describe("attachment names in the workspace", () => {
  it.each([
    ["notes.txt", "notes.txt"],
    ["../../etc/passwd", "passwd"],
    ["C:\\Users\\me\\report.pdf", "report.pdf"],
    ["$(rm -rf ~);.txt", "_rm_-rf_.txt"],
    [".bashrc", "bashrc"],
    ["...", "file"],
    ["a b\nc.md", "a_b_c.md"],
    ["日本語.txt", "_.txt"],
    ["", "file"],
  ])("%j becomes %j", (given, want) => {
    expect(safeFileName(given)).toBe(want);
  });

  it("a name taken twice in one turn is numbered, whatever its case", () => {
    expect(uniqueNames(["a.txt", "A.txt", "a.txt", "b"])).toEqual(["a.txt", "A-2.txt", "a-3.txt", "b"]);
  });
});

describe("staging a turn's attachments", () => {
  it("writes the exact bytes under the turn's folder and names only paths in the prompt", async () => {
    const writes: Array<[string, string]> = [];
    const dirs: string[] = [];
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 2, 0, 0, 0, 3, 8, 6, 0, 0, 0]);
    const list = [await cliAttachment(file("secret plan.md", "echo $HOME; `id`")), await cliAttachment(file("shot.png", png))];
    const staged = await stageCliAttachments("/ws", "m:1/x", list, {
      createDir: async (p) => void dirs.push(p),
      writeBase64: async (p, d) => void writes.push([p, d]),
    });
    expect(dirs).toEqual(["/ws/.zemra/cli-attachments/m_1_x"]);
    expect(staged).toEqual([
      { name: "secret plan.md", path: ".zemra/cli-attachments/m_1_x/secret_plan.md" },
      { name: "shot.png", path: ".zemra/cli-attachments/m_1_x/shot.png" },
    ]);
    expect(writes.map(([p]) => p)).toEqual(["/ws/.zemra/cli-attachments/m_1_x/secret_plan.md", "/ws/.zemra/cli-attachments/m_1_x/shot.png"]);
    expect(atob(writes[0][1])).toBe("echo $HOME; `id`");
    expect(Uint8Array.from(atob(writes[1][1]), (c) => c.charCodeAt(0))).toEqual(png);
    const prompt = cliPrompt("", "src/app.js", staged);
    expect(prompt).toBe(
      "Currently open file: src/app.js\n\nUse the attached files.\n\nAttached files (saved in the workspace; read them there):\n- .zemra/cli-attachments/m_1_x/secret_plan.md\n- .zemra/cli-attachments/m_1_x/shot.png",
    );
    expect(prompt).not.toContain("echo $HOME");
  });

  it("nothing attached writes nothing and leaves the prompt as typed", async () => {
    const staged = await stageCliAttachments("/ws", "t", [], { createDir: () => Promise.reject(new Error("no")), writeBase64: () => Promise.reject(new Error("no")) });
    expect(staged).toEqual([]);
    expect(cliPrompt("  fix it  ", null, staged)).toBe("fix it");
  });

  it.each([
    ["an 11 MB file", file("big.log", "x", 11 * 1024 * 1024), "File too large: 11.0MB (max 10MB)"],
    ["a 33 MB PDF", file("big.pdf", "x", 33 * 1024 * 1024), "PDF too large: 33.0MB (max 32MB)"],
    ["an image without a readable header", file("fake.png", "not a png"), "not a readable image"],
  ])("%s is refused with the chat's words", async (_n, f, message) => {
    await expect(cliAttachment(f)).rejects.toThrow(message);
  });
});
