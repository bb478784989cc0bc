import { describe, expect, it } from "vitest";
import { LineSplitter, readNdjson, readSse, sseData } from "./streamLines";

function bytesStream(chunks: Uint8Array[], failAfter?: number): ReadableStream<Uint8Array> {
  let i = 0;
  return new ReadableStream({
    pull(ctl) {
      if (failAfter !== undefined && i === failAfter) return ctl.error(new Error("socket hang up"));
      if (i < chunks.length) ctl.enqueue(chunks[i++]);
      else ctl.close();
    },
  });
}

// The same bytes cut at every position: the reader's output must not
// depend on where the network split them.
function everySplit(text: string): Uint8Array[][] {
  const bytes = new TextEncoder().encode(text);
  const out: Uint8Array[][] = [];
  for (let cut = 0; cut <= bytes.length; cut++) out.push([bytes.slice(0, cut), bytes.slice(cut)]);
  return out;
}

describe("LineSplitter", () => {
  it.each([
    [["a\nb\n"], ["a", "b"]],
    [["a\r\nb\r\n"], ["a", "b"]],
    [["a", "b\n", "c"], ["ab", "c"]],
    [["\n\n"], ["", ""]],
    [["a\r", "\nb"], ["a", "b"]],
    [["last line without newline"], ["last line without newline"]],
  ])("%j → %j", (chunks, lines) => {
    const got: string[] = [];
    const s = new LineSplitter((l) => got.push(l));
    chunks.forEach((c) => s.push(c));
    s.end();
    expect(got).toEqual(lines);
  });

  it.each([
    ["data: x", "x"],
    ["data:x", "x"],
    ["data:  two", " two"],
    [": comment", null],
    ["event: ping", null],
  ])("sseData(%j) = %j", (line, data) => expect(sseData(line)).toBe(data));
});

describe("readSse", () => {
  const text = 'event: a\ndata: {"t":"héllo ✓"}\n\n: keep-alive\ndata: [DONE]\r\n\r\ndata: {"t":"end"}';
  it("yields the same payloads wherever the bytes are split, the unterminated last line included", async () => {
    for (const chunks of everySplit(text)) {
      const got: string[] = [];
      await readSse(bytesStream(chunks), (d) => got.push(d));
      expect(got).toEqual(['{"t":"héllo ✓"}', '{"t":"end"}']);
    }
  });

  it("reports a connection reset mid-stream as an interrupted stream, after what arrived", async () => {
    const enc = new TextEncoder();
    const got: string[] = [];
    const read = readSse(bytesStream([enc.encode("data: one\n\ndata: tw")], 1), (d) => got.push(d));
    await expect(read).rejects.toThrow(/^Stream interrupted: socket hang up/);
    expect(got).toEqual(["one"]);
  });

  it("stops with the abort error when the signal fires", async () => {
    const ctl = new AbortController();
    const never = new ReadableStream<Uint8Array>({ start(c) { c.enqueue(new TextEncoder().encode("data: a\n")); } });
    const got: string[] = [];
    const read = readSse(never, (d) => { got.push(d); ctl.abort(); }, ctl.signal);
    await expect(read).rejects.toMatchObject({ name: "AbortError", message: "Request aborted" });
  });
});

describe("readNdjson", () => {
  it("parses each line, hands over bad ones and keeps a last line without newline", async () => {
    const text = '{"a":1}\n\n{broken\n{"b":"ü"}';
    for (const chunks of everySplit(text)) {
      const values: unknown[] = [];
      const bad: string[] = [];
      await readNdjson(bytesStream(chunks), (v) => values.push(v), undefined, (l) => bad.push(l));
      expect(values).toEqual([{ a: 1 }, { b: "ü" }]);
      expect(bad).toEqual(["{broken"]);
    }
  });
});
