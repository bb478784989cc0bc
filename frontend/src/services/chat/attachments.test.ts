import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it, vi } from "vitest";
import { attachmentText, describeArchive, imageDimensions, processFile, scaledSize, sizeStr, typeOf, visionParts, zipEntries } from "./attachments";

const dir = mkdtempSync(join(tmpdir(), "zem-attach-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// Real archives from Python's zipfile: stored and deflated entries.
function zip(name: string, entries: Record<string, string>, deflate = true): Uint8Array {
  const path = join(dir, name);
  const script = `import sys, json, zipfile\nz = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED if sys.argv[3] == "1" else zipfile.ZIP_STORED)\nfor k, v in json.load(sys.stdin).items(): z.writestr(k, v)\nz.close()`;
  execFileSync("/usr/bin/python3", ["-c", script, path, "-", deflate ? "1" : "0"], { input: JSON.stringify(entries) });
  return new Uint8Array(readFileSync(path));
}

function png(width: number, height: number, size: number): File {
  const bytes = new Uint8Array(size);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return new File([bytes], "shot.png", { type: "image/png" });
}

// A file of the given size without holding its bytes.
function sized(name: string, size: number): File {
  const f = new File(["x"], name);
  Object.defineProperty(f, "size", { value: size });
  return f;
}

describe("attachment limits, checked before anything is read", () => {
  it.each([
    ["notes.txt", 10_485_760, null],
    ["notes.txt", 10_485_761, "File too large: 10.0MB (max 10MB)"],
    ["huge.bin", 50_000_000, "File too large: 47.7MB (max 10MB)"],
    ["paper.pdf", 33_554_432, null],
    ["paper.pdf", 33_554_433, "PDF too large: 32.0MB (max 32MB)"],
  ])("%s of %d bytes", async (name, size, error) => {
    const f = sized(name, size);
    const read = vi.spyOn(f, "arrayBuffer");
    const text = vi.spyOn(f, "text");
    const out = processFile(f);
    if (error) {
      await expect(out).rejects.toThrow(error);
      expect(read).not.toHaveBeenCalled();
      expect(text).not.toHaveBeenCalled();
    } else await expect(out).resolves.toBeTruthy();
  });

  it.each([
    [0, "0B"],
    [1023, "1023B"],
    [1536, "1.5KB"],
    [1_572_864, "1.5MB"],
  ])("%d bytes read as %s", (n, s) => expect(sizeStr(n)).toBe(s));

  it.each([
    ["a.PNG", "IMAGE"],
    ["a.pdf", "PDF"],
    ["a.zip", "ZIP"],
    ["a.ipynb", "NOTEBOOK"],
    ["a.csv", "DATA"],
    ["a.tsx", "CODE"],
    ["Makefile", "UNKNOWN"],
  ])("%s is %s", (name, type) => expect(typeOf(name)).toBe(type));
});

describe("images", () => {
  it("sends an image up to 1.5 MB as it is", async () => {
    const scaler = vi.fn();
    const a = await processFile(png(640, 480, 1_000_000), { scaler });
    expect(scaler).not.toHaveBeenCalled();
    expect(a).toMatchObject({ subtype: "image", width: 640, height: 480, mimeType: "image/png" });
    expect(atob(a.base64!).length).toBe(1_000_000);
    // The model gets the bytes as an image part, not only a line of text.
    expect(visionParts([a])).toEqual([{ type: "image", source: { media_type: "image/png", data: a.base64 } }]);
  });

  it("scales a larger one to 1,568 pixels on the longer side", async () => {
    const scaler = vi.fn(async (_f: Blob, w: number, h: number) => ({ base64: "AA==", mimeType: "image/jpeg", ...scaledSize(w, h) }));
    const a = await processFile(png(4000, 3000, 2_000_000), { scaler });
    expect(scaler).toHaveBeenCalledWith(expect.anything(), 4000, 3000);
    expect(a).toMatchObject({ width: 1568, height: 1176, mimeType: "image/jpeg" });
  });

  it.each([
    [4000, 3000, 1568, 1176],
    [3000, 4000, 1176, 1568],
    [1568, 10, 1568, 10],
    [800, 600, 800, 600],
  ])("%d×%d scales to %d×%d", (w, h, sw, sh) => expect(scaledSize(w, h)).toEqual({ width: sw, height: sh }));

  it("refuses a picture whose header declares too many pixels before decoding it", async () => {
    const scaler = vi.fn();
    await expect(processFile(png(60_000, 60_000, 2_000_000), { scaler })).rejects.toThrow("image too large: 60000 × 60000 pixels");
    expect(scaler).not.toHaveBeenCalled();
  });

  it("refuses a file named .png that is not an image", async () => {
    await expect(processFile(new File(["<svg onload=alert(1)>"], "x.png"))).rejects.toThrow("not a readable image");
  });

  it("reads dimensions from the headers of the real formats", () => {
    const path = join(dir, "img");
    // Python writes the smallest valid GIF and BMP; the JPEG header has a
    // JFIF segment before its frame header.
    execFileSync("/usr/bin/python3", [
      "-c",
      [
        "import struct, sys",
        "p = sys.argv[1]",
        "open(p + '.gif', 'wb').write(b'GIF89a' + struct.pack('<HH', 321, 123) + b'\\x00\\x00\\x00;')",
        "open(p + '.bmp', 'wb').write(b'BM' + b'\\x00' * 16 + struct.pack('<ii', 77, -55) + b'\\x00' * 28)",
        "app0 = b'\\xff\\xe0' + struct.pack('>H', 16) + b'JFIF\\x00\\x01\\x01\\x00\\x00\\x01\\x00\\x01\\x00\\x00'",
        "sof = b'\\xff\\xc0' + struct.pack('>HBHHB', 11, 8, 3000, 4000, 1) + b'\\x01\\x11\\x00'",
        "open(p + '.jpg', 'wb').write(b'\\xff\\xd8' + app0 + sof + b'\\xff\\xd9')",
      ].join("\n"),
      path,
    ]);
    expect(imageDimensions(new Uint8Array(readFileSync(`${path}.gif`)))).toEqual({ width: 321, height: 123 });
    expect(imageDimensions(new Uint8Array(readFileSync(`${path}.bmp`)))).toEqual({ width: 77, height: 55 });
    expect(imageDimensions(new Uint8Array(readFileSync(`${path}.jpg`)))).toEqual({ width: 4000, height: 3000 });
    expect(imageDimensions(new TextEncoder().encode("plain text"))).toBeNull();
  });
});

describe("archives", () => {
  it.each([true, false])("lists entries and includes small code files (deflated: %s)", async (deflate) => {
    const bytes = zip(`a${deflate}.zip`, { "src/app.ts": "export const a = 1;\n", "data.csv": "a,b\n1,2\n", "logo.png": "binary", "docs/": "" }, deflate);
    expect(zipEntries(bytes)?.map((e) => e.name)).toEqual(["src/app.ts", "data.csv", "logo.png", "docs/"]);
    const text = await describeArchive("a.zip", bytes);
    expect(text).toContain("## Archive: a.zip (3 files)");
    expect(text).toContain("- logo.png (6B)");
    expect(text).toContain("### src/app.ts\n```\nexport const a = 1;\n\n```");
    expect(text).toContain("### data.csv");
    expect(text).not.toContain("### logo.png");
  });

  it("lists at most 50 entries and includes at most 10 files", async () => {
    const entries = Object.fromEntries(Array.from({ length: 60 }, (_, i) => [`f${String(i).padStart(2, "0")}.ts`, `// ${i}\n`]));
    const text = await describeArchive("many.zip", zip("many.zip", entries));
    expect(text.match(/^- f/gm)).toHaveLength(50);
    expect(text.match(/^### f/gm)).toHaveLength(10);
  });

  it("leaves out an entry whose declared size is too large, without inflating it", async () => {
    const text = await describeArchive("bomb.zip", zip("bomb.zip", { "big.json": "0".repeat(300_000), "ok.ts": "ok" }));
    expect(text).toContain("- big.json (293.0KB)");
    expect(text).not.toContain("### big.json");
    expect(text).toContain("### ok.ts");
  });

  it.each([
    ["not an archive", new TextEncoder().encode("hello, this is not a zip file at all")],
    ["a cut archive", (() => {
      const full = zip("cut.zip", { "a.ts": "a" });
      const cut = full.slice();
      // The directory claims an offset past the end.
      new DataView(cut.buffer).setUint32(cut.length - 6, 0xffffff, true);
      return cut;
    })()],
  ])("describes %s by name only", async (_what, bytes) => {
    expect(await describeArchive("x.zip", bytes)).toBe("## Archive: x.zip\n(The archive could not be read.)");
  });
});

describe("text files", () => {
  it("fences the content, cut at 100,000 characters", async () => {
    writeFileSync(join(dir, "long.ts"), "y".repeat(120_000));
    const a = await processFile(new File([readFileSync(join(dir, "long.ts"))], "long.ts"));
    expect(a.text.startsWith("## File: long.ts (117.2KB)\n```ts\n")).toBe(true);
    expect(a.text.length).toBe("## File: long.ts (117.2KB)\n```ts\n".length + 100_000 + "\n```".length);
  });
});

// A real PDF, as a writer lays it out: catalogue, pages, one page with a text
// stream in a standard font, cross-reference table.
function pdfWith(lines: string[]): Uint8Array {
  const content = `BT /F1 12 Tf 72 720 Td ${lines.map((t) => `(${t}) Tj 0 -16 Td`).join(" ")} ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = objects.map((o, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(out);
}

describe("PDFs", () => {
  it("reach the model as the text of their pages", async () => {
    const a = await processFile(new File([pdfWith(["Quarterly plan: ship the parser", "Owner: Ravi"]) as BlobPart], "plan.pdf", { type: "application/pdf" }));
    expect(a.subtype).toBe("pdf");
    expect(attachmentText([a])).toMatch(/^## PDF: plan\.pdf \(\d+B, 1 page\)\n### Page 1\nQuarterly plan: ship the parser\nOwner: Ravi/);
    expect(visionParts([a])).toEqual([]);
  });

  it("an unreadable one is described by name and why", async () => {
    const a = await processFile(new File(["not a pdf at all"], "broken.pdf"));
    expect(attachmentText([a])).toMatch(/^## PDF: broken\.pdf \(16B\)\n\(The PDF's text could not be read: .+\.\)$/);
  });
});
