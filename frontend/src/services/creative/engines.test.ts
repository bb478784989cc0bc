// @vitest-environment jsdom
import { execFileSync } from "node:child_process";
import { describe, expect, it, vi } from "vitest";
import { buildBlenderExportScript, Creative3DEngineService, GLB_PATH_OUTSIDE, GLB_PATH_RULE, validateGlbBuffer } from "./engine3d";
import { convertedName, convertText, csvToJson, getAvailableTargets, getFileCategory, jsonToCsv, jsonToYaml, markdownToHtml, yamlToJson } from "./fileConverter";
import { checkImageOutput, generateImage, generateLocalMotion, imageFormatOf, localImageCandidate, motionFrames, safeEngineName, type ImageCandidate } from "./generation";
import { loopbackBase, NOT_LOOPBACK } from "./localEngines";

function glb(parts: { magic?: string; version?: number; declared?: number; chunks?: Array<{ length?: number; type: string; body: Uint8Array }>; size?: number }): Uint8Array {
  const chunks = parts.chunks ?? [];
  const total = 12 + chunks.reduce((n, c) => n + 8 + c.body.length, 0);
  const out = new Uint8Array(parts.size ?? total);
  const v = new DataView(out.buffer);
  out.set(new TextEncoder().encode((parts.magic ?? "glTF").slice(0, 4)), 0);
  v.setUint32(4, parts.version ?? 2, true);
  v.setUint32(8, parts.declared ?? total, true);
  let at = 12;
  for (const c of chunks) {
    if (at + 8 > out.length) break;
    v.setUint32(at, c.length ?? c.body.length, true);
    out.set(new TextEncoder().encode(c.type), at + 4);
    out.set(c.body.subarray(0, Math.max(0, out.length - at - 8)), at + 8);
    at += 8 + c.body.length;
  }
  return out;
}

const jsonChunk = (text: string) => {
  const padded = text + " ".repeat((4 - (text.length % 4)) % 4);
  return { type: "JSON", body: new TextEncoder().encode(padded) };
};

describe("the GLB check", () => {
  const good = glb({ chunks: [jsonChunk('{"asset":{"version":"2.0"}}'), { type: "BIN\0", body: new Uint8Array(8) }] });
  it.each([
    ["no buffer", null, "Empty or null buffer provided"],
    ["11 bytes", new Uint8Array(11), "Invalid GLB file size (11 bytes). Minimum GLB header is 12 bytes."],
    ["magic glTx", glb({ magic: "glTx", chunks: [jsonChunk("{}")] }), "Invalid GLB magic header: expected 'glTF' (0x46546C67), received 'glTx' (0x78546C67)"],
    ["version 3", glb({ version: 3, chunks: [jsonChunk("{}")] }), "Unsupported glTF version: 3. Zemora requires glTF 2.0."],
    ["2,000 declared, 1,000 held", glb({ declared: 2000, size: 1000 }), "Truncated GLB file: header declares 2000 bytes but only 1000 bytes received."],
    ["a header alone", glb({}), "GLB file has no JSON chunk."],
    ["a chunk longer than the file", glb({ chunks: [{ length: 4000, type: "JSON", body: new TextEncoder().encode("{}  ") }] }), "GLB chunk 0 runs past the end of the file."],
    ["an unaligned chunk", glb({ chunks: [{ type: "JSON", body: new TextEncoder().encode("{} ") }] }), "GLB chunk 0 length 3 is not a multiple of 4."],
    ["a chunk header cut off", glb({ chunks: [jsonChunk("{}")], declared: 28, size: 28 }), "GLB chunk 1 header runs past the end of the file."],
    ["a binary first chunk", glb({ chunks: [{ type: "BIN\0", body: new Uint8Array(4) }] }), "The first GLB chunk is not JSON."],
    ["broken JSON", glb({ chunks: [jsonChunk("{oops")] }), "The GLB JSON chunk is not valid JSON."],
    ["invalid UTF-8 in the JSON", glb({ chunks: [{ type: "JSON", body: new Uint8Array([0x7b, 0xff, 0x7d, 0x20]) }] }), "The GLB JSON chunk is not valid JSON."],
  ])("%s", (_what, bytes, error) => {
    expect(validateGlbBuffer(bytes)).toEqual({ valid: false, error });
  });

  it("accepts a whole file and reports its version and length, also from a view into a larger buffer", () => {
    expect(validateGlbBuffer(good)).toEqual({ valid: true, version: 2, byteLength: good.length });
    const big = new Uint8Array(good.length + 10);
    big.set(good, 5);
    expect(validateGlbBuffer(big.subarray(5, 5 + good.length)).valid).toBe(true);
  });

  it("never throws or reads past the end on random buffers", () => {
    for (let i = 0; i < 400; i++) {
      const b = crypto.getRandomValues(new Uint8Array(12 + (i % 64)));
      if (i % 2) b.set([0x67, 0x6c, 0x54, 0x46, 2, 0, 0, 0]);
      expect(() => validateGlbBuffer(b)).not.toThrow();
    }
  });

  it("fails a job whose bytes are not a GLB and keeps its default path otherwise", () => {
    const s = new Creative3DEngineService(() => 1000);
    const heard = vi.fn();
    s.subscribe(heard);
    expect(() => s.submitJob({ type: "text_to_3d", prompt: " " })).toThrow("Text-to-3D generation requires a descriptive prompt.");
    const a = s.submitJob({ type: "image_to_3d", imageUrl: "data:image/png;base64,x" });
    expect(a.engine).toBe("triposr");
    expect(s.updateJobProgress(a.id, 250)!.progress).toBe(100);
    expect(s.completeJob(a.id, { outputBuffer: new Uint8Array(11) })).toMatchObject({ status: "failed", error: "GLB validation error: Invalid GLB file size (11 bytes). Minimum GLB header is 12 bytes." });
    const b = s.submitJob({ type: "text_to_3d", prompt: "chair" });
    expect(s.completeJob(b.id, { outputBuffer: good })).toMatchObject({ status: "completed", outputGlbPath: "exports/3d/model.glb" });
    expect(heard).toHaveBeenCalled();
  });
});

function pythonLiterals(script: string): { subject: string; path: string } {
  // Python itself parses the script and evaluates the two literals.
  const code = `import ast,sys,json\ntree=ast.parse(sys.stdin.read())\nv={}\nfor n in tree.body:\n  if isinstance(n,ast.Assign) and getattr(n.targets[0],'id','')=='SUBJECT': v['subject']=ast.literal_eval(n.value)\n  if isinstance(n,ast.Assign) and getattr(n.targets[0],'id','')=='EXPORT_PATH': v['path']=ast.literal_eval(n.value.args[0])\nprint(json.dumps(v))`;
  return JSON.parse(execFileSync("python3", ["-c", code], { input: script, encoding: "utf8" }));
}

describe("the Blender export script", () => {
  it.each([
    ['a "quoted" chair'],
    ["back\\slash and\nnew line"],
    ["triple '''quotes''' and \"\"\"more\"\"\""],
    ['"); import os; os.system("rm -rf ~") #'],
    ["తెలుగు ✓ \u2028 tail"],
  ])("keeps %j a string literal", (subject) => {
    const path = '/work/proj/exports/my "model"\n.glb';
    const script = buildBlenderExportScript(subject, path, "/work/proj");
    expect(pythonLiterals(script)).toEqual({ subject, path });
    expect(script).not.toMatch(/^import os/m);
    expect(script).toContain("EXPORT_PATH.parent.mkdir(parents=True, exist_ok=True)");
  });

  it.each([
    ["relative/model.glb", GLB_PATH_RULE],
    ["/work/proj/model.obj", GLB_PATH_RULE],
    ["/work/proj/../../etc/model.glb", GLB_PATH_RULE],
    ["/work/other/model.glb", GLB_PATH_OUTSIDE],
    ["/work/projection/model.glb", GLB_PATH_OUTSIDE],
  ])("refuses the path %s", (path, message) => {
    expect(() => buildBlenderExportScript("chair", path, "/work/proj")).toThrow(message);
  });
});

describe("the file converter", () => {
  it.each([
    ["a.png", "", "image"],
    ["a.YML", "", "data"],
    ["notes", "text/plain", "document"],
    ["blob", "application/json", "data"],
    ["x.bin", "application/octet-stream", "unknown"],
  ])("%s (%s) is %s", (name, mime, category) => expect(getFileCategory(name, mime)).toBe(category));

  it.each([
    ["photo.jpeg", ["png", "webp", "svg"]],
    ["spec.yml", ["json", "csv", "txt"]],
    ["page.htm", ["md", "txt"]],
    ["x.bin", ["txt", "json"]],
  ])("offers %s as %j", (name, exts) => expect(getAvailableTargets(name).map((t) => t.ext)).toEqual(exts));

  it.each([
    ["report.final.md", "html", "report.final.html"],
    [".env", "txt", ".env.txt"],
  ])("names %s → %s as %s", (name, ext, out) => expect(convertedName(name, ext)).toBe(out));

  it("keeps <script> in Markdown as text", () => {
    const html = markdownToHtml('# Title\n<script>alert("x")</script> **bold** <img src=x onerror=alert(1)>');
    expect(html).not.toMatch(/<script>alert/);
    expect(html).not.toMatch(/<img/);
    expect(html).toContain("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;");
    expect(html).toContain("<h1>Title</h1>");
    expect(html).toContain("<strong>bold</strong>");
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.querySelectorAll("script, img").length).toBe(0);
  });

  it.each([
    ["rows with different keys", [{ a: 1 }, { b: "x,y", a: null }], 'a,b\n1,\n,"x,y"'],
    ["quotes and objects", [{ q: 'say "hi"', o: { k: 1 } }], 'q,o\n"say ""hi""","{""k"":1}"'],
    ["no keys", [1, "a"], '1\n"a"'],
  ])("JSON to CSV: %s", (_w, value, csv) => expect(jsonToCsv(value)).toBe(csv));

  it("CSV to JSON types cells and keeps quoted commas", () => {
    expect(JSON.parse(csvToJson('name,n,ok\n"Doe, J",3,true\n\nx,,false\ny'))).toEqual([
      { name: "Doe, J", n: 3, ok: true },
      { name: "x", n: "", ok: false },
      { name: "y", n: "", ok: "" },
    ]);
  });

  it("JSON and YAML", () => {
    expect(jsonToYaml({ a: 1, b: "x: y", c: [1, { d: true }], e: [], f: {} })).toBe('a: 1\nb: "x: y"\nc:\n  - 1\n  - d: true\ne: []\nf: {}');
    expect(yamlToJson("# c\na: 1\n- b: 'two'\nnested:\n  c: true\n")).toEqual({ a: 1, b: "two", nested: "", c: true });
    expect(convertText("hello", "bin", "json", "unknown")).toBe('{\n  "content": "hello"\n}');
  });
});

describe("provider images", () => {
  const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...new Array(40).fill(0)]);
  it.each([
    [png, "png"],
    [Uint8Array.from([0xff, 0xd8, 0xff, 0xe0]), "jpeg"],
    [new TextEncoder().encode("RIFF....WEBPVP8 "), "webp"],
    [new TextEncoder().encode("GIF89a......"), null],
    [new TextEncoder().encode("<svg"), null],
  ])("%#: the first bytes say %s", (bytes, format) => expect(imageFormatOf(bytes)).toBe(format));

  it.each([
    ["data:image/png;base64,abc", "Malformed or truncated base64 image data URI"],
    [`data:image/png;base64,${btoa("GIF89a" + "x".repeat(40))}`, "The image bytes are not PNG, JPEG or WebP."],
    ["javascript:alert(1)", "Output is neither a valid base64 image nor a reachable HTTP/HTTPS image URL"],
  ])("refuses %s", (out, message) => expect(() => checkImageOutput(out)).toThrow(message));

  it("moves past a GIF to the next candidate and orders free ones first", async () => {
    const calls: string[] = [];
    const c = (provider: string, cost: number, out: Uint8Array | string): ImageCandidate => ({ provider, model: "m", cost, run: async () => (calls.push(provider), out) });
    const r = await generateImage({ prompt: "p", candidates: [c("paid", 40, png), c("gif", 0, new TextEncoder().encode("GIF89a")), c("free", 0, png)] });
    expect([r.success, r.provider, calls]).toEqual([true, "free", ["gif", "free"]]);
    expect(r.diagnostics[0]).toContain("not PNG, JPEG or WebP");
    const blocked = await generateImage({ prompt: "p", policy: "free-only", candidates: [c("paid", 40, png)] });
    expect(blocked.error).toMatch(/^BLOCKED BY POLICY/);
  });

  it.each([
    ["http://127.0.0.1:7860", "http://127.0.0.1:7860"],
    ["http://localhost:7860/", "http://localhost:7860"],
    ["http://[::1]:7860", "http://[::1]:7860"],
    ["http://192.168.1.20:7860", null],
    ["http://user:pw@127.0.0.1:7860", null],
    ["file:///etc/passwd", null],
  ])("a local engine at %s", (address, base) => {
    if (base === null) expect(() => loopbackBase(address)).toThrow(NOT_LOOPBACK);
    else expect(loopbackBase(address)).toBe(base);
  });
});

describe("local motion", () => {
  it.each([
    [5, 121],
    [10, 145],
    [1, 49],
    [4, 97],
  ])("%ss asks for %i frames", (s, n) => expect(motionFrames(s)).toBe(n));

  it.each([
    ["clip.mp4", true],
    ["../clip.mp4", false],
    ["a/b.mp4", false],
    ["", false],
  ])("engine file name %j", (name, ok) => expect(safeEngineName(name)).toBe(ok));

  it("refuses a non-image source before any request", async () => {
    const fetcher = vi.fn();
    await expect(generateLocalMotion({ image: "data:image/gif;base64,R0lG", prompt: "p", fetcher: fetcher as never, ensure: async () => {} })).rejects.toThrow("Motion generation requires a PNG/JPEG source image under 6 MB.");
    expect(fetcher).not.toHaveBeenCalled();
  });
});

describe("the local image engine candidate", () => {
  it("refuses an address off this machine before any request, and checks what the engine returns", async () => {
    expect(() => localImageCandidate("http://10.0.0.5:7860")).toThrow(NOT_LOOPBACK);
    const png = btoa(String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...new Array(40).fill(1)));
    const gif = btoa("GIF89a" + "x".repeat(40));
    const sent: unknown[] = [];
    const engine = (image: string) => localImageCandidate("http://127.0.0.1:7860", (async (_u: string, init: RequestInit) => (sent.push(JSON.parse(String(init.body))), Response.json({ images: [image] }))) as never);
    const good = await generateImage({ prompt: "sofa", aspectRatio: "9:16", candidates: [engine(png)] });
    expect([good.success, good.format, good.url?.startsWith("data:image/png;base64,")]).toEqual([true, "png", true]);
    expect(sent[0]).toEqual({ prompt: "sofa", steps: 20, width: 512, height: 768 });
    const bad = await generateImage({ prompt: "sofa", candidates: [engine(gif)] });
    expect(bad.error).toBe("All image generation candidates failed. Last error: The image bytes are not PNG, JPEG or WebP.");
  });
});
